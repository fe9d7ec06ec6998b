// LZW string table with 12-bit codes, shared by crunch and uncrunch (never active together).
//
// A string's code is the slot a hash of (predecessor code, follower byte) gives it in a fixed
// table of 4096 slots; a taken home slot sends the string 101 slots past the end of the
// collision chain that runs on from it (then linear probing), and links it onto that chain.
// Encoder and decoder make the same additions in the same order, so slots agree on both sides.
// Slot 0 always holds the single-byte string 0x01 (its home under both hashes), so a `next`
// of 0 can end a chain.
//
// Codes are packed most significant bits first, two codes in three bytes; an odd last code
// takes two bytes, the second with a zero low nibble.
//   lzw_init(mid_square_hash);  ...  lzw_lookup / lzw_add  ...
//   write_code(out, c) ... flush_codes(out);       read_code(in) until -1
#pragma once

#include <cstdint>

#include "codec/unpack.h"
#include "host/stream.h"

constexpr int16_t NO_PREDECESSOR = -1;
constexpr int LZW_TABLE_SIZE = 4096;
constexpr int LZW_PROBE_STEP = 101;

struct LzwSlot {
  uint8_t used;         // nonzero when the slot holds a string
  uint16_t next;        // next slot of this slot's collision chain; 0 ends it
  int16_t predecessor;  // code of the string this one extends, NO_PREDECESSOR for one byte
  uint8_t follower;     // the last byte of the string
};

using LzwHash = uint16_t (*)(int predecessor, int byte);

extern LzwSlot lzw_table[LZW_TABLE_SIZE];  // the LzwTable
extern bool lzw_multiplicative;            // the selected hash is multiplicative_hash
extern uint16_t additions_left;            // strings that may still be added
extern uint32_t crunched_size;             // crunched bytes produced since crunch_start
extern int16_t read_half;                  // the code reader's held low nibble, or -1
extern int16_t write_half;                 // the code writer's held low nibble, or -1

// Bits 6..17 of the square of (predecessor + byte) with bit 11 set.
inline uint16_t mid_square_hash(int predecessor, int byte) {
  uint32_t k = (static_cast<uint32_t>(predecessor + (byte & 0xFF)) & 0xFFFF) | 0x800;
  return static_cast<uint16_t>((k * k >> 6) & 0xFFF);
}

// Low 12 bits of (predecessor + byte) * 15073.
inline uint16_t multiplicative_hash(int predecessor, int byte) {
  uint32_t k = static_cast<uint32_t>(predecessor + (byte & 0xFF)) & 0xFFFF;
  return static_cast<uint16_t>((k * 15073u) & 0xFFF);
}

// The selected hash (a branch, not an indirect call: it runs once per byte).
inline uint16_t lzw_hash(int predecessor, int byte) {
  return lzw_multiplicative ? multiplicative_hash(predecessor, byte)
                            : mid_square_hash(predecessor, byte);
}

// Selects the hash (one of the two above), empties the table, adds the 256 single-byte
// strings and clears the half-code holders. additions_left and crunched_size are untouched.
void lzw_init(LzwHash hash);

inline int lzw_chain_end(int slot) {
  while (lzw_table[slot].next != 0) slot = lzw_table[slot].next;
  return slot;
}

// The slot for a new string, already linked into its collision chain (and marked taken in
// the side index: the caller fills it).
int lzw_free_slot(int predecessor, int byte);
// Rebuilds the side index of lzw_free_slot from the table, after the table was written
// directly (tests set up chains that way).
void lzw_sync_index();

inline void lzw_add(int predecessor, int byte) {
  int s = lzw_free_slot(predecessor, byte);
  lzw_table[s] = LzwSlot{1, 0, static_cast<int16_t>(predecessor), static_cast<uint8_t>(byte)};
}

// The slot holding (predecessor, byte), or -1. Free slots need no test: one could match
// only (0, 0), whose home slot 0 is always in use.
inline int lzw_lookup(int predecessor, int byte) {
  int16_t p = static_cast<int16_t>(predecessor);
  uint8_t b = static_cast<uint8_t>(byte);
  int i = lzw_hash(predecessor, byte);
  for (;;) {
    const LzwSlot& s = lzw_table[i];
    if (s.predecessor == p && s.follower == b) return i;
    if (s.next == 0) return -1;
    i = s.next;
  }
}

inline void put_code_byte(int byte, OutStream* out) {
  ++crunched_size;
  if (out) put_byte(*out, byte);  // a failed write reaches fatal through the stream's handler
}

inline void write_code(OutStream* out, int code) {
  if (write_half < 0) {
    put_code_byte((code >> 4) & 0xFF, out);
    write_half = static_cast<int16_t>(code & 0xF);
  } else {
    put_code_byte(((write_half << 4) & 0xF0) | ((code >> 8) & 0xF), out);
    put_code_byte(code & 0xFF, out);
    write_half = -1;
  }
}

// Once, after the last code.
inline void flush_codes(OutStream* out) {
  if (write_half >= 0) put_code_byte((write_half << 4) & 0xF0, out);
}

// The next 12-bit code, or -1 at the end of the packed data (a partial code is dropped).
inline int read_code(InStream& in) {
  if (read_half < 0) {
    int a = get_packed_byte(in);
    if (a < 0) return -1;
    int b = get_packed_byte(in);
    if (b < 0) {
      read_half = -1;
      return -1;
    }
    read_half = static_cast<int16_t>(b & 0xF);
    return (a << 4) | (b >> 4);
  }
  int b = get_packed_byte(in);
  if (b < 0) return -1;
  int code = (read_half << 8) | b;
  read_half = -1;
  return code;
}

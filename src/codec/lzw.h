// LZW string table with 12-bit codes: the encoder and the decoder each own one.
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
//   LzwTable t;  lzw_init(t, mid_square_hash);  ...  lzw_lookup(t, ...) / lzw_add(t, ...)  ...
//   CodeWriter w;  write_code(w, out, c) ... flush_codes(w, out);
//   CodeReader r;  read_code(r, in) until -1
#pragma once

#include <cstdint>

#include "codec/packed_input.h"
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

struct LzwTable {
  LzwSlot slots[LZW_TABLE_SIZE] = {};
  bool multiplicative = false;  // the selected hash is multiplicative_hash
  uint16_t additions_left = 0;  // strings that may still be added (set by the codec's start)
  // Side indexes that give lzw_free_slot its answers without walking: a bitmap of the used
  // slots (the probe becomes a scan for a zero bit), and the collision chains as lists with
  // their tails. A slot is linked only while free, and always at a chain's end, so the
  // chains never merge: every used slot lies on exactly one, and the chain that runs on
  // from a slot ends at its list's tail. Both are kept by lzw_init and lzw_free_slot.
  uint64_t used_bits[LZW_TABLE_SIZE / 64] = {};
  // Zero at construction, in range ever after: lzw_free_slot reads them for a free home
  // slot before it knows the slot is free.
  uint16_t chain_of[LZW_TABLE_SIZE] = {};    // the first slot of the slot's chain
  uint16_t chain_tail[LZW_TABLE_SIZE] = {};  // per first slot: the last slot of its chain
  // What lzw_init left under the hash `multiplicative` names, so that the next lzw_init
  // undoes only the strings added since: the used slots' bitmap and each chain's last slot.
  // An entry of 1 KB adds a few hundred strings, and emptying all 4096 slots and adding the
  // 256 single bytes again was some 7% of extracting such entries. Valid while `resettable`
  // (whoever writes the slots directly clears it: the table may then hold anything).
  bool resettable = false;
  uint64_t init_bits[LZW_TABLE_SIZE / 64] = {};
  uint16_t init_tail[LZW_TABLE_SIZE] = {};
  // The chains of single bytes a string was put onto since: the first time, the chain's
  // last slot is one lzw_init made, and never again (the string added is its last slot
  // then), so each is noted once, at most 256 of them. Written at grown_count & 511 (a
  // table written directly counts chains that are none, and is never reset from here).
  uint16_t grown[512] = {};
  uint16_t grown_count = 0;
  // The slots taken since, in order (at most 3840; written at added_count & 4095 as above).
  // A list rather than a scan of used_bits against init_bits: the scan's loop per word
  // missed its end in nearly every word.
  uint16_t added[LZW_TABLE_SIZE] = {};
  uint16_t added_count = 0;
};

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
inline uint16_t lzw_hash(const LzwTable& t, int predecessor, int byte) {
  return t.multiplicative ? multiplicative_hash(predecessor, byte)
                          : mid_square_hash(predecessor, byte);
}

// Selects the hash (one of the two above), empties the table and adds the 256 single-byte
// strings. additions_left is untouched. After an lzw_init under the same hash, with every
// string since added through lzw_free_slot or lzw_claim_slot, only those strings are undone:
// the cost follows what the table was used for, and the table is the one a full start gives.
void lzw_init(LzwTable& t, LzwHash hash);
// lzw_init's full start, whatever the table holds (tests compare the two).
void lzw_init_full(LzwTable& t, LzwHash hash);

// The slot for a new string, already linked into its collision chain (and marked taken in
// the side index: the caller fills it).
int lzw_free_slot(LzwTable& t, int predecessor, int byte);
// The same slot, marked taken and placed in the side index, without the chain's `next` link:
// for the crunch encoder, which finds strings through its own index and never walks a
// chain. The link was a load and a store on every addition, through the chain's tail,
// itself a load away. A table made this way answers lzw_lookup for its single bytes only.
int lzw_claim_slot(LzwTable& t, int predecessor, int byte);

inline void lzw_add(LzwTable& t, int predecessor, int byte) {
  int s = lzw_free_slot(t, predecessor, byte);
  t.slots[s] = LzwSlot{1, 0, static_cast<int16_t>(predecessor), static_cast<uint8_t>(byte)};
}

// The slot holding (predecessor, byte), or -1. Free slots need no test: one could match
// only (0, 0), whose home slot 0 is always in use.
inline int lzw_lookup(const LzwTable& t, int predecessor, int byte) {
  int16_t p = static_cast<int16_t>(predecessor);
  uint8_t b = static_cast<uint8_t>(byte);
  int i = lzw_hash(t, predecessor, byte);
  for (;;) {
    const LzwSlot& s = t.slots[i];
    if (s.predecessor == p && s.follower == b) return i;
    if (s.next == 0) return -1;
    i = s.next;
  }
}

struct CodeWriter {
  int16_t half = -1;  // the low nibble of an odd code, waiting for the next code, or -1
  uint32_t size = 0;  // bytes of codes produced (written or, without a stream, counted)
};

inline void put_code_byte(CodeWriter& w, int byte, OutStream* out) {
  ++w.size;
  if (out) put_byte(*out, byte);  // a failed write marks the stream; the command ends the run
}

inline void write_code(CodeWriter& w, OutStream* out, int code) {
  if (w.half < 0) {
    put_code_byte(w, (code >> 4) & 0xFF, out);
    w.half = static_cast<int16_t>(code & 0xF);
  } else {
    put_code_byte(w, ((w.half << 4) & 0xF0) | ((code >> 8) & 0xF), out);
    put_code_byte(w, code & 0xFF, out);
    w.half = -1;
  }
}

// Once, after the last code.
inline void flush_codes(CodeWriter& w, OutStream* out) {
  if (w.half >= 0) put_code_byte(w, (w.half << 4) & 0xF0, out);
}

struct CodeReader {
  int16_t half = -1;  // the low nibble of the second byte of a pair, for the odd code
};

// The next 12-bit code, or -1 at the end of the packed data (a partial code is dropped).
inline int read_code(CodeReader& r, InStream& in, uint32_t& packed_left) {
  if (r.half < 0) {
    int a = get_packed_byte(in, packed_left);
    if (a < 0) return -1;
    int b = get_packed_byte(in, packed_left);
    if (b < 0) {
      r.half = -1;
      return -1;
    }
    r.half = static_cast<int16_t>(b & 0xF);
    return (a << 4) | (b >> 4);
  }
  int b = get_packed_byte(in, packed_left);
  if (b < 0) return -1;
  int code = (r.half << 8) | b;
  r.half = -1;
  return code;
}

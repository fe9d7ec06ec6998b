// Crunching: LZW with fixed 12-bit codes over the LzwTable (codec/lzw.h).
//
// CrunchEncoder, push-style, always with mid_square_hash (method 6 over the NCR stream):
//   crunch_start();  for each byte: crunch_byte(b, out);  crunch_finish(out);
//   crunched_size is then the length of the code stream (out may be null: count only).
// Every code is written before the string it closes is added; 3840 strings are added at
// most, after which the table stays fixed.
// The encoder finds strings through its own index (crunch_index): a small open-addressing
// hash from (prefix code, byte) to slot, beside the LzwTable, which still places every
// string. It answers exactly as lzw_lookup does, since the encoder adds a pair only after
// failing to find it (no pair is in the table twice), but in about one probe where the
// table's collision chains take five on average once it is full. The index has 32768 entries
// for at most 3840 strings: a lookup that fails (one in four on text) then also ends after
// about one probe (8192 entries: 98 MB/s on the corpus; 32768: about 130-160 MB/s).
//
// UncrunchDecoder, pull-style (methods 5 and 6 with mid_square_hash, 7 with the
// multiplicative one):
//   uncrunch_start(method == 7);  for (int b; (b = uncrunch_next(in)) >= 0;) ...
// Each code's string is walked once onto char_stack (last byte first) and handed out one
// byte per call. A code naming a free slot is the string the encoder added just before
// writing it: old_code's string followed by its own first byte. A string of 4096 bytes or
// more (only damaged streams) is fatal: "Stack overflow".
#pragma once

#include <array>
#include <cstdint>

#include "codec/lzw.h"
#include "host/stream.h"

constexpr int CRUNCH_MAX_ADDITIONS = LZW_TABLE_SIZE - 256;  // 3840
constexpr int CHAR_STACK_SIZE = 4096;

struct CrunchEncoder {
  int16_t prefix_code;  // slot of the longest string matched so far, its code not yet written
  bool first_byte;      // no byte of the input taken yet
};

struct UncrunchDecoder {
  int16_t old_code;     // the code read before the current one
  uint16_t final_char;  // first byte of the string decoded last
  bool first_code;      // no code read yet
  int16_t stack_depth;  // bytes on char_stack
  uint8_t char_stack[CHAR_STACK_SIZE];  // the string being delivered, first byte on top
};

constexpr int CRUNCH_INDEX_BITS = 15;  // 32768 entries for at most 3840 strings: probes stay short
constexpr int CRUNCH_INDEX_SIZE = 1 << CRUNCH_INDEX_BITS;

extern CrunchEncoder crunch_encoder;
extern UncrunchDecoder uncrunch_decoder;
// Entries of crunch_index_entry; 0 is an empty entry.
extern uint32_t crunch_index[CRUNCH_INDEX_SIZE];
extern int16_t crunch_byte_slot[256];  // the slot of each single-byte string

void crunch_start();
// crunch_start under a chosen hash (tests make method-7 streams with it).
void crunch_start_hash(LzwHash hash);

// Random 15-bit values per byte: the home entry of (prefix, byte) is prefix * 8 XOR the
// byte's value. Two pairs with the same byte never share a home, and the byte's part is
// looked up ahead of the prefix, so the walk from one byte's answer to the next lookup is a
// shift and an XOR (a multiplicative hash of the whole key put 5 more cycles on that path).
constexpr std::array<uint16_t, 256> crunch_make_byte_mix() {
  std::array<uint16_t, 256> mix{};
  uint32_t x = 2463534242u;  // xorshift32
  for (uint16_t& m : mix) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    m = static_cast<uint16_t>(x >> (32 - CRUNCH_INDEX_BITS));
  }
  return mix;
}
inline constexpr std::array<uint16_t, 256> CRUNCH_BYTE_MIX = crunch_make_byte_mix();

inline uint32_t crunch_index_home(uint32_t prefix, uint32_t byte) {
  return ((prefix << 3) ^ CRUNCH_BYTE_MIX[byte]) & (CRUNCH_INDEX_SIZE - 1);
}

// An entry holds the pair (prefix, byte) in its high 20 bits and the string's slot in the
// low 12, which is all of 32 bits: the largest pair, 4095 << 8 | 0xFF = 0xFFFFF, shifted by
// 12 is 0xFFFFF000.
//   key   = (prefix << 8 | byte) << 12
//   entry = key | slot
// No string the encoder adds lies in slot 0 (the single byte 0x01 takes it at lzw_init,
// its home under both hashes), so an entry is never 0 and 0 can mark an empty one. An entry
// matches a key when entry ^ key lies in 1..0xFFF (the same pair, a slot other than 0):
//   (entry ^ key) - 1 < 0xFFF   (unsigned)
// An empty entry gives key - 1: 0xFFFFFFFF for the pair (0, 0), at least 0xFFF for any
// other, so it matches no key. Whatever builds or probes the index goes through these four.
constexpr uint32_t crunch_index_key(uint32_t prefix, uint32_t byte) { return (prefix << 8 | byte) << 12; }
constexpr uint32_t crunch_index_entry(uint32_t key, uint32_t slot) { return key | slot; }
constexpr bool crunch_index_matches(uint32_t entry, uint32_t key) { return (entry ^ key) - 1 < 0xFFF; }
constexpr int crunch_index_slot(uint32_t entry) { return static_cast<int>(entry & 0xFFF); }

static_assert(crunch_index_key(LZW_TABLE_SIZE - 1, 0xFF) == 0xFFFFF000u, "the largest pair fits");
static_assert(crunch_index_matches(crunch_index_entry(crunch_index_key(4095, 0xFF), 1),
                                   crunch_index_key(4095, 0xFF)) &&
              crunch_index_slot(crunch_index_entry(crunch_index_key(4095, 0xFF), 4095)) == 4095);
static_assert(!crunch_index_matches(0, crunch_index_key(0, 0)) &&
              !crunch_index_matches(0, crunch_index_key(4095, 0xFF)), "an empty entry matches nothing");
static_assert(!crunch_index_matches(crunch_index_entry(crunch_index_key(4095, 0xFE), 1),
                                    crunch_index_key(4095, 0xFF)));

// lzw_lookup(prefix, byte) for a prefix code 0..4095, from the index.
inline int crunch_find(int prefix, int byte) {
  const uint32_t p = static_cast<uint32_t>(prefix), b = static_cast<uint32_t>(byte);
  const uint32_t key = crunch_index_key(p, b);
  for (uint32_t i = crunch_index_home(p, b);; i = (i + 1) & (CRUNCH_INDEX_SIZE - 1)) {
    const uint32_t e = crunch_index[i];
    if (e == 0) return -1;
    if (crunch_index_matches(e, key)) return crunch_index_slot(e);
  }
}
// The string ended: write its code, add the extended string, start anew at `byte`.
[[gnu::noinline]] void crunch_emit(int byte, OutStream* out);

inline void crunch_byte(int byte, OutStream* out) {
  byte &= 0xFF;
  CrunchEncoder& e = crunch_encoder;
  if (e.first_byte) [[unlikely]] {
    e.prefix_code = crunch_byte_slot[byte];
    e.first_byte = false;
    return;
  }
  int k = crunch_find(e.prefix_code, byte);
  if (k >= 0) {
    e.prefix_code = static_cast<int16_t>(k);
    return;
  }
  crunch_emit(byte, out);
}

void crunch_finish(OutStream* out);

void uncrunch_start(bool use_multiplicative);
// Reads the next code and stacks its string; -1 when the codes are exhausted.
[[gnu::noinline]] int uncrunch_refill(InStream& in);

inline int pop_char() {
  UncrunchDecoder& d = uncrunch_decoder;
  if (d.stack_depth < 1) return -1;
  return d.char_stack[--d.stack_depth];
}

void push_char(int byte);

inline int uncrunch_next(InStream& in) {
  UncrunchDecoder& d = uncrunch_decoder;
  if (d.stack_depth > 0) [[likely]] return d.char_stack[--d.stack_depth];
  return uncrunch_refill(in);
}

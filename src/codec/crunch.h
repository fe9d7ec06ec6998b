// Crunching: LZW with fixed 12-bit codes over the LzwTable (codec/lzw.h).
//
// CrunchEncoder, push-style, always with mid_square_hash (method 6 over the NCR stream):
//   CrunchEncoder& e = ...;  (the caller's; about 210 KiB, kept from file to file: its
//                             index is cleared entry by entry, and finish_code carries over)
//   crunch_start(e);  for each block: crunch_block(e, p, n, out);  crunch_finish(e, out);
//   e.writer.size is then the length of the code stream (out may be null: count only).
// 3840 strings are added at most, after which the table stays fixed.
//
// The encoder parses in string ids, not slots: a string's id is the order of its addition
// (ids 0..255 are the single bytes, id = the byte; the k-th string added is 255 + k). Its
// own index (CrunchEncoder::index) maps (id, byte) to id, so a string's id is known the moment it
// is added, and a lookup's outcome needs no branch: the string goes on or ends, and either
// way the loop stores a new entry, a code and the new string's record, of which only a
// miss keeps them (on text about every third byte; a branch there missed that often).
// The strings' slots are claimed afterwards, a chunk of input at a time, in the order of
// their addition (lzw_claim_slot, the decoder's placement, so the slots are the same as
// one string at a time would give; its chains are not linked, as nothing walks them), and
// the chunk's codes are written as slots (id_slot) then. Claiming apart from the parse
// takes its chain of dependent loads off the parse's path. The index answers as lzw_lookup
// would on the decoder's table, since the encoder adds a pair only after failing to find
// it (no pair is in the table twice), but in about one probe where the table's collision
// chains take five on average once it is full. The index has 32768 entries for at most
// 3840 strings: a lookup that fails then also ends after about one probe (8192 or 16384
// entries, with the home a prefix's id shifted by 1 or 2, were slower on text as well).
//
// UncrunchDecoder, pull-style (methods 5 and 6 with mid_square_hash, 7 with the
// multiplicative one):
//   uncrunch_start(d, method == 7);  if (!uncrunch_blocks(d, in, packed_left, ncr, output)) ...
// A code naming a free slot is the string the encoder added just before
// writing it: old_code's string followed by its own first byte. A string of 4096 bytes or
// more (only damaged streams) ends the entry: the pipeline reports "Stack overflow".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/lzw.h"
#include "codec/ncr.h"
#include "codec/unpack_output.h"
#include "codec/squeeze.h"
#include "host/stream.h"

constexpr int CRUNCH_MAX_ADDITIONS = LZW_TABLE_SIZE - 256;  // 3840
constexpr int CHAR_STACK_SIZE = 4096;

constexpr int CRUNCH_INDEX_BITS = 15;  // 32768 entries for at most 3840 strings: probes stay short
constexpr int CRUNCH_INDEX_SIZE = 1 << CRUNCH_INDEX_BITS;

struct CrunchEncoder {
  int16_t open_id = 0;      // the id of the longest string matched so far, its code not yet written
  bool first_byte = true;   // no byte of the input taken yet
  // The code crunch_finish writes for an input of no bytes: the one it wrote last (slot 0
  // before any).
  uint16_t finish_code = 0;
  LzwTable table;
  CodeWriter writer;
  // Entries of crunch_index_entry; 0 is an empty entry. Entry CRUNCH_INDEX_SIZE, a copy of
  // entry 0, lets a lookup read the entry after its home without wrapping around; entry
  // CRUNCH_INDEX_SIZE + 1 takes the stores of lookups that found their pair.
  uint32_t index[CRUNCH_INDEX_SIZE + 2] = {};
  uint16_t next_id = 256;  // the id the next string added takes; 4096: the table is full
  uint16_t claimed = 256;  // ids below it have their slots
  // Per id from 256: where its index entry lies (clearing those few at the next start is
  // cheaper than clearing 128 KiB for every small file), the id it extends and its last byte.
  uint16_t filled[CRUNCH_MAX_ADDITIONS];
  uint16_t id_prefix[LZW_TABLE_SIZE];
  uint8_t id_byte[LZW_TABLE_SIZE];
  uint16_t id_slot[LZW_TABLE_SIZE] = {};  // each id's slot: its code
  // The length of each id's string, set as the string is added: once the table is full,
  // where each string of a parse starts follows from its codes (the joins of crunch_frozen).
  uint16_t id_length[LZW_TABLE_SIZE];
};

// The block decoder keeps the entry's output so far, up to UNCRUNCH_HISTORY bytes (then it
// starts again with the last string), and sinks it UNCRUNCH_BLOCK bytes at a time.
constexpr size_t UNCRUNCH_BLOCK = 64 * 1024;
constexpr size_t UNCRUNCH_HISTORY = 1024 * 1024;
// The strings of the slots kept when the history starts again.
constexpr size_t UNCRUNCH_KEPT = UNCRUNCH_HISTORY / 4;
// A string is written at `fill`, which stays below UNCRUNCH_HISTORY (the history starts
// again once it passes UNCRUNCH_HISTORY - UNCRUNCH_BLOCK); strings are shorter than
// CHAR_STACK_SIZE, and a 16-byte copy writes up to 15 bytes beyond one.
constexpr size_t UNCRUNCH_STRINGS = UNCRUNCH_HISTORY + CHAR_STACK_SIZE + 16;
static_assert(UNCRUNCH_KEPT + CHAR_STACK_SIZE <= UNCRUNCH_HISTORY - UNCRUNCH_BLOCK,
              "the kept strings and the last one fit below the point of starting again");

struct UncrunchDecoder {
  int16_t old_code = 0;     // the code read before the current one
  uint16_t final_char = 0;  // first byte of the string decoded last
  bool first_code = true;   // no code read yet
  int16_t stack_depth = 0;  // bytes on char_stack
  uint8_t char_stack[CHAR_STACK_SIZE];  // the string being delivered, first byte on top
  LzwTable table;
  CodeReader reader;
  // The block decoder's history. Where each added string was first written, as a position
  // in the count of all bytes ever put in `strings` (history_end moves past every position
  // used, so stale ones never match), and its length. While the entry is clean, a string is
  // copied from there instead of walked.
  uint64_t slot_position[LZW_TABLE_SIZE] = {};
  uint16_t slot_length[LZW_TABLE_SIZE] = {};
  uint64_t history_end = 0;
  uint8_t strings[UNCRUNCH_STRINGS];
  uint8_t kept[UNCRUNCH_KEPT];
  uint8_t walk[CHAR_STACK_SIZE + 16];  // one string, from its last byte down; 16 spare above
};

void crunch_start(CrunchEncoder& e);
// crunch_start under a chosen hash (tests make method-7 streams with it).
void crunch_start_hash(CrunchEncoder& e, LzwHash hash);

// Random 15-bit values per byte: the home entry of (prefix id, byte) is the id * 8 XOR the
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

// An entry holds the pair (prefix id, byte) in its high 20 bits and the string's id in the
// low 12, which is all of 32 bits: the largest pair, 4095 << 8 | 0xFF = 0xFFFFF, shifted by
// 12 is 0xFFFFF000.
//   key   = (prefix << 8 | byte) << 12
//   entry = key | id
// Every string the index holds has an id of 256 or more (the single bytes are not in it),
// so an entry is never 0 and 0 can mark an empty one. An entry matches a key when
// entry ^ key lies in 1..0xFFF (the same pair, an id other than 0):
//   (entry ^ key) - 1 < 0xFFF   (unsigned)
// An empty entry gives key - 1: 0xFFFFFFFF for the pair (0, 0), at least 0xFFF for any
// other, so it matches no key. Whatever builds or probes the index goes through these four.
constexpr uint32_t crunch_index_key(uint32_t prefix, uint32_t byte) { return (prefix << 8 | byte) << 12; }
constexpr uint32_t crunch_index_entry(uint32_t key, uint32_t id) { return key | id; }
constexpr bool crunch_index_matches(uint32_t entry, uint32_t key) { return (entry ^ key) - 1 < 0xFFF; }
constexpr int crunch_index_id(uint32_t entry) { return static_cast<int>(entry & 0xFFF); }

static_assert(crunch_index_key(LZW_TABLE_SIZE - 1, 0xFF) == 0xFFFFF000u, "the largest pair fits");
static_assert(crunch_index_matches(crunch_index_entry(crunch_index_key(4095, 0xFF), 1),
                                   crunch_index_key(4095, 0xFF)) &&
              crunch_index_id(crunch_index_entry(crunch_index_key(4095, 0xFF), 4095)) == 4095);
static_assert(!crunch_index_matches(0, crunch_index_key(0, 0)) &&
              !crunch_index_matches(0, crunch_index_key(4095, 0xFF)), "an empty entry matches nothing");
static_assert(!crunch_index_matches(crunch_index_entry(crunch_index_key(4095, 0xFE), 1),
                                    crunch_index_key(4095, 0xFF)));

// The id of the string (prefix id 0..4095, byte), from the index, or -1 when it is not there.
inline int crunch_find(const CrunchEncoder& e, int prefix, int byte) {
  const uint32_t p = static_cast<uint32_t>(prefix), b = static_cast<uint32_t>(byte);
  const uint32_t key = crunch_index_key(p, b);
  for (uint32_t i = crunch_index_home(p, b);; i = (i + 1) & (CRUNCH_INDEX_SIZE - 1)) {
    const uint32_t x = e.index[i];
    if (x == 0) return -1;
    if (crunch_index_matches(x, key)) return crunch_index_id(x);
  }
}
// Where the full table's true parse, coming into p[0..n) with the string `prefix` open, meets
// a parse of the same bytes that began a string at p[0] (its ids codes[0..count), each
// standing for a string e.id_length[id] long): the first byte where strings of both start, from
// which on the two are the same (the table is fixed). The true parse's codes before it go
// to `head` (room n). Shared by the joins of pieces parsed on other threads
// (codec/crunch_split.h) and of the pieces one thread parses side by side.
struct CrunchMeet {
  bool met = false;
  size_t head_count = 0;  // codes written to head
  size_t rest = 0;        // met: the other parse's codes from codes[rest] on follow the head
  size_t stop = 0;        // not met: the true parse took p[0..stop) ...
  int prefix = 0;         // ... and has this string open there
};
CrunchMeet crunch_meet(const CrunchEncoder& e, const uint8_t* p, size_t n, const uint16_t* codes,
                       size_t count, int prefix, uint16_t* head);

// Each of n bytes, in order. The strings added are claimed and the codes written by the
// return (the table then holds every string added, in its slot).
void crunch_block(CrunchEncoder& e, const uint8_t* p, size_t n, OutStream* out);
// squeeze_count and crunching for each of n bytes, in one loop: the counting fills the
// wait on each crunch lookup.
void count_and_crunch_block(CrunchEncoder& e, SqueezeEncoder& q, const uint8_t* p, size_t n,
                            OutStream* out);
// count_and_crunch_block up to the byte whose string fills the table (the 3840th addition):
// returns the bytes taken, n when the table is still not full after them. Past that point
// the table no longer changes, so the rest of the stream may be parsed in pieces
// (codec/crunch_split.h); e.open_id is the string open at the point.
size_t count_and_crunch_until_full(CrunchEncoder& e, SqueezeEncoder& q, const uint8_t* p,
                                   size_t n, OutStream* out);
// Adds 256 byte counts to squeeze_count's, as count_and_crunch_block counts.
void squeeze_add_counts(SqueezeEncoder& q, const uint32_t* counts);
// squeeze_count for each of n bytes, as count_and_crunch_block counts them, without the
// crunching (a stream counted whole before it is crunched).
void squeeze_count_block(SqueezeEncoder& q, const uint8_t* p, size_t n);
// The full table's parse of n bytes from the open string `prefix` (an id, updated to the
// string open after them), as crunch_block parses it: the ids of the strings that end go
// to `codes` (room n; crunch_put_codes writes them as codes), and their number is returned; each byte is counted into `count` (256
// entries) when it is given. Reads only the table and its index, so pieces may be parsed
// side by side on several threads.
size_t crunch_full_codes(const CrunchEncoder& e, const uint8_t* p, size_t n, int& prefix,
                         uint16_t* codes, uint32_t* count);
// crunch_block's parse of n bytes once the table is full, from e.open_id (left at the
// string then open), each byte counted into `count` (256 entries) when it is given.
// crunch_block parses rounds of 4 pieces side by side, each its own chain of lookups, and
// joins them; here `piece` chooses: 0 one chain, CRUNCH_PIECE_CHOSEN as crunch_block does,
// else rounds of pieces of that many bytes (1..2048). The codes are the same every way.
constexpr size_t CRUNCH_PIECE_CHOSEN = SIZE_MAX;
void crunch_frozen_block(CrunchEncoder& e, const uint8_t* p, size_t n, size_t piece,
                         uint32_t* count, OutStream* out);
// write_code for the slots of n ids (slot_of giving each id's) into o, from the nibble
// `half` held (or -1); returns the bytes made, at most 3n/2 + 2 (an odd start adds 2 bytes
// for the first code, an odd end 1), and leaves the nibble then held in `half`.
size_t crunch_pack_codes(const uint16_t* ids, size_t n, const uint16_t* slot_of, int16_t& half,
                         uint8_t* o);
// write_code to e.writer for the slot of each of n ids, packed a batch at a time.
void crunch_put_codes(CrunchEncoder& e, OutStream* out, const uint16_t* ids, size_t n);
// Writes the last code and the half byte left.
void crunch_finish(CrunchEncoder& e, OutStream* out);
// What crunch_finish adds to e.writer.size, always: with no nibble held, the code's first
// byte and then its nibble; with one held, that nibble and the code in two bytes. The
// stream so far and these give the crunched size before the last code is known.
constexpr int64_t CRUNCH_FINISH_BYTES = 2;

void uncrunch_start(UncrunchDecoder& d, bool use_multiplicative);
// After uncrunch_start: every code's string until the codes end, to the NCR decoder (`ncr`
// given: methods 6 and 7) or straight to the output (method 5). False when a string of 4096
// bytes or more was met (only damaged streams: "Stack overflow"), after every byte decoded
// before it has gone out.
[[nodiscard]] bool uncrunch_blocks(UncrunchDecoder& d, InStream& in, uint32_t& packed_left,
                                   NcrDecoder* ncr, UnpackOutput& output);
// uncrunch_blocks until the table is full: it stops after the code whose string filled it,
// or after the one more code that brings the reader to a whole byte, and sets `full`
// (which stays false when the codes end first). Past that point every code is a string of
// the fixed table, so the rest may be decoded in pieces (codec/crunch_split.h), or by
// uncrunch_blocks, which goes on from there.
[[nodiscard]] bool uncrunch_blocks_until_full(UncrunchDecoder& d, InStream& in,
                                              uint32_t& packed_left, NcrDecoder* ncr,
                                              UnpackOutput& output, bool& full);

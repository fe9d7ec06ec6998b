// Crunching and uncrunching the part of a stream that follows the filling of the string
// table, in pieces that need not be taken in order.
//
// Once the table holds its 4096 strings it never changes: the encoder's greedy parse of the
// rest is a function of where a string starts, and every code stands for a fixed string.
//
// Encoder: each piece of the NCR stream is parsed on its own as if a string started at its
// first byte (crunch_piece_parse). The true parse comes in from the piece before with a
// string still open; crunch_piece_join carries it on until a string of it starts where one
// of the piece's own parse starts, after which both parses are the same. Strings are the
// encoder's ids (codec/crunch.h) until they are packed as codes. Taken in order:
//   CrunchPiece piece;  crunch_piece_parse(e, p, n, piece);  crunch_piece_pack(e, piece);
//                                                             (any order, side by side)
//   CrunchJoin j;  crunch_piece_join(e, p, n, piece, e.open_id, j);       (in order)
//   crunch_put_codes(e, out, j.head, j.head_count);
//   crunch_put_piece(e.writer, out, piece, j.rest);
//   e.open_id = j.open_id;        ... after the last piece: crunch_finish(e, out)
//
// Decoder: the codes after the point where uncrunch_blocks_until_full stops begin on a whole
// byte, two codes in three bytes. With the table's strings laid out by uncrunch_strings_build,
// any run of whole code pairs decodes on its own, to a length known from the codes.
//   UncrunchStrings s;  if (!uncrunch_strings_build(d.table, s)) ... (damaged: go on with
//   uncrunch_blocks);  made = uncrunch_piece(s, p, n, out, room, taken) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/crunch.h"
#include "codec/lzw.h"
#include "codec/uninitialised.h"

// A piece's own parse, from a string starting at its first byte. Where each of its strings
// starts follows from the lengths of the strings its codes name.
struct CrunchPiece {
  UninitialisedVector<uint16_t> codes;  // the ids of the strings that end inside the piece
  size_t code_count = 0;
  int16_t open_id = 0;  // the string still open at the piece's end
  uint32_t counts[256];   // each byte's occurrences in the piece (squeeze counting)
  // The codes packed ahead (crunch_piece_pack) as write_code packs them from a whole byte,
  // the nibble an odd count leaves held stored as a last byte's high half: `packed_size`
  // bytes. The join keeps the codes from some point on, which start either on a whole byte
  // of this stream or 4 bits into one; the latter it writes shifted by a nibble as it goes
  // (packing the codes a second way on the worker cost more than the shift).
  UninitialisedVector<uint8_t> packed;
  size_t packed_size = 0;
};

// The length of each slot's string, from its chain of predecessors. False when a chain
// runs back into itself, reaches a free slot, or makes a string of CHAR_STACK_SIZE bytes
// or more: none of that happens in a table filled from a sound stream.
[[nodiscard]] bool lzw_string_lengths(const LzwTable& t, uint16_t* length);

// Parses p[0..n), n >= 1, against the full table of e.
void crunch_piece_parse(const CrunchEncoder& e, const uint8_t* p, size_t n, CrunchPiece& piece);

// Packs the piece's codes (the slots of its ids) from a whole byte (after crunch_piece_parse,
// on the same thread).
void crunch_piece_pack(const CrunchEncoder& e, CrunchPiece& piece);

// write_code for the piece's codes from `rest` on, from what crunch_piece_pack made.
void crunch_put_piece(CodeWriter& w, OutStream* out, const CrunchPiece& piece, size_t rest);

// The true parse over a piece: the codes of its own until it meets the piece's parse, then
// the piece's codes from `rest` on.
struct CrunchJoin {
  std::vector<uint16_t> head;
  size_t head_count = 0;
  size_t rest = 0;        // the piece's codes from here on follow the head
  int16_t open_id = 0;  // the string open at the piece's end
};

// Carries the string `prefix`, open at the piece's start, over the piece p[0..n) that
// crunch_piece_parse gave `piece`, e's table being full. When the two parses never meet
// (periodic data can keep them apart), the join parses the whole piece.
void crunch_piece_join(const CrunchEncoder& e, const uint8_t* p, size_t n,
                       const CrunchPiece& piece, int prefix, CrunchJoin& join);

// The strings of a full table side by side, for copying: slot s's string is
// bytes[offset[s] .. offset[s] + length[s]).
struct UncrunchStrings {
  uint32_t offset[LZW_TABLE_SIZE];
  uint16_t length[LZW_TABLE_SIZE];
  std::vector<uint8_t> bytes;  // every string, then 16 spare bytes for 16-byte copies
};

// Lays out the strings of a full table. False when a string runs back into itself or is
// CHAR_STACK_SIZE bytes or more: only a damaged stream makes such a table, and the
// sequential decoder then ends at that string ("Stack overflow").
[[nodiscard]] bool uncrunch_strings_build(const LzwTable& t, UncrunchStrings& s);

// The longest string a full table of a sound stream holds is below CHAR_STACK_SIZE, so a
// pair of codes makes at most 2 * (CHAR_STACK_SIZE - 1) bytes: uncrunch_piece's room must
// be at least this (to take a pair at all), and its output 16 bytes more than the room.
constexpr size_t UNCRUNCH_PAIR_MAX = 2 * (CHAR_STACK_SIZE - 1);
constexpr size_t UNCRUNCH_PIECE_SPARE = 16;

// Decodes the codes in p[0..n), which begins on a whole byte, into out until the next pair
// would take the output past `room` bytes: returns the bytes made and sets `taken` to the
// packed bytes used, a multiple of 3 (two codes) unless all n were used. When the last two
// bytes of the packed data hold one code, they decode as read_code reads them; a last
// single byte is no code (n then is all taken).
size_t uncrunch_piece(const UncrunchStrings& s, const uint8_t* p, size_t n, uint8_t* out,
                      size_t room, size_t& taken);

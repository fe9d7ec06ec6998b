// Crunching and uncrunching one byte at a time, beside the block forms (codec/crunch.h)
// they are tested against.
//   crunch_start(e);  for each byte: crunch_byte(e, b, out);  crunch_finish(e, out);
//   uncrunch_start(d, method == 7);  for (int b; (b = uncrunch_next(d, in, left)) >= 0;) ...
// crunch_byte gives the block encoder one byte per call: each call a chunk of its own, whose
// strings are claimed and whose code is written before the next byte (the encoder by the
// table alone, TableCrunch in support/codec_data.h, is the reference for both). Each code's
// string is walked once onto char_stack (last byte first) and handed out one byte per call.
// A string of 4096 bytes or more (only damaged streams) gives UNCRUNCH_OVERFLOW, with the
// stack left full.
#pragma once

#include <cstdint>

#include "codec/crunch.h"
#include "codec/lzw.h"
#include "host/stream.h"

inline void crunch_byte(CrunchEncoder& e, int byte, OutStream* out) {
  const uint8_t b = static_cast<uint8_t>(byte);
  crunch_block(e, &b, 1, out);
}

inline int pop_char(UncrunchDecoder& d) {
  if (d.stack_depth < 1) return -1;
  return d.char_stack[--d.stack_depth];
}

constexpr int UNCRUNCH_OVERFLOW = -2;

// The byte is stored before the test: the 4096th push still fits, then the string is too
// long (false).
[[nodiscard]] inline bool push_char(UncrunchDecoder& d, int byte) {
  d.char_stack[d.stack_depth] = static_cast<uint8_t>(byte);
  return ++d.stack_depth < CHAR_STACK_SIZE;
}

// Reads the next code and stacks its string; -1 when the codes are exhausted.
inline int uncrunch_refill(UncrunchDecoder& d, InStream& in, uint32_t& packed_left) {
  LzwTable& t = d.table;
  if (d.first_code) {
    d.first_code = false;
    int c = read_code(d.reader, in, packed_left);
    if (c < 0) return -1;
    d.old_code = static_cast<int16_t>(c);
    d.final_char = t.slots[c].follower;
    return d.final_char;
  }
  if (d.stack_depth > 0) return d.char_stack[--d.stack_depth];
  int c = read_code(d.reader, in, packed_left);
  if (c < 0) return -1;
  // A code naming a free slot is the string the encoder added just before writing it:
  // old_code's string followed by its own first byte. Every predecessor is a code 0..4095
  // or NO_PREDECESSOR, and a free slot leads to slot 0 (a single-byte string).
  int p = c;
  if (!t.slots[c].used) {
    if (!push_char(d, d.final_char)) return UNCRUNCH_OVERFLOW;
    p = d.old_code;
  }
  while (t.slots[p].predecessor != NO_PREDECESSOR) {
    if (!push_char(d, t.slots[p].follower)) return UNCRUNCH_OVERFLOW;
    p = t.slots[p].predecessor;
  }
  int first = t.slots[p].follower;
  d.final_char = static_cast<uint16_t>(first);
  if (!push_char(d, first)) return UNCRUNCH_OVERFLOW;
  if (t.additions_left > 0) {
    lzw_add(t, d.old_code, first);
    --t.additions_left;
  }
  d.old_code = static_cast<int16_t>(c);
  return pop_char(d);  // the top of the stack is the string's first byte
}

inline int uncrunch_next(UncrunchDecoder& d, InStream& in, uint32_t& packed_left) {
  if (d.stack_depth > 0) return d.char_stack[--d.stack_depth];
  return uncrunch_refill(d, in, packed_left);
}

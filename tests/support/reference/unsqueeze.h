// The squeezed stream one symbol at a time, through the decoder's table: the reference
// the block loop (unsqueeze_blocks) is tested against.
//   unsqueeze_start(u, in, left);  for (int s; (s = unsqueeze_next(u, in, left)) >= 0;) ...
#pragma once

#include <cstdint>

#include "codec/unsqueeze.h"
#include "host/stream.h"

// The next symbol (0..255, or up to 32767 from a damaged leaf), or -1 at SQUEEZE_EOF or the
// end of the packed data. The table peeks at the next two bytes in the stream buffer but
// consumes only the bytes whose bits it uses.
inline int unsqueeze_next(UnsqueezeDecoder& u, InStream& in, uint32_t& packed_left) {
  if (u.ended) [[unlikely]] return -1;
  if (packed_left < 2 || in.end - in.next < 2) [[unlikely]] return unsqueeze_walk(u, in, packed_left, 0);
  int have = u.bit_count;
  uint32_t window = u.bit_buffer | (uint32_t{in.next[0]} << have) |
                    (uint32_t{in.next[1]} << (have + 8));
  int32_t e = u.fast[window & ((1u << FAST_BITS) - 1)];
  int used = e & FAST_LENGTH_MASK;
  // Consume only the bytes whose bits were used: 0, 1 or 2 (used - have is -6..12). No
  // branch here: whether a code ends in the current byte is as good as random.
  int bytes = (used - have + 7) >> 3;
  in.next += bytes;
  in.pushed = false;
  packed_left -= static_cast<uint32_t>(bytes);
  int left = have + 8 * bytes - used;
  u.bit_count = left;
  u.bit_buffer = (window >> used) & ((1u << left) - 1);
  if (e & FAST_NODE) [[unlikely]] return unsqueeze_walk(u, in, packed_left, e >> 8);
  if (e < 0) [[unlikely]] u.ended = true;
  return e >> 8;
}

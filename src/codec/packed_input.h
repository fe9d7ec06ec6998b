// The packed bytes of one entry: the decoders read them from the archive stream within a
// budget, `packed_left` (the entry's packed_size at the start), and never past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/stream.h"

inline int get_packed_byte(InStream& in, uint32_t& packed_left) {
  if (packed_left == 0) return -1;
  --packed_left;
  return get_byte(in);
}

// What a block loop may read at once: the bytes in the stream's buffer, within the budget.
inline size_t packed_span(const InStream& in, uint32_t packed_left) {
  const size_t have = static_cast<size_t>(in.end - in.next);
  return have < packed_left ? have : packed_left;
}

// The end of the file met with budget left: get_packed_byte would have charged that last
// read too, so the block loops do the same.
inline void charge_failed_read(InStream& in, uint32_t& packed_left) {
  if (packed_left > 0) {
    --packed_left;
    in.pushed = false;
  }
}

// Hands the entry's packed bytes to `use(p, n)` span by span, straight from the stream's
// buffer, within the budget.
template <typename Use>
void for_each_packed_span(InStream& in, uint32_t& packed_left, Use use) {
  while (packed_left > 0) {
    const size_t have = in_available(in);
    if (have == 0) {
      charge_failed_read(in, packed_left);
      return;
    }
    const size_t take = have < packed_left ? have : packed_left;
    const uint8_t* p = in.next;
    in.next += take;
    in.pushed = false;
    packed_left -= static_cast<uint32_t>(take);
    use(p, take);
  }
}

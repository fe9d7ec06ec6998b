// The squeezed body one byte at a time, from the codes squeeze_plan made: the reference the
// block writer (squeeze_write_blocks) is tested against.
//   SqueezeByteWriter w;  int32_t n = squeeze_write(w, squeeze_encoder, input, archive);
#pragma once

#include <cstdint>

#include "codec/squeeze.h"
#include "host/stream.h"
#include "support/reference/ncr.h"

// out_bits holds the bits not yet sent, the next one in bit 0: the tail of the current byte
// and the codes fetched ahead (up to 64 bits, so symbols are fetched in batches). out_symbol
// becomes SQUEEZE_EOF once the end code has been queued.
struct SqueezeByteWriter {
  NcrByteEncoder ncr;
  int16_t out_symbol = 0;
  int32_t out_length = 0;  // number of valid bits in out_bits
  uint64_t out_bits = 0;
};

// Fetches codes into out_bits until it holds more than 48 bits or the end code is queued.
inline void squeeze_fetch(SqueezeByteWriter& w, const SqueezeEncoder& e, InStream& input) {
  constexpr int FETCH_LIMIT = 64 - SQUEEZE_MAX_CODE;  // room for one more code in out_bits
  while (w.out_length <= FETCH_LIMIT && w.out_symbol != SQUEEZE_EOF) {
    int c = ncr_next_byte(w.ncr, input);
    int symbol = c < 0 ? SQUEEZE_EOF : c;
    w.out_bits |= static_cast<uint64_t>(e.code_bits[symbol]) << w.out_length;
    w.out_length += e.code_length[symbol];
    w.out_symbol = static_cast<int16_t>(symbol);
  }
}

// The next byte of the coded stream (0..255), or -1 after the last.
inline int next_squeezed_byte(SqueezeByteWriter& w, const SqueezeEncoder& e, InStream& input) {
  if (w.out_length < 8) {
    if (w.out_symbol != SQUEEZE_EOF) squeeze_fetch(w, e, input);
    if (w.out_length < 8) {  // the end code is queued: send the last, partial byte
      if (w.out_length <= 0) return -1;
      int last = static_cast<int>(w.out_bits);
      w.out_bits = 0;
      w.out_length = 0;
      return last;
    }
  }
  int byte = static_cast<int>(w.out_bits & 0xFF);
  w.out_bits >>= 8;
  w.out_length -= 8;
  return byte;
}

// The tree and the coded NCR stream of `input` (rewound); returns the bytes written.
inline int32_t squeeze_write(const SqueezeEncoder& e, InStream& input, OutStream& archive) {
  SqueezeByteWriter w;
  int32_t count = write_tree(e, archive);
  for (int c; (c = next_squeezed_byte(w, e, input)) >= 0;) {
    put_byte(archive, c);
    ++count;
  }
  return count;
}

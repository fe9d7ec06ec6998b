// Block forms of the packing codecs: the same streams as the byte-at-a-time routines
// (ncr_next_byte, squeeze_count, crunch_byte, next_squeezed_byte), produced from whole
// buffers with their state in locals. The packing pipeline runs its passes through these;
// the byte routines stay the reference they are tested against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "host/stream.h"

// crunch_byte for each of n bytes.
void crunch_block(const uint8_t* p, size_t n, OutStream* out);
// squeeze_count and crunch_byte for each of n bytes, in one loop: the counting fills the
// wait on each crunch lookup.
void count_and_crunch_block(SqueezeEncoder& q, const uint8_t* p, size_t n, OutStream* out);

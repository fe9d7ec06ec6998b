// Block forms of the packing codecs: the same streams as the byte-at-a-time routines
// (ncr_next_byte, squeeze_count, crunch_byte, next_squeezed_byte), produced from whole
// buffers with their state in locals. The packing pipeline runs its passes through these;
// the byte routines stay the reference they are tested against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/ncr.h"
#include "host/stream.h"

// crunch_byte for each of n bytes.
void crunch_block(const uint8_t* p, size_t n, OutStream* out);
// squeeze_count and crunch_byte for each of n bytes, in one loop: the counting fills the
// wait on each crunch lookup.
void count_and_crunch_block(const uint8_t* p, size_t n, OutStream* out);
// squeeze_write: the tree, then the codes of the NCR stream of `input` (rewound) and of
// SQUEEZE_EOF, zero bits to the byte boundary. Returns the bytes written. The bytes read are
// checksummed and counted into input_crc and input_length, as read_input_byte does.
// `on_block`, when given, hears of every block of input taken (for progress).
int32_t squeeze_write_blocks(InStream& input, OutStream& archive,
                             void (*on_block)(void* context, size_t n) = nullptr,
                             void* context = nullptr);

// Block forms of the packing codecs: the same streams as the byte-at-a-time routines
// (ncr_next_byte, squeeze_count, crunch_byte, next_squeezed_byte), produced from whole
// buffers with their state in locals. The packing pipeline runs its passes through these;
// the byte routines stay the reference they are tested against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/stream.h"

// NCR encoding as a push over buffers. Runs of a byte other than 0x90 go out in chunks of
// at most 255 (1: the byte; 2: the byte twice; 3 or more: the byte, 0x90, the length); every
// 0x90 is 0x90 0x00. That is exactly what ncr_next_byte yields for the same input.
struct NcrBlockEncoder {
  int run_byte = -1;         // byte of the pending run, -1 for none
  uint32_t run_length = 0;   // its length so far, 0 to 254
};

// Room the output of ncr_encode_block needs for n input bytes.
constexpr size_t ncr_block_room(size_t n) { return 2 * n + 8; }
// The next block of input to encode, at most STREAM_BUFFER_SIZE bytes (the passes size their
// NCR buffers for that; a memory stream offers all its bytes at once): returns its length,
// 0 at the end.
inline size_t ncr_input_block(InStream& input) {
  size_t have = in_available(input);
  return have < STREAM_BUFFER_SIZE ? have : STREAM_BUFFER_SIZE;
}
// Encodes n bytes; returns the number of NCR bytes written to out.
size_t ncr_encode_block(NcrBlockEncoder& e, const uint8_t* in, size_t n, uint8_t* out);
// Writes the pending run (at most 3 bytes) at the end of the input.
size_t ncr_encode_finish(NcrBlockEncoder& e, uint8_t* out);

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

// NCR run-length packing: the first stage of every packed method.
//
// Stream: any byte other than 0x90 is itself; 90 00 is a literal 0x90; 90 n (n = 1..255)
// repeats the last plain literal n - 1 more times. No header, no end marker.
//
// The encoder is a push over buffers: runs of a byte other than 0x90 go out in chunks of at
// most 255 (1: the byte; 2: the byte twice; 3 or more: the byte, 0x90, the length); every
// 0x90 is 90 00. The pending run carries from one block to the next.
//   NcrEncoder e;  for each block: m = ncr_encode_block(e, in, n, out);  ncr_encode_finish(e, out);
//
// The decoder is a push too: ncr_decode_block takes NCR bytes and hands what they stand for
// to an UnpackOutput. repeat_byte survives ncr_decoder_reset (a run at the start of an entry
// repeats the last literal of the entry before it; 0 at the start).
//   ncr_decoder_reset(d);  for each block: ncr_decode_block(d, p, n, output);
// The decoder also tells what of that carried byte an entry used and what it leaves for the
// next (so that an entry can be decoded apart from the entries before it and checked after):
// `literal_seen` once the entry has written a plain literal (repeat_byte is then the entry's
// own), `used_carried` once a run repeated the byte carried in before that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/unpack_output.h"
#include "host/stream.h"

constexpr int NCR_DLE = 0x90;
constexpr int NCR_MAX_RUN = 255;

struct NcrEncoder {
  int run_byte = -1;        // byte of the pending run, -1 for none
  uint32_t run_length = 0;  // its length so far, 0 to 254
};

// Room the output of ncr_encode_block needs for n input bytes: 2n + 8.
//   Each input byte adds at most 2 output bytes (a 0x90 is 90 00; a run of k >= 3 takes 3),
//   and the run pending from the block before adds at most 3 (b 90 len) without input of
//   its own: at most 2i + 3 bytes stand written after i input bytes, 2n + 3 at the end.
//   The fast paths store ahead of what they keep: 16 bytes while i + 16 <= n (so up to
//   2i + 3 + 16 <= 2n - 13) and 8 bytes while i + 8 <= n (up to 2n - 5). 2n + 8 covers all.
constexpr size_t ncr_block_room(size_t n) { return 2 * n + 8; }
// The pending run ncr_encode_finish writes: at most b 90 len.
constexpr size_t NCR_FINISH_ROOM = 3;
static_assert(ncr_block_room(0) >= NCR_FINISH_ROOM);

// The next block of input to encode, at most STREAM_BUFFER_SIZE bytes (the passes size their
// NCR buffers for that; a memory stream offers all its bytes at once): returns its length,
// 0 at the end.
inline size_t ncr_input_block(InStream& input) {
  size_t have = in_available(input);
  return have < STREAM_BUFFER_SIZE ? have : STREAM_BUFFER_SIZE;
}
// Encodes n bytes into out (room: ncr_block_room(n)); returns the number of NCR bytes written.
size_t ncr_encode_block(NcrEncoder& e, const uint8_t* in, size_t n, uint8_t* out);
// Writes the pending run (at most NCR_FINISH_ROOM bytes) at the end of the input and resets e.
size_t ncr_encode_finish(NcrEncoder& e, uint8_t* out);

// Expanded bytes are staged here and handed on NCR_STAGE_SIZE at a time at most.
constexpr size_t NCR_STAGE_SIZE = 64 * 1024;
static_assert(NCR_STAGE_SIZE >= NCR_MAX_RUN, "a whole run fits the stage");

struct NcrDecoder {
  uint16_t state = 0;        // 0: expecting an item; 1: a 0x90 was read, expecting its count
  uint16_t repeat_byte = 0;  // the last plain literal written: the byte a run repeats
  bool literal_seen = false;  // since the reset, a plain literal was written
  bool used_carried = false;  // since the reset, a run repeated the byte carried in
  uint8_t stage[NCR_STAGE_SIZE];  // expanded bytes waiting for the checksum and the output
};

inline void ncr_decoder_reset(NcrDecoder& d) {
  d.state = 0;
  d.literal_seen = false;
  d.used_carried = false;
}

// Decodes n NCR bytes; a 0x90 at the end of the block waits for its count in the next.
void ncr_decode_block(NcrDecoder& d, const uint8_t* p, size_t n, UnpackOutput& output);

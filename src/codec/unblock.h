// Block forms of the unpacking chains: for each method, the same bytes, checksum, decoder
// state and read position as the byte-at-a-time chain (get_packed_byte / unsqueeze_next /
// uncrunch_next -> ncr_put_byte -> put_unpacked_byte), produced a buffer at a time with the
// state in locals. unpack_entry runs these; the byte routines stay the reference they are
// tested against.
//
//   unsqueeze_start(in);          unsqueeze_blocks(in, out);
//   uncrunch_start(method == 7);  uncrunch_blocks(in, out, method != 5);
//   stored_unpack_blocks(in, out);  ncr_unpack_blocks(in, out);   (methods 1-2, 3)
//
// Fatal exits (a string too long for the uncrunch stack) come after every byte decoded
// before them has been checksummed and handed to `out`, as in the byte chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/crc16.h"
#include "codec/ncr.h"
#include "codec/unpack.h"
#include "host/stream.h"

// put_unpacked_byte for each of n bytes.
inline void unpack_emit(const uint8_t* p, size_t n, OutStream* out) {
  unpack_crc = crc16_block(unpack_crc, p, n);
  if (out) write_block(*out, p, n);
}

// ncr_put_byte for each of n bytes, with the state of ncr_decoder.
inline void ncr_decode_block(const uint8_t* p, size_t n, OutStream* out) {
  UnpackOutput o{unpack_crc, out};
  ::ncr_decode_block(ncr_decoder, p, n, o);
  unpack_crc = o.crc;
}

// Methods 1 and 2: get_packed_byte until -1, each byte to put_unpacked_byte.
void stored_unpack_blocks(InStream& in, OutStream* out);
// Method 3: get_packed_byte until -1, each byte to ncr_put_byte.
void ncr_unpack_blocks(InStream& in, OutStream* out);
// Method 4, after unsqueeze_start: unsqueeze_next until -1, each symbol (its low 8 bits)
// to ncr_put_byte.
void unsqueeze_blocks(InStream& in, OutStream* out);
// Methods 5 to 7, after uncrunch_start: uncrunch_next until -1, each byte to ncr_put_byte
// (ncr) or put_unpacked_byte.
void uncrunch_blocks(InStream& in, OutStream* out, bool ncr);

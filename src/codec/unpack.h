// The unpacking pipeline: packed bytes of one entry -> decoder chain by method -> checksum
// and output. get_packed_byte never reads past the entry's packed_size; put_unpacked_byte
// checksums every byte before writing it (the output may be absent: test).
#pragma once

#include <cstdint>

#include "archive/entry_header.h"
#include "codec/crc16.h"
#include "host/stream.h"

extern uint16_t unpack_crc;    // running Crc16 of the bytes produced for the current entry
extern uint32_t packed_left;
struct NcrDecoder;
extern NcrDecoder ncr_decoder;  // repeat_byte carries from entry to entry
struct UncrunchDecoder;
extern UncrunchDecoder uncrunch_decoder;   // packed bytes the current entry may still deliver

inline int get_packed_byte(InStream& in) {
  if (packed_left == 0) return -1;
  --packed_left;
  return get_byte(in);
}

inline void put_unpacked_byte(int byte, OutStream* out) {
  unpack_crc = crc16_update(unpack_crc, byte);
  if (out) put_byte(*out, byte);  // a failed write reaches fatal through the stream's handler
}

// 0 when the entry unpacked and its checksum matches, 1 otherwise. Uses current_method.
int unpack_entry(InStream& in, OutStream* out, const EntryHeader& h);

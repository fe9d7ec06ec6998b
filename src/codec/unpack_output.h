// Where an entry's unpacked bytes go: every byte is checksummed, then written to `out`
// when there is one (testing an archive unpacks to no output).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/crc16.h"
#include "host/stream.h"

struct UnpackOutput {
  uint16_t crc = 0;           // running Crc16 of the bytes produced for the entry
  OutStream* out = nullptr;   // a failed write reaches fatal through the stream's handler
};

inline void unpack_emit(UnpackOutput& o, const uint8_t* p, size_t n) {
  o.crc = crc16_block(o.crc, p, n);
  if (o.out) write_block(*o.out, p, n);
}

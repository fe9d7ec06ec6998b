// Where an entry's unpacked bytes go: every byte is checksummed, then written to `out`
// when there is one (testing an archive unpacks to no output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/crc16.h"
#include "host/stream.h"

struct UnpackOutput {
  uint16_t crc = 0;           // running Crc16 of the bytes produced for the entry
  OutStream* out = nullptr;   // a failed write marks the stream; the command ends the run
  std::vector<uint8_t>* keep = nullptr;  // when given instead: the bytes are appended here
};

inline void unpack_emit(UnpackOutput& o, const uint8_t* p, size_t n) {
  o.crc = crc16_block(o.crc, p, n);
  if (o.keep)
    o.keep->insert(o.keep->end(), p, p + n);
  else if (o.out)
    write_block(*o.out, p, n);
}

// unpack_emit of n bytes whose own checksum (from 0) is `crc` (a piece decoded apart).
inline void unpack_emit_checked(UnpackOutput& o, const uint8_t* p, size_t n, uint16_t crc) {
  o.crc = crc16_combine(o.crc, crc, n);
  if (o.keep)
    o.keep->insert(o.keep->end(), p, p + n);
  else if (o.out)
    write_block(*o.out, p, n);
}

// What a packing pass has read of its file: every byte is checksummed and counted, so the
// header's checksum and length come from the pass itself, and a second pass can show it read
// what the first one did.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/crc16.h"

struct InputCount {
  uint16_t crc = 0;     // running Crc16 of the bytes read
  uint32_t length = 0;  // number of bytes read
  // A piece of the file read on another thread came back short of what it asked (the file
  // shrank, or the read failed): the pass covers less than the file, and its output is void.
  bool torn = false;
  bool failed = false;  // a read failed (an error, not the end)
};

inline void count_input(InputCount& c, const uint8_t* p, size_t n) {
  c.crc = crc16_block(c.crc, p, n);
  c.length += static_cast<uint32_t>(n);
}

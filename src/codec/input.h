// read_input_byte: every byte of a file being packed is read, checksummed and counted here.
#pragma once

#include <cstdint>

#include "codec/crc16.h"
#include "host/stream.h"

extern uint16_t input_crc;     // running Crc16 of the bytes read
extern uint32_t input_length;  // number of bytes read

// The next byte 0..255, or -1 at the end (a read error reads as the end).
inline int read_input_byte(InStream& input) {
  int c = get_byte(input);
  if (c >= 0) [[likely]] {
    input_crc = crc16_update(input_crc, c);
    ++input_length;
  }
  return c;
}

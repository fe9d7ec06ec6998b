// NCR one byte at a time: the reference the block codec (codec/ncr.h) is tested against.
//
// The encoder is pull-style: each ncr_next_byte returns the next NCR byte, reading the file
// through read_input_byte (so the input is checksummed and counted), -1 at the end and ever
// after until the next reset. It reads at most one byte beyond a run.
//   NcrByteEncoder e;  for (int b; (b = ncr_next_byte(e, file)) >= 0;) ...
// The decoder is push-style: ncr_put_byte takes one NCR byte and writes what it stands for
// through put_unpacked_byte, with the state of the block decoder (state, repeat_byte).
//
// Encoder states: 0 start (next call reads the first byte), 1 after a literal, 2 send the
// held byte, 3 send the run count.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/input.h"
#include "codec/ncr.h"
#include "codec/unpack_output.h"
#include "host/stream.h"

struct NcrByteEncoder {
  InputCount read;          // the bytes of the file read so far
  uint8_t state = 0;        // the step the next call performs (0..3)
  int16_t last_byte = -1;   // the literal being counted as a run; -1 once the source ended
  uint16_t run_length = 1;  // length of the run being emitted, 1..255
  int16_t held_byte = -1;   // the byte that ended the run count, or -1 at the end of the source
};

// The next byte of the file 0..255, or -1 at the end (a read error reads as the end),
// checksummed and counted.
inline int read_input_byte(InputCount& read, InStream& input) {
  int c = get_byte(input);
  if (c >= 0) {
    read.crc = crc16_update(read.crc, c);
    ++read.length;
  }
  return c;
}

inline int ncr_next_byte(NcrByteEncoder& e, InStream& input) {
  switch (e.state) {
    case 0:
      e.state = 1;
      e.last_byte = static_cast<int16_t>(read_input_byte(e.read, input));
      return e.last_byte;
    case 1: {
      if (e.last_byte < 0) return -1;
      if (e.last_byte == NCR_DLE) {
        e.state = 0;
        return 0x00;
      }
      int run = 1;
      int held = read_input_byte(e.read, input);
      while (held == e.last_byte && run < NCR_MAX_RUN) {
        ++run;
        held = read_input_byte(e.read, input);
      }
      e.run_length = static_cast<uint16_t>(run);
      e.held_byte = static_cast<int16_t>(held);
      if (run == 1) {
        e.last_byte = e.held_byte;
        return held;
      }
      if (run == 2) {
        e.state = 2;
        return e.last_byte;
      }
      e.state = 3;
      return NCR_DLE;
    }
    case 2:
      e.state = 1;
      e.last_byte = e.held_byte;
      return e.held_byte;
    default:  // 3
      e.state = 2;
      return e.run_length;
  }
}

// The checksum, then the output, of one unpacked byte.
inline void put_unpacked_byte(UnpackOutput& o, int byte) {
  o.crc = crc16_update(o.crc, byte);
  if (o.out) put_byte(*o.out, byte);
}

inline void ncr_put_byte(NcrDecoder& d, int value, UnpackOutput& out) {
  int b = value & 0xFF;
  if (d.state == 0) {
    if (b != NCR_DLE) {
      d.repeat_byte = static_cast<uint16_t>(b);
      put_unpacked_byte(out, b);
    } else {
      d.state = 1;
    }
    return;
  }
  d.state = 0;
  if (b == 0) {
    put_unpacked_byte(out, NCR_DLE);
    return;
  }
  for (int k = 1; k < b; ++k) put_unpacked_byte(out, d.repeat_byte);
}

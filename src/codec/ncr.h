// NCR run-length packing: the first stage of every packed method.
//
// Stream: any byte other than 0x90 is itself; 90 00 is a literal 0x90; 90 n (n = 1..255)
// repeats the last plain literal n - 1 more times. No header, no end marker.
//
// The encoder is pull-style: each ncr_next_byte returns the next NCR byte, reading the file
// through read_input_byte (so the input is checksummed and counted), -1 at the end and ever
// after until the next reset. It reads at most one byte beyond a run.
//   ncr_encoder_reset();  for (int b; (b = ncr_next_byte(file)) >= 0;) ...
//
// The decoder is push-style: ncr_put_byte takes one NCR byte and writes what it stands for
// through put_unpacked_byte. repeat_byte survives ncr_decoder_reset (a run at the start of
// an entry repeats the last literal of the entry before it; 0 at program start).
//   ncr_decoder_reset();  for each NCR byte v: ncr_put_byte(v, out);
//
// Encoder states: 0 start (next call reads the first byte), 1 after a literal, 2 send the
// held byte, 3 send the run count. Decoder states: 0 expecting an item, 1 after 0x90.
#pragma once

#include <cstdint>

#include "codec/input.h"
#include "codec/unpack.h"
#include "host/stream.h"

constexpr int NCR_DLE = 0x90;
constexpr int NCR_MAX_RUN = 255;

struct NcrEncoder {
  uint8_t state;        // the step the next call performs (0..3)
  int16_t last_byte;    // the literal being counted as a run; -1 once the source ended
  uint16_t run_length;  // length of the run being emitted, 1..255
  int16_t held_byte;    // the byte that ended the run count, or -1 at the end of the source
};

struct NcrDecoder {
  uint16_t state;        // 0: expecting an item; 1: a 0x90 was read, expecting its count
  uint16_t repeat_byte;  // the last plain literal written: the byte a run repeats
};

extern NcrEncoder ncr_encoder;
extern NcrDecoder ncr_decoder;

inline void ncr_encoder_reset() { ncr_encoder.state = 0; }
inline void ncr_decoder_reset() { ncr_decoder.state = 0; }

[[noreturn, gnu::cold, gnu::noinline]] void ncr_bad_encoder_state();
[[noreturn, gnu::cold, gnu::noinline]] void ncr_bad_decoder_state();
// Writes repeat_byte `count` times (0..254) in one block.
[[gnu::noinline]] void ncr_put_run(int count, OutStream* out);

inline int ncr_next_byte(InStream& input) {
  NcrEncoder& e = ncr_encoder;
  switch (e.state) {
    case 0:
      e.state = 1;
      e.last_byte = static_cast<int16_t>(read_input_byte(input));
      return e.last_byte;
    case 1: {
      if (e.last_byte < 0) return -1;
      if (e.last_byte == NCR_DLE) {
        e.state = 0;
        return 0x00;
      }
      int run = 1;
      int held = read_input_byte(input);
      while (held == e.last_byte && run < NCR_MAX_RUN) {
        ++run;
        held = read_input_byte(input);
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
    case 3:
      e.state = 2;
      return e.run_length;
    default: ncr_bad_encoder_state();
  }
}

inline void ncr_put_byte(int value, OutStream* out) {
  NcrDecoder& d = ncr_decoder;
  int b = value & 0xFF;
  if (d.state == 0) [[likely]] {
    if (b != NCR_DLE) [[likely]] {
      d.repeat_byte = static_cast<uint16_t>(b);
      put_unpacked_byte(b, out);
    } else {
      d.state = 1;
    }
  } else if (d.state == 1) {
    d.state = 0;
    if (b == 0)
      put_unpacked_byte(NCR_DLE, out);
    else
      ncr_put_run(b - 1, out);
  } else {
    ncr_bad_decoder_state();
  }
}

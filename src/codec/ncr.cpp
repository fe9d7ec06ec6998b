#include "codec/ncr.h"

#include <cstring>

#include "driver/fatal.h"

NcrEncoder ncr_encoder = {0, -1, 1, -1};
NcrDecoder ncr_decoder = {0, 0};

void ncr_bad_encoder_state() { fatal("Bug - bad ncr state\n"); }

void ncr_bad_decoder_state() { fatal("Bad NCR unpacking state (%d)", ncr_decoder.state); }

void ncr_put_run(int count, OutStream* out) {
  if (count <= 0) return;
  uint8_t run[NCR_MAX_RUN];
  std::memset(run, ncr_decoder.repeat_byte, static_cast<size_t>(count));
  unpack_crc = crc16_block(unpack_crc, run, static_cast<size_t>(count));
  if (out) write_block(*out, run, static_cast<size_t>(count));
}

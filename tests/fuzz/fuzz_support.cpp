/*
 * Redirects standard output on the first call alone, but puts the encoder's carried state back on
 * each.
 */
#include "fuzz_support.h"

#include <cstdio>

#include "archive/entry_header.h"
#include "support/codec_data.h"

void fuzz_reset() {
  static bool once = false;
  if (!once) {
    once = true;
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("freopen");
  }
  crunch_encoder.finish_code = 0;
  crunch_encoder.first_byte = true;
}

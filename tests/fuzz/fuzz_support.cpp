#include "fuzz_support.h"

#include <cstdio>
#include <cstring>

#include "archive/entry_header.h"
#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/unsqueeze.h"
#include "driver/fatal.h"
#include "driver/options.h"
#include "support/codec_data.h"

std::jmp_buf fuzz_escape;
int fuzz_exit_code = 0;

// Linked with --wrap: every call of fatal and end_program outside fatal.cpp lands here.
// Nothing between the setjmp and these calls owns resources (plain records only).
extern "C" [[noreturn]] void __wrap__Z5fatalPKcz(const char*, ...) {
  fuzz_exit_code = EXIT_FATAL;
  std::longjmp(fuzz_escape, 1);
}

extern "C" [[noreturn]] void __wrap__Z11end_programi(int code) {
  fuzz_exit_code = code;
  std::longjmp(fuzz_escape, 1);
}

void fuzz_reset() {
  static bool once = false;
  if (!once) {
    once = true;
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("freopen");
  }
  std::memset(&unsqueeze_decoder, 0, sizeof unsqueeze_decoder);
  ncr_decoder.state = 0;
  ncr_decoder.repeat_byte = 0;
  crunch_encoder.prefix_code = 0;
  crunch_encoder.first_byte = true;
  uncrunch_decoder = UncrunchDecoder{};
  unpack_crc = 0;
  packed_left = 0;
  options = Options{};
  archive_paths.archive_path = "FUZZ.ZUL";
  first_header = true;
  current_method = 0;
}

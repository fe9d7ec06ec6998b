#include "fuzz_escape.h"

#include "base/fatal.h"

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

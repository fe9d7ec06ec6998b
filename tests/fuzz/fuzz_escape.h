// For the archive target only: the header reader ends the program on a damaged archive
// (fatal, end_program). Linked with --wrap, those ends jump back to the target through
// fuzz_escape instead of ending the process. The codecs below it return statuses instead.
#pragma once

#include <csetjmp>

extern std::jmp_buf fuzz_escape;
extern int fuzz_exit_code;  // the code the program would have ended with

// Runs `body` and returns 0, or the exit code if the program would have ended inside it.
#define FUZZ_GUARDED(body)               \
  (setjmp(fuzz_escape) == 0 ? ((body), 0) : fuzz_exit_code)

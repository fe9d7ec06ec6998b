// Shared by the fuzz targets: the program's exits (fatal, end_program) jump back to the
// target through fuzz_escape instead of ending the process, and module state is put back
// to its start so that every input runs the same way.
#pragma once

#include <csetjmp>

extern std::jmp_buf fuzz_escape;
extern int fuzz_exit_code;  // the code the program would have ended with

// Resets the codecs' carried state and the options; sends standard output to /dev/null.
void fuzz_reset();

// Runs `body` and returns 0, or the exit code if the program would have ended inside it.
#define FUZZ_GUARDED(body)               \
  (setjmp(fuzz_escape) == 0 ? ((body), 0) : fuzz_exit_code)

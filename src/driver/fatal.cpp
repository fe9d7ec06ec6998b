/*
 * Prints the program's messages and ends its run. Both fatal and end_program leave through finish,
 * which closes the streams and removes unfinished files before exiting. record_failure only sets a
 * flag, so the command goes on and command_exit_code yields EXIT_FAILED later.
 */
#include "driver/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "driver/options.h"
#include "host/cleanup.h"
#include "host/stream.h"

namespace {
bool failed = false;  // record_failure was called
bool ending = false;  // set once the exit path runs: a write failing while files close ends it

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  // Closed before the removal, since some systems refuse to delete an open file.
  close_all_streams();
  remove_unfinished();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

void write_failed() { fatal("Write fail (disk full?)"); }
}  // namespace

void fatal(const char* format, ...) {
  // A failed write while finish closes the streams comes back here; exiting at once avoids a
  // second round of closing.
  if (ending) {
    remove_unfinished();
    std::_Exit(EXIT_FATAL);
  }
  ending = true;
  std::fflush(stdout);
  std::fputs("\nABORT:- ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputs("\n", stderr);
  finish(EXIT_FATAL);
}

void record_failure() { failed = true; }
int command_exit_code() { return failed ? EXIT_FAILED : 0; }

void end_program(int code) {
  if (ending) {
    remove_unfinished();
    std::_Exit(code);
  }
  finish(code);
}

void say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}

void note(const char* format, ...) {
  if (!options.note) return;
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}

// Goes to stdout, so warnings keep their place among the other output.
void warning(const char* format, ...) {
  if (!options.warn) return;
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}

void install_write_fail_handler() { set_write_fail_handler(write_failed); }

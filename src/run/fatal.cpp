#include "run/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host/cleanup.h"
#include "host/stream.h"
#include "host/workers.h"
#include "run/options.h"

namespace {
bool failed = false;  // record_failure was called
bool ending = false;  // set once the exit path runs: a write failing while files close ends it
bool to_error_stream = false;  // plain messages go to the error stream (command P)

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  close_all_streams();
  remove_unfinished();
  std::fflush(stdout);
  std::fflush(stderr);
  if (workers_running()) exit_at_once(code);
  std::exit(code);
}

void write_failed() { fatal("Write fail (disk full?)"); }

// Standard output is buffered by stdio: a write that failed while the buffer went out shows
// only as the stream's error flag, sticky until the end.
void check_stdout() {
  if (std::ferror(stdout)) write_failed();
}

void print(const char* format, va_list ap, bool is_note) {
  if (to_error_stream) {
    std::vfprintf(stderr, format, ap);
    return;
  }
  std::vprintf(format, ap);
  // A terminal is line-buffered: without this, a note that does not end its line would
  // wait for the rest of the line, however long the work in between takes.
  static const bool terminal = stdout_is_terminal();
  if (is_note && terminal) std::fflush(stdout);
  check_stdout();
}
}  // namespace

void fatal(const char* format, ...) {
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
  end_if_write_failed();
  if (std::fflush(stdout) != 0) write_failed();
  check_stdout();
  // A file still open whose last bytes cannot be written ends the run as any failed write.
  close_all_streams();
  end_if_write_failed();
  finish(code);
}

void end_if_write_failed() {
  if (failed_writes_here() != 0) write_failed();
}

void say(const char* format, ...) {
  end_if_write_failed();
  va_list ap;
  va_start(ap, format);
  print(format, ap, false);
  va_end(ap);
}

void note(const char* format, ...) {
  end_if_write_failed();
  if (!options.note) return;
  va_list ap;
  va_start(ap, format);
  print(format, ap, true);
  va_end(ap);
}

void warning(const char* format, ...) {
  end_if_write_failed();
  if (!options.warn) return;
  va_list ap;
  va_start(ap, format);
  print(format, ap, false);
  va_end(ap);
}

void say_get_stamp_failed(int err) {
  end_if_write_failed();
  std::printf("Get timestamp fail (%d)\n", err);
}

void say_set_stamp_failed(int err) {
  end_if_write_failed();
  std::printf("Set timestamp fail (%d)\n", err);
}

void send_messages_to_error_stream() { to_error_stream = true; }
bool messages_on_error_stream() { return to_error_stream; }

void ask(const char* format, ...) {
  static const bool seen_on_error_stream = !stdout_is_terminal() && stderr_is_terminal();
  end_if_write_failed();
  va_list ap;
  va_start(ap, format);
  if (to_error_stream || seen_on_error_stream) {
    std::fflush(stdout);  // what came before the question shows before it
    std::vfprintf(stderr, format, ap);
  } else {
    std::vprintf(format, ap);
    std::fflush(stdout);
    check_stdout();
  }
  va_end(ap);
}

void report_error(const char* format, ...) {
  end_if_write_failed();
  std::fflush(stdout);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}


#include "run/progress_out.h"

#include <cstdio>

#include "host/stream.h"
#include "run/fatal.h"
#include "run/options.h"

namespace {

// Asked once a run: the streams stay where they are.
bool stdout_terminal() {
  static const bool terminal = stdout_is_terminal();
  return terminal;
}
bool stderr_terminal() {
  static const bool terminal = stderr_is_terminal();
  return terminal;
}

// Standard output on a terminal carrying data (P's entries shown there): a percentage would
// land among the bytes.
bool data_on_terminal() { return messages_on_error_stream() && stdout_terminal(); }

void print_on_stdout(const char* text) {
  end_if_write_failed();
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void print_on_stderr(const char* text) {
  end_if_write_failed();
  // What standard output holds comes first where both streams share the terminal.
  if (stdout_terminal()) std::fflush(stdout);
  std::fputs(text, stderr);
  std::fflush(stderr);
}

ProgressShow show(ProgressPrint print) {
  ProgressShow s;
  s.print = print;
  s.delay_ms = options.progress_delay_ms;
  return s;
}

}  // namespace

ProgressShow progress_on_note_line() {
  if (!options.note || data_on_terminal()) return {};
  if (messages_on_error_stream()) return stderr_terminal() ? show(print_on_stderr) : ProgressShow{};
  return stdout_terminal() ? show(print_on_stdout) : ProgressShow{};
}

ProgressShow progress_on_own_line() {
  if (!options.note || data_on_terminal() || !stderr_terminal()) return {};
  return show(print_on_stderr);
}

// Running a command through the interpreter over fork and exec (see run.h).
#include "host/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/ascii.h"
#include "host/environment.h"
#include "host/names.h"

namespace {

const char* const WORK_NAME = "$ZULTEMP";

// `b` is upper case already.
bool same_ignoring_case(const std::string& a, const char* b) { return upper_cased(a) == b; }

std::vector<std::string> split_words(const std::string& command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
    size_t j = i;
    while (j < command.size() && command[j] != ' ' && command[j] != '\t') ++j;
    if (j > i) words.push_back(command.substr(i, j - i));
    i = j;
  }
  return words;
}

void wait_for(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string quote_word(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

std::string interpreter_command(const std::string& command, const std::string& program) {
  std::vector<std::string> words = split_words(command);
  // The very file run wrote, by its path: a bare name would be looked for by the interpreter.
  if (!words.empty() && !program.empty() && same_ignoring_case(words[0], WORK_NAME))
    words[0] = program.find('/') == std::string::npos ? "./" + program : program;
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += quote_word(w);
  }
  return line;
}

int run_command(const std::string& command, const std::string& program) {
  forget_directory_listings();  // the program may change any directory
  std::string comspec;
  if (!get_environment("COMSPEC", comspec) || comspec.empty()) return -1;
  if (command.size() > MAX_COMMAND_LENGTH) return -1;
  std::string line = interpreter_command(command, program);

  // Everything the child needs is made before fork: between fork and exec it only calls
  // async-signal-safe routines.
  const char* argv[] = {comspec.c_str(), "-c", line.c_str(), nullptr};
  int report[2];  // the child writes its exec errno here; close-on-exec makes success silent
  if (::pipe(report) != 0) return -1;
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);

  // Like system(): while the program runs, an interrupt from the terminal is its alone, so
  // that zul goes on afterwards and removes its work file.
  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  std::fflush(nullptr);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::close(report[0]);
    ::execv(argv[0], const_cast<char* const*>(argv));
    int err = errno;
    ssize_t w = ::write(report[1], &err, sizeof err);
    (void)w;
    ::_exit(127);
  }
  int result = -1;
  if (pid > 0) {
    ::close(report[1]);
    report[1] = -1;
    int err = 0;
    ssize_t r;
    while ((r = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    wait_for(pid);
    result = r == static_cast<ssize_t>(sizeof err) ? err : 0;
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  ::close(report[0]);
  if (report[1] >= 0) ::close(report[1]);
  return result;
}

// The progress of a long pass shows on a terminal and nowhere else. zul is stopped (SIGSTOP)
// for longer than the delay while it analyses a large file, so that the pass has lasted a
// second whatever the machine's speed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

constexpr size_t BIG = 48u << 20;  // a few tenths of a second of analysis
const char* const WANT =
    "Creating new archive: T.ZUL\n"
    "Adding file:   BIG.TXT        analyzing, crunching, done.\n";

// What a terminal shows for the bytes: backspaces step back, later bytes overwrite.
std::string rendered(const std::string& raw) {
  std::string out, line;
  size_t at = 0;
  for (char c : raw) {
    if (c == '\r') {
      at = 0;
    } else if (c == '\n') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
      line.clear();
      at = 0;
    } else if (c == '\b') {
      if (at > 0) --at;
    } else {
      if (at < line.size())
        line[at] = c;
      else
        line.push_back(c);
      ++at;
    }
  }
  return out + line;
}

// True when `word` is followed at once by digits and a percent sign somewhere in `raw`.
bool shows_percentage_after(const std::string& raw, const std::string& word) {
  for (size_t at = raw.find(word); at != std::string::npos; at = raw.find(word, at + 1)) {
    size_t k = at + word.size();
    const size_t digits = k;
    while (k < raw.size() && raw[k] >= '0' && raw[k] <= '9') ++k;
    if (k > digits && k < raw.size() && raw[k] == '%') return true;
  }
  return false;
}

void pause_zul(pid_t pid) {
  ::kill(pid, SIGSTOP);
  ::usleep(1300 * 1000);
  ::kill(pid, SIGCONT);
}

// Runs `zul a t big.txt` on a terminal and stops it once " analyzing, " shows. Returns false
// when the analysis had already ended by then (the method's word was out): the file was too
// small for this machine.
bool run_with_pause(const TempDir& d, std::string& seen, int& status) {
  TerminalRun run;
  if (!start_on_terminal(d.path, {"a", "t", "big.txt"}, run)) return false;
  const int master = run.master;
  const int pid = run.pid;
  seen.clear();
  bool in_time = read_terminal_until(master, seen, "analyzing, ");
  ::kill(pid, SIGSTOP);
  // What zul wrote before the stop landed.
  for (pollfd p = {master, POLLIN, 0}; ::poll(&p, 1, 50) > 0;) {
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  in_time = in_time && seen.find("crunching, ") == std::string::npos;
  ::usleep(1300 * 1000);
  ::kill(pid, SIGCONT);
  read_terminal_until(master, seen, "done.\r\n");
  status = finish_terminal_run(run);
  return in_time;
}

TEST(ProgressCli, ALongPassShowsItsPercentageOnATerminal) {
  int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ::close(probe);
  TempDir d;
  std::string seen;
  int status = 0;
  bool paused = false;
  // Larger files until zul is caught in its analysis.
  for (size_t size = BIG; size <= 8 * BIG && !paused; size *= 2) {
    write_file(d.file("big.txt"), text_like(size, 31));
    ::unlink(d.file("T.ZUL").c_str());
    paused = run_with_pause(d, seen, status);
  }
  ASSERT_TRUE(paused) << "zul was never caught in its analysis";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The percentage came after the word it belongs to, and is gone from what the line shows.
  EXPECT_TRUE(shows_percentage_after(seen, "analyzing, ")) << testing::PrintToString(seen);
  EXPECT_EQ(rendered(seen), WANT);
}

TEST(ProgressCli, RedirectedOutputNeverShowsIt) {
  TempDir d;
  write_file(d.file("big.txt"), text_like(BIG, 31));
  const std::string out = d.file("out.txt");
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::chdir(d.path.c_str()) != 0) ::_exit(120);
    ::dup2(fd, 1);
    ::unsetenv("ZULTEMP");
    exec_zul({"a", "t", "big.txt"});
  }
  ASSERT_GT(pid, 0);
  ::usleep(100 * 1000);
  pause_zul(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text_of(out), WANT);
}

}  // namespace

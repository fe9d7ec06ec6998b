// The progress of a long pass shows on a terminal and nowhere else. The first tests stop zul
// (SIGSTOP) for longer than the delay while it analyses a large file, so that the pass has
// lasted a second whatever the machine's speed; the others shorten the delay to nothing
// (ZULPROGRESSMS=0), so that every pass is a long one, and go through each kind of pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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
  while (!line.empty() && line.back() == ' ') line.pop_back();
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

// Each kind of pass, at one thread and at several: its percentage shows, right where it
// belongs, and is gone from what the terminal shows at the end; with standard output and
// the error stream in files, nothing of it is there.

// Beyond what workers pack (8 MiB) or read ahead (16 MiB of body) alone, so that the
// command's own thread makes the pass: many words crunch to 55%, 17 MiB, which is
// also more than the crunched output kept in memory (16 MiB): its copy from the work file is
// a pass too.
constexpr size_t LARGE = 30u << 20;

enum class Setup {
  NONE,      // big.txt (text), noise.bin (random bytes), a.txt; no archive
  CRUNCHED,  // and T.ZUL holding BIG.TXT crunched
  STORED,    // and T.ZUL holding BIG.TXT stored
};

struct PassCase {
  const char* pass;
  Setup setup;
  std::vector<std::string> args;
  bool in_subdirectory;  // zul runs in "out" (extracting beside big.txt would ask to overwrite)
  bool stdout_to_file;   // standard output goes to a file, the error stream stays the terminal
  const char* before;    // the percentage comes right after this ("": first of all)
  const char* shown;     // what the terminal shows at the end
  // What standard output holds in a file; null: the archive "-" names (the one `a` makes
  // of big.txt), or else BIG.TXT's bytes and a form feed.
  const char* printed;
};

const Bytes& big_text() {
  static const Bytes b = many_words(LARGE);
  return b;
}

void put_files(const TempDir& d) {
  static const Bytes noise = random_bytes(LARGE, 5);
  write_file(d.file("big.txt"), big_text());
  write_file(d.file("noise.bin"), noise);
  write_file(d.file("a.txt"), std::string("hi\n"));
  ::mkdir(d.file("out").c_str(), 0700);
}

// The archive of a setup, made once (`a` or `as` of big.txt).
const Bytes& archive_of(Setup setup) {
  static Bytes made[3];
  Bytes& b = made[static_cast<int>(setup)];
  if (b.empty()) {
    TempDir d;
    put_files(d);
    const RunResult r = run_zul(d.path, {setup == Setup::STORED ? "as" : "a", "t", "big.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    b = read_file(d.file("T.ZUL"));
  }
  return b;
}

void set_up(const TempDir& d, Setup setup) {
  put_files(d);
  if (setup != Setup::NONE) write_file(d.file("T.ZUL"), archive_of(setup));
}

std::string where(const TempDir& d, const PassCase& c) {
  return c.in_subdirectory ? d.file("out") : d.path;
}

// True when digits and a percent sign follow `before` in `raw` (at its start for "").
bool percentage_follows(const std::string& raw, const std::string& before) {
  const size_t at = before.empty() ? 0 : raw.find(before);
  if (at == std::string::npos) return false;
  size_t k = at + before.size();
  const size_t digits = k;
  while (k < raw.size() && raw[k] >= '0' && raw[k] <= '9') ++k;
  return k > digits && k < raw.size() && raw[k] == '%';
}

std::string printed_by(const TempDir& d, const PassCase& c) {
  if (c.printed) return c.printed;
  if (c.args[1] != "-") return std::string(big_text().begin(), big_text().end()) + "\f";
  EXPECT_EQ(run_zul(d.path, {"a", "expected", "big.txt"}).exit_code, 0);
  return text_of(d.file("EXPECTED.ZUL"));
}

const PassCase PASSES[] = {
    {"analysis", Setup::NONE, {"a", "t", "big.txt"}, false, false, "analyzing, ",
     "Creating new archive: T.ZUL\nAdding file:   BIG.TXT        analyzing, crunching, done.\n", ""},
    {"copy of the crunched output", Setup::NONE, {"a", "t", "big.txt"}, false, false, "crunching, ",
     "Creating new archive: T.ZUL\nAdding file:   BIG.TXT        analyzing, crunching, done.\n", ""},
    {"analysis among files packed ahead", Setup::NONE, {"a", "t", "a.txt", "big.txt"}, false, false,
     "BIG.TXT        analyzing, ",
     "Creating new archive: T.ZUL\nAdding file:   A.TXT          analyzing, storing, done.\n"
     "Adding file:   BIG.TXT        analyzing, crunching, done.\n", ""},
    {"analysis, archive to standard output", Setup::NONE, {"a", "-", "big.txt"}, false, true,
     "analyzing, ",
     "Creating new archive: -\nAdding file:   BIG.TXT        analyzing, crunching, done.\n", nullptr},
    {"second pass", Setup::NONE, {"a", "t", "noise.bin"}, false, false, "storing, ",
     "Creating new archive: T.ZUL\nAdding file:   NOISE.BIN      analyzing, storing, done.\n", ""},
    {"test", Setup::CRUNCHED, {"t", "t"}, false, false, "",
     "File BIG.TXT is okay\nNo errors detected\n", ""},
    {"extract", Setup::CRUNCHED, {"x", "../t"}, true, false, "Extracting file: BIG.TXT\r\n",
     "Extracting file: BIG.TXT\n", ""},
    {"extract, notes in a file", Setup::CRUNCHED, {"x", "../t"}, true, true, "", "",
     "Extracting file: BIG.TXT\n"},
    {"print to a file", Setup::CRUNCHED, {"p", "../t"}, true, true, "", "", nullptr},
    {"convert's reading", Setup::STORED, {"c", "t"}, false, false, "reading, ",
     "Converting file: BIG.TXT        reading,  analyzing, crunching, done.\n", ""},
    {"copy of an old entry", Setup::CRUNCHED, {"a", "t", "a.txt"}, false, false, "done.\r\n",
     "Adding file:   A.TXT          analyzing, storing, done.\n", ""},
};

bool have_terminals() {
  int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

TEST(ProgressCli, EveryLongPassShowsItsPercentageAndErasesIt) {
  if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here";
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "large files through every pass: too slow under TSan";
  for (const PassCase& c : PASSES) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.pass) + ", threads " + threads);
      const std::vector<std::string> env = {"ZULPROGRESSMS=0", std::string("ZULTHREADS=") + threads};
      TempDir d;
      set_up(d, c.setup);
      const std::string printed = d.file("printed");
      TerminalRun run;
      ASSERT_TRUE(start_on_terminal(where(d, c), c.args, run, c.stdout_to_file ? printed : "", env));
      std::string seen;
      read_terminal_until(run.master, seen, std::string(1, '\0'));  // to the end
      const int status = finish_terminal_run(run);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(percentage_follows(seen, c.before)) << testing::PrintToString(seen);
      EXPECT_EQ(rendered(seen), c.shown) << testing::PrintToString(seen);
      if (c.stdout_to_file) {
        EXPECT_EQ(text_of(printed), printed_by(d, c));
      }
    }
  }
}

TEST(ProgressCli, NoPassShowsItInFilesOrWithNotesOff) {
  if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here";
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "large files through every pass: too slow under TSan";
  for (const PassCase& c : PASSES) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.pass) + ", threads " + threads);
      const std::vector<std::string> env = {"ZULPROGRESSMS=0", std::string("ZULTHREADS=") + threads};
      {
        // Both streams in files: byte for byte what they always held.
        TempDir d;
        set_up(d, c.setup);
        const RunResult r = run_zul(where(d, c), c.args, "", env);
        EXPECT_EQ(r.exit_code, 0);
        if (c.stdout_to_file) {
          EXPECT_EQ(r.out, printed_by(d, c));
          EXPECT_EQ(r.err, c.args[1] == "-" ? c.shown : "");
        } else {
          EXPECT_EQ(r.out, c.shown);
          EXPECT_EQ(r.err, "");
        }
      }
      {
        // Notes off (N): nothing on the terminal but the messages.
        TempDir d;
        set_up(d, c.setup);
        std::vector<std::string> args = c.args;
        args[0] += "n";
        TerminalRun run;
        ASSERT_TRUE(start_on_terminal(where(d, c), args, run, c.stdout_to_file ? d.file("printed") : "", env));
        std::string seen;
        read_terminal_until(run.master, seen, std::string(1, '\0'));
        finish_terminal_run(run);
        EXPECT_EQ(seen.find('%'), std::string::npos) << testing::PrintToString(seen);
        EXPECT_EQ(seen.find('\b'), std::string::npos) << testing::PrintToString(seen);
      }
    }
  }
}

// P's entries on the terminal itself: a percentage would land among their bytes, so none shows.
TEST(ProgressCli, PrintToTheTerminalShowsNone) {
  if (!have_terminals()) GTEST_SKIP() << "no pseudo-terminals here";
  TempDir d;
  const Bytes text = text_like(1u << 20, 9);  // four blocks of the archive's reading; no '%', no '\b'
  write_file(d.file("small.txt"), text);
  ASSERT_EQ(run_zul(d.path, {"as", "t", "small.txt"}).exit_code, 0);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    TerminalRun run;
    ASSERT_TRUE(start_on_terminal(d.path, {"p", "t"}, run, "",
                                  {"ZULPROGRESSMS=0", std::string("ZULTHREADS=") + threads}));
    std::string seen;
    read_terminal_until(run.master, seen, std::string(1, '\0'));
    const int status = finish_terminal_run(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen.find('%'), std::string::npos);
    EXPECT_EQ(seen.find('\b'), std::string::npos);
    EXPECT_GT(seen.size(), text.size());  // the entry came through (line ends as "\r\n")
  }
}

}  // namespace

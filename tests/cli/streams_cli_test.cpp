// What goes where: command P keeps standard output for the entries' bytes, and notes reach a
// terminal as they are printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_util.h"

namespace {

TEST(StreamsCli, PrintSendsEveryMessageToTheErrorStream) {
  TempDir d;
  EntrySpec bad = text_entry("B.TXT", "two\n");
  bad.crc = crc_of(bad.body) ^ 0x0101;
  Bytes a = hex("55 55 55");  // bytes before the first entry: the header reader skips them
  Bytes rest = archive_bytes({text_entry("A.TXT", "one\n"), bad});
  a.insert(a.end(), rest.begin(), rest.end());
  write_file(d.file("T.ZUL"), a);
  RunResult r = run_zul(d.path, {"p", "t", "a.txt", "b.txt", "none"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "one\n\ftwo\n\f");
  EXPECT_EQ(r.err,
            "An entry in T.ZUL has a bad header.  3 bytes skipped.\n"
            "WARNING: File B.TXT fails CRC check\n"
            "File not found: NONE\n");

  // The stop at an entry of a newer method, too.
  EntrySpec newer = text_entry("NEW.TXT", "?");
  newer.method = 9;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.TXT", "one\n"), newer}));
  r = run_zul(d.path, {"p", "t"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "one\n\f");
  EXPECT_EQ(r.err,
            "I don't know how to handle file NEW.TXT in archive T.ZUL\n"
            "I think you need a newer version of ZUL.\n");
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
}

// Reads the terminal's output until `want` has come (true), or until zul has ended or sent
// nothing for a long while (false). The wait only bounds a test that has already failed.
bool read_until(int master, std::string& seen, const std::string& want) {
  constexpr int HANG_MS = 30000;
  while (seen.find(want) == std::string::npos) {
    pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, HANG_MS) <= 0) return false;
    char buf[512];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: every descriptor of the terminal's other side is closed
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Convert prints "Converting file: A.TXT          reading, " and then reads the entry's body.
// The archive is a FIFO, so that zul waits for the body while the test watches the terminal:
// the note must be there before the body is sent.
TEST(StreamsCli, NotesReachATerminalAsTheyArePrinted) {
  TempDir d;
  const std::string archive = d.file("T.ZUL");
  ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0);
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ::chdir(d.path.c_str()) != 0) ::_exit(120);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::unsetenv("ZULTEMP");
    ::execl(ZUL_BINARY, ZUL_BINARY, "c", "t", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  ASSERT_GT(pid, 0);
  // Returns once zul has opened the archive for reading.
  int fifo = ::open(archive.c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const Bytes whole = archive_bytes({text_entry("A.TXT", "some text")});
  const size_t header = 2 + 27;
  ASSERT_EQ(::write(fifo, whole.data(), header), static_cast<ssize_t>(header));

  std::string seen;
  const bool shown = read_until(master, seen, "reading, ");
  EXPECT_TRUE(shown) << "the note stayed in zul's buffer; seen: " << seen;
  EXPECT_EQ(seen, "Converting file: A.TXT          reading, ");

  ASSERT_EQ(::write(fifo, whole.data() + header, whole.size() - header),
            static_cast<ssize_t>(whole.size() - header));
  ::close(fifo);
  read_until(master, seen, "done.\r\n");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The terminal shows "\n" as "\r\n".
  EXPECT_EQ(seen, "Converting file: A.TXT          reading,  analyzing, storing, done.\r\n");
  EXPECT_EQ(entries_of(read_file(archive)).size(), 1u);
}

}  // namespace

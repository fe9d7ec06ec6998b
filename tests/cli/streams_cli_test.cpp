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

// Convert prints "Converting file: A.TXT          reading, " and then reads the entry's body.
// The archive is a FIFO, so that zul waits for the body while the test watches the terminal:
// the note must be there before the body is sent.
TEST(StreamsCli, NotesReachATerminalAsTheyArePrinted) {
  TempDir d;
  const std::string archive = d.file("T.ZUL");
  ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0);
  TerminalRun run;
  if (!start_on_terminal(d.path, {"c", "t"}, run)) GTEST_SKIP() << "no pseudo-terminals here";
  const int master = run.master;
  // Returns once zul has opened the archive for reading.
  int fifo = ::open(archive.c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const Bytes whole = archive_bytes({text_entry("A.TXT", "some text")});
  const size_t header = 2 + 27;
  ASSERT_EQ(::write(fifo, whole.data(), header), static_cast<ssize_t>(header));

  std::string seen;
  const bool shown = read_terminal_until(master, seen, "reading, ");
  EXPECT_TRUE(shown) << "the note stayed in zul's buffer; seen: " << seen;
  EXPECT_EQ(seen, "Converting file: A.TXT          reading, ");

  ASSERT_EQ(::write(fifo, whole.data() + header, whole.size() - header),
            static_cast<ssize_t>(whole.size() - header));
  ::close(fifo);
  read_terminal_until(master, seen, "done.\r\n");
  const int status = finish_terminal_run(run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The terminal shows "\n" as "\r\n".
  EXPECT_EQ(seen, "Converting file: A.TXT          reading,  analyzing, storing, done.\r\n");
  EXPECT_EQ(entries_of(read_file(archive)).size(), 1u);
}

// `zul x arc > log` at a terminal: the overwrite question is shown on the terminal (the
// error stream) and answered there; standard output, a file, gets the rest of the run's
// messages. With both streams on the terminal, or neither, the question stays on standard
// output (StreamsCli.QuestionWhereNoTerminalIs).
TEST(StreamsCli, QuestionGoesWhereThePersonSeesIt) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.TXT", "new\n")}));
  write_file(d.file("A.TXT"), "old\n");
  for (const char* answer : {"y\n", "n\n"}) {
    SCOPED_TRACE(answer);
    TerminalRun run;
    if (!start_on_terminal(d.path, {"x", "t"}, run, d.file("log")))
      GTEST_SKIP() << "no pseudo-terminals here";
    std::string seen;
    EXPECT_TRUE(read_terminal_until(run.master, seen, "Overwrite it (y/n)? ")) << seen;
    EXPECT_EQ(seen, "WARNING: File A.TXT already exists!  Overwrite it (y/n)? ");
    ASSERT_EQ(::write(run.master, answer, 2), 2);
    const int status = finish_terminal_run(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const bool yes = answer[0] == 'y';
    EXPECT_EQ(text_of(d.file("log")),
              yes ? "Extracting file: A.TXT\n" : "Extracting file: A.TXT\nA.TXT not extracted.\n");
    EXPECT_EQ(text_of(d.file("A.TXT")), yes ? "new\n" : "old\n");
    write_file(d.file("A.TXT"), "old\n");
  }
  ::unlink(d.file("log").c_str());
}

TEST(StreamsCli, QuestionWhereNoTerminalIs) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.TXT", "new\n")}));
  write_file(d.file("A.TXT"), "old\n");
  RunResult r = run_zul(d.path, {"x", "t"}, "y\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Extracting file: A.TXT\nWARNING: File A.TXT already exists!  Overwrite it (y/n)? ");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(text_of(d.file("A.TXT")), "new\n");
}

}  // namespace

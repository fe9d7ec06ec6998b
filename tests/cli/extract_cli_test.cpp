// Extract and print of stored entries as users meet them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_util.h"

namespace {

// Entries stamped 2003-04-05 06:07:08, the stamp extraction must restore.
EntrySpec stamped_entry(const char* name, const std::string& text) {
  // The seconds value is even because a DOS time counts seconds in steps of two; an odd one would
  // not come back unchanged.
  return text_entry(name, text, dos_date(2003, 4, 5), dos_time(6, 7, 8));
}

TEST(ExtractCli, ExtractsEveryEntryWithItsStamp) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({stamped_entry("A.C", "alpha\n"), stamped_entry("B.C", "")}));
  RunResult r = run_zul(d.path, {"x", "t"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Extracting file: A.C\nExtracting file: B.C\n");
  EXPECT_EQ(text_of(d.file("A.C")), "alpha\n");
  EXPECT_EQ(text_of(d.file("B.C")), "");
  struct stat st;
  ASSERT_EQ(::stat(d.file("A.C").c_str(), &st), 0);
  struct tm t = {};
  // A DOS stamp carries no time zone, so the file time is checked as local time. The additions
  // below undo struct tm counting years from 1900 and months from 0.
  localtime_r(&st.st_mtime, &t);
  EXPECT_EQ(t.tm_year + 1900, 2003);
  EXPECT_EQ(t.tm_mon + 1, 4);
  EXPECT_EQ(t.tm_mday, 5);
  EXPECT_EQ(t.tm_hour, 6);
  EXPECT_EQ(t.tm_min, 7);
  EXPECT_EQ(t.tm_sec, 8);
}

TEST(ExtractCli, FirstMatchingPatternMarksItself) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({stamped_entry("A.C", "a"), stamped_entry("B.C", "b")}));
  RunResult r = run_zul(d.path, {"e", "t", "*.c", "a.c"});
  EXPECT_EQ(r.out, "Extracting file: A.C\nExtracting file: B.C\nFile not found: A.C\n");
}

// The count covers every prompt printed, including one that meets the end of the input.
struct AnswerCase {
  const char* input;
  bool overwritten;
  int questions;
};

// Only the first character of a line decides, in either case. For "\nmaybe\n y\nY\n" the empty
// line, the m and the leading space each bring the question again, so Y answers the fourth. End of
// input counts as no: "\n\n" is refused at the third question.
TEST(ExtractCli, OverwriteQuestionAnswers) {
  const AnswerCase cases[] = {
      {"yes\n", true, 1},     {"y\n", true, 1},       {"Yes please\n", true, 1},
      {"n\n", false, 1},      {"No\n", false, 1},     {"\nmaybe\n y\nY\n", true, 4},
      {"", false, 1},         {"\n\n", false, 3},
  };
  for (const AnswerCase& c : cases) {
    TempDir d;
    write_file(d.file("T.ZUL"), archive_bytes({stamped_entry("A.C", "new")}));
    write_file(d.file("a.c"), "old");
    RunResult r = run_zul(d.path, {"x", "t"}, c.input);
    // The warning has no newline, so the first question follows on the same line, and so does each
    // repeat.
    std::string want = "Extracting file: A.C\nWARNING: File A.C already exists!";
    for (int i = 0; i < c.questions; ++i) want += "  Overwrite it (y/n)? ";
    if (!c.overwritten) want += "A.C not extracted.\n";
    EXPECT_EQ(r.out, want) << c.input;
    // The existing file is the one written (its host name is kept).
    EXPECT_EQ(text_of(d.file("a.c")), c.overwritten ? "new" : "old") << c.input;
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "a.c"}));
  }
}

TEST(ExtractCli, WarningsOffOverwritesSilently) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({stamped_entry("A.C", "new")}));
  write_file(d.file("A.C"), "old");
  // W drops the warning and its question, N the progress lines; together they leave standard
  // output empty.
  RunResult r = run_zul(d.path, {"xwn", "t"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(text_of(d.file("A.C")), "new");
}

TEST(ExtractCli, HostileNamesAreNotCreated) {
  TempDir d;
  ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
  // The run happens one level down, so that a file escaping through ../ would land in d.path and
  // show in its listing.
  std::string sub = d.file("sub");
  write_file(d.file("sub/T.ZUL"),
             archive_bytes({stamped_entry("../EVIL.C", "x"), stamped_entry("\\ETC.C", "x"),
                            stamped_entry("C:X.C", "x"), stamped_entry("", "x"), stamped_entry("..", "x"),
                            stamped_entry(".", "x"), stamped_entry("/ABS.C", "x"),
                            stamped_entry("OK.C", "fine")}));
  RunResult r = run_zul(sub, {"x", "t"});
  EXPECT_EQ(r.exit_code, 2);
  // The entry with an empty name is covered only by the listings below.
  for (const char* n : {"../EVIL.C", "\\ETC.C", "C:X.C", "..", ".", "/ABS.C"})
    EXPECT_NE(r.out.find(std::string("Cannot create ") + n + "\n"), std::string::npos) << n;
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"sub"});
  EXPECT_EQ(list_dir(sub), (std::vector<std::string>{"OK.C", "T.ZUL"}));
  EXPECT_EQ(text_of(d.file("sub/OK.C")), "fine");
}

TEST(ExtractCli, BadChecksumWarnsAndKeepsTheFile) {
  TempDir d;
  EntrySpec e = stamped_entry("A.C", "data");
  // A wrong checksum is found only once the data is written, so the file stays and the user is
  // warned.
  e.crc = 0x1234;
  write_file(d.file("T.ZUL"), archive_bytes({e}));
  RunResult r = run_zul(d.path, {"x", "t"});
  EXPECT_EQ(r.out, "Extracting file: A.C\nWARNING: File A.C fails CRC check\n");
  EXPECT_EQ(text_of(d.file("A.C")), "data");
}

TEST(ExtractCli, PrintWritesBytesUnchangedThenFormFeed) {
  TempDir d;
  EntrySpec bad = stamped_entry("B.C", "two\n");
  bad.crc = 1;
  write_file(d.file("T.ZUL"), archive_bytes({stamped_entry("A.C", "one\r\nline\n"), bad}));
  RunResult r = run_zul(d.path, {"p", "t"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "one\r\nline\n\ftwo\n\f");
  // The warning goes to standard error here because standard output carries the file contents. The
  // form feed follows the failing entry too.
  EXPECT_EQ(r.err, "WARNING: File B.C fails CRC check\n");
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
}

// With no entries no pattern can be marked, so both are reported, upper-cased and in command line
// order.
TEST(ExtractCli, EndMarkerOnlyReportsEveryPattern) {
  TempDir d;
  write_file(d.file("T.ZUL"), end_marker());
  RunResult r = run_zul(d.path, {"x", "t", "a.c", "b.*"});
  EXPECT_EQ(r.out, "File not found: A.C\nFile not found: B.*\n");
}

}  // namespace

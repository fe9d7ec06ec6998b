// The command line: usage screen, every argument a word, option letters and their fatal
// messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "support/test_util.h"

namespace {

// Runs zul as a separate process for each command line and compares its exit code and output with
// fixed text. Each test starts from its own TempDir, so an archive exists only where the test
// writes one first. The exit codes tell the outcomes apart: 1 for the usage screen, 130 for too
// many words, 255 for an ABORT message on stderr.
TEST(DriverCli, UsageScreenWithFewerThanTwoWords) {
  TempDir d;
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"l"}}) {
    RunResult r = run_zul(d.path, args);
    EXPECT_EQ(r.exit_code, 1);
    // Whatever stands above the first blank line is left out of the comparison; adding 2 steps
    // over both newlines to the usage text.
    size_t blank = r.out.find("\n\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(r.out.substr(blank + 2),
              "Usage: ZUL {amufdxerplvtc}[bswn] <archive> [<filename> . . .]\n"
              "Where:   a   = add files to archive\n"
              "         m   = move files to archive\n"
              "         u   = update files in archive\n"
              "         f   = freshen files in archive\n"
              "         d   = delete files from archive\n"
              "         x,e = extract files from archive\n"
              "         r   = run files from archive\n"
              "         p   = copy files from archive to stdout\n"
              "         l   = list files in archive\n"
              "         v   = verbose listing of files in archive\n"
              "         t   = test archive integrity\n"
              "         c   = convert entry to new packing method\n"
              "         b   = retain backup copy of archive\n"
              "         s   = suppress compression (store only)\n"
              "         w   = suppress warning messages\n"
              "         n   = suppress notes and comments\n");
  }
}

// Every argument is a word: a shell's glob of 40 files is added whole, and 41 patterns are
// each looked for (the last, which matches nothing, still reported as not found).
TEST(DriverCli, EveryArgumentIsAWord) {
  TempDir d;
  std::vector<std::string> add = {"a", "many"};
  std::vector<std::string> list = {"l", "many"};
  for (int k = 0; k < 40; ++k) {
    char name[16];  // "f39.txt"
    std::snprintf(name, sizeof name, "f%d.txt", k);
    write_file(d.file(name), name);
    add.push_back(name);
    list.push_back(name);
  }
  list.push_back("nope.txt");
  RunResult r = run_zul(d.path, add, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(entries_of(read_file(d.file("MANY.ZUL"))).size(), 40u);
  r = run_zul(d.path, list);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "");
  for (int k = 0; k < 40; ++k) {
    char name[16];  // "F39.TXT " as the listing shows it
    std::snprintf(name, sizeof name, "F%d.TXT ", k);
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
  }
  EXPECT_NE(r.out.find("File not found: NOPE.TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("File not found: F"), std::string::npos) << r.out;
  // Test ignores its patterns, however many.
  std::vector<std::string> test = {"t", "many"};
  test.insert(test.end(), add.begin() + 2, add.end());
  r = run_zul(d.path, test);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 19), "No errors detected\n");
}

struct FatalCase {
  std::vector<std::string> args;
  const char* err;
};

TEST(DriverCli, CommandWordErrors) {
  TempDir d;
  const FatalCase cases[] = {
      {{"aa", "x"}, "\nABORT:- Cannot mix A and A\n"},
      {{"ax", "x"}, "\nABORT:- Cannot mix A and X\n"},
      {{"q", "x"}, "\nABORT:- Q is an unknown command\n"},
      {{"b", "x"}, "\nABORT:- I have nothing to do!\n"},
      {{"-/nw", "x"}, "\nABORT:- I have nothing to do!\n"},
      {{"d", "x.$$$", "a"}, "\nABORT:- Invalid archive name: X.$$$\n"},
      {{"ab", "x.bak"}, "\nABORT:- Invalid archive name: X.BAK\n"},
  };
  for (const FatalCase& c : cases) {
    RunResult r = run_zul(d.path, c.args);
    EXPECT_EQ(r.exit_code, 255) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  EXPECT_TRUE(list_dir(d.path).empty());
}

TEST(DriverCli, OptionLettersMayStandAnywhere) {
  TempDir d;
  write_file(d.file("T.ZUL"), end_marker());
  // An option letter may be repeated, as in "lbbb", while a repeated command letter such as "aa"
  // is fatal.
  for (const char* word : {"-l", "/l", "lb", "bl", "lbbb", "nwl", "L"})
    EXPECT_EQ(run_zul(d.path, {word, "t"}).exit_code, 0) << word;
  // Reading a backup or a half-written archive is normal for the read-only commands.
  write_file(d.file("T.BAK"), end_marker());
  // The same suffix is refused for "ab" in CommandWordErrors.
  EXPECT_EQ(run_zul(d.path, {"l", "t.bak"}).exit_code, 0);
}

}  // namespace

namespace {
// The helper behind every permission test: zul runs without root's rights, so a file only
// root may read stays unread.
TEST(UnprivilegedRun, PermissionsApplyToZul) {
  TempDir d;
  // The directory has to be open to the unprivileged process, so that the file's own mode 0600 is
  // what stops the read.
  open_to_all(d.path);
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "a")}));
  ::chmod(d.file("T.ZUL").c_str(), 0600);
  RunResult r = run_zul_unprivileged(d.path, {"l", "t"});
  EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
  EXPECT_EQ(r.err, "\nABORT:- Cannot read archive: T.ZUL\n");
}
}  // namespace

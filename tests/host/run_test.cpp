// Running commands through COMSPEC: quoting, the work file by its path, results.
#include "host/run.h"

#include <sys/stat.h>

#include <cerrno>

#include "host_fixture.h"

namespace {

TEST(QuoteWord, NothingStaysSpecial) {
  EXPECT_EQ(quote_word("abc"), "'abc'");
  EXPECT_EQ(quote_word("$ZULTEMP"), "'$ZULTEMP'");
  // A single quote cannot stand inside single quotes: the quoted part is closed, an escaped quote
  // added, and a new part opened.
  EXPECT_EQ(quote_word("it's"), "'it'\\''s'");
  // Without the quotes the shell would drop an empty word altogether.
  EXPECT_EQ(quote_word(""), "''");
}

struct Run : InTempDir {
  // A batch file: interpreter commands, run as a script of /bin/sh (made executable, as run
  // creates its work file).
  void batch(const std::string& text) {
    write_file("$ZULTEMP.BAT", text);
    ::chmod("$ZULTEMP.BAT", 0700);
  }
};

TEST_F(Run, CommandStringQuotesEveryWordAndNamesTheWorkFileByItsPath) {
  EXPECT_EQ(interpreter_command("BASICA $ZULTEMP"), "'BASICA' '$ZULTEMP'");
  EXPECT_EQ(interpreter_command("$ZULTEMP"), "'$ZULTEMP'");  // no work file named
  EXPECT_EQ(interpreter_command("  A   B  "), "'A' 'B'");

  // The program given is the program run, whatever else stands in the directory, and no
  // file's mode is changed.
  write_file("$zultemp.com", "");
  ::chmod("$zultemp.com", 0600);
  write_file("$ZULTEMP.EXE", "");
  ::chmod("$ZULTEMP.EXE", 0644);
  EXPECT_EQ(interpreter_command("$ZULTEMP", "$ZULTEMP.BAT"), "'./$ZULTEMP.BAT'");
  EXPECT_EQ(interpreter_command("$zultemp X", "$ZULTEMP.EXE"), "'./$ZULTEMP.EXE' 'X'");
  EXPECT_EQ(interpreter_command("$ZULTEMP", "/w/$ZULTEMP.COM"), "'/w/$ZULTEMP.COM'");
  EXPECT_EQ(interpreter_command("BASICA $ZULTEMP", "$ZULTEMP.BAS"), "'BASICA' '$ZULTEMP'");
  struct stat st;
  ASSERT_EQ(::stat("$zultemp.com", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat("$ZULTEMP.EXE", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A `$ZULTEMP.COM` beside the batch file is never what runs.
TEST_F(Run, OnlyTheProgramGivenRuns) {
  set_env("COMSPEC", "/bin/sh");
  batch("echo bat >> log\n");
  write_file("$ZULTEMP.COM", "echo com >> log\n");
  ::chmod("$ZULTEMP.COM", 0755);
  EXPECT_EQ(run_command("$ZULTEMP", "$ZULTEMP.BAT"), 0);
  EXPECT_EQ(text_of("log"), "bat\n");
}

TEST_F(Run, BatchFileRunsWithTheCallersEnvironment) {
  set_env("COMSPEC", "/bin/sh");
  set_env("ZULTEST_VAR", "hello");
  batch("printf '%s' \"$ZULTEST_VAR\" > marker\nexit 3\n");
  EXPECT_EQ(run_command("$ZULTEMP", "$ZULTEMP.BAT"), 0);  // the exit status is not used
  EXPECT_EQ(text_of("marker"), "hello");
}

TEST_F(Run, WordsReachTheProgramLiterally) {
  set_env("COMSPEC", "/bin/sh");
  batch("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args\n");
  EXPECT_EQ(run_command("$ZULTEMP $HOME it's `x` ;", "$ZULTEMP.BAT"), 0);
  EXPECT_EQ(text_of("args"), "$HOME\nit's\n`x`\n;\n");
}

TEST_F(Run, InterpreterGetsDashCAndOneString) {
  write_file("recorder", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > argv\n");
  ::chmod("recorder", 0700);
  set_env("COMSPEC", (dir.path + "/recorder").c_str());
  EXPECT_EQ(run_command("BASICA $ZULTEMP"), 0);
  EXPECT_EQ(text_of("argv"), "-c\n'BASICA' '$ZULTEMP'\n");
}

TEST_F(Run, NothingRunsWithoutComspecOrWhenTooLong) {
  batch("echo ran > marker\n");
  set_env("COMSPEC", nullptr);
  EXPECT_EQ(run_command("$ZULTEMP", "$ZULTEMP.BAT"), -1);
  set_env("COMSPEC", "");
  EXPECT_EQ(run_command("$ZULTEMP", "$ZULTEMP.BAT"), -1);
  EXPECT_FALSE(path_exists("marker"));

  set_env("COMSPEC", "/bin/sh");
  std::string longest = "$ZULTEMP " + std::string(MAX_COMMAND_LENGTH - 9, 'x');
  ASSERT_EQ(longest.size(), 123u);
  EXPECT_EQ(run_command(longest + "x", "$ZULTEMP.BAT"), -1);
  EXPECT_FALSE(path_exists("marker"));
  EXPECT_EQ(run_command(longest, "$ZULTEMP.BAT"), 0);
  EXPECT_TRUE(path_exists("marker"));
}

TEST_F(Run, AnInterpreterThatCannotStartGivesItsErrorNumber) {
  set_env("COMSPEC", "/nonexistent/sh");
  // A failed start gives the positive error number, unlike the -1 for a command that was never
  // tried.
  EXPECT_EQ(run_command("X"), ENOENT);
  write_file("notexec", "");
  ::chmod("notexec", 0600);
  set_env("COMSPEC", (dir.path + "/notexec").c_str());
  // Mode 0600 has no execute bit at all, which stops even root from running the file.
  EXPECT_EQ(run_command("X"), EACCES);
}

}  // namespace

// Exit codes that scripts can trust: 2 when something asked of the command failed, whatever
// options W and N silence; 0 only when everything was done; a failed write to standard
// output ends the run like any failed write; --help and --version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/test_util.h"

namespace {

const std::vector<std::string> SHELL = {"COMSPEC=/bin/sh"};

EntrySpec damaged(const char* name, const std::string& text) {
  EntrySpec e = text_entry(name, text);
  e.crc = crc_of(Bytes(text.begin(), text.end())) ^ 0x0101;
  return e;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::vector<EntrySpec> entries;  // T.ZUL; a file a.c lies beside it
  int want;
  const char* out;  // exact standard output, or null
  std::vector<std::string> env = SHELL;
};

TEST(ExitStatus, FailedWorkIsCode2EvenWhenSilenced) {
  const EntrySpec good = text_entry("A.TXT", "text");
  const EntrySpec bad = damaged("B.TXT", "data");
  const EntrySpec program = text_entry("A.BAT", "echo ran >> ran\n");
  const EntrySpec bad_program = damaged("B.BAT", "echo ran >> ran\n");
  const EntrySpec readme = text_entry("READ.ME", "words\n");
  const EntrySpec outside = text_entry("../EVIL.C", "x");
  const Case cases[] = {
      // An entry failing its checksum.
      {"test", {"t", "t"}, {bad}, 2, "WARNING: File B.TXT fails CRC check\n1 errors detected\n"},
      {"test, W", {"tw", "t"}, {bad}, 2, "1 errors detected\n"},
      {"extract X", {"xwn", "t"}, {bad}, 2, ""},
      {"extract E", {"ewn", "t"}, {bad}, 2, ""},
      {"print", {"pwn", "t"}, {bad}, 2, "data\f"},
      {"convert", {"cwn", "t"}, {bad}, 2, ""},
      {"run", {"rwn", "t"}, {bad_program}, 2, ""},
      // An entry that could not be created or run.
      {"extract outside", {"xwn", "t"}, {outside}, 2, ""},
      {"run without interpreter", {"rwn", "t"}, {program}, 2, "", {"COMSPEC"}},
      {"run a text", {"rwn", "t"}, {readme}, 2, ""},
      // A pattern that found nothing, reported or not.
      {"list", {"ln", "t", "none"}, {good}, 2, nullptr},
      {"extract", {"xwn", "t", "none"}, {good}, 2, ""},
      {"print", {"pwn", "t", "none"}, {good}, 2, ""},
      {"delete", {"dwn", "t", "none"}, {good}, 2, ""},
      {"convert", {"cwn", "t", "none"}, {good}, 2, ""},
      {"run", {"rwn", "t", "none"}, {program}, 2, ""},
      {"add", {"awn", "t", "*.xyz", "a.c"}, {good}, 2, ""},
      // Everything asked was done.
      {"test sound", {"tw", "t"}, {good}, 0, "File A.TXT is okay\nNo errors detected\n"},
      {"list sound", {"ln", "t", "a.txt"}, {good}, 0, nullptr},
      {"extract sound", {"xwn", "t"}, {good}, 0, ""},
      {"print sound", {"pwn", "t", "a.txt"}, {good}, 0, "text\f"},
      {"convert sound", {"cwn", "t"}, {good}, 0, ""},
      {"run sound", {"rwn", "t"}, {program}, 0, ""},
      {"delete sound", {"dwn", "t", "a.txt"}, {good}, 0, ""},
      {"add sound", {"awn", "t", "a.c"}, {good}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.args[0]);
    TempDir d;
    write_file(d.file("T.ZUL"), archive_bytes(c.entries));
    write_file(d.file("a.c"), "alpha");
    RunResult r = run_zul(d.path, c.args, "", c.env);
    EXPECT_EQ(r.exit_code, c.want);
    if (c.out) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, "");
  }
}

// Files that add cannot read, and a moved file that cannot be deleted afterwards.
// Bytes passed over before an entry's header are damage the user was told of: every command
// that read past them exits 2, with W as well, having done the rest of its work.
TEST(ExitStatus, BadHeaderSkippedIsCode2InEveryCommand) {
  const Bytes good = archive_bytes({text_entry("A.BAT", "echo ran >> ran\n"), text_entry("B.C", "b")});
  Bytes damaged_archive = hex("00 01 02");
  damaged_archive.insert(damaged_archive.end(), good.begin(), good.end());
  const char* commands[] = {"l", "v", "x", "e", "p", "c", "d", "r", "t", "a", "u", "f", "m"};
  for (const char* command : commands) {
    for (const char* options : {"", "w"}) {
      const std::string word = std::string(command) + options;
      SCOPED_TRACE(word);
      TempDir d;
      write_file(d.file("T.ZUL"), damaged_archive);
      if (std::strchr("amuf", command[0])) {
        write_file(d.file("b.c"), "new b");
        set_mtime(d.file("b.c"), 2030, 1, 1, 0, 0, 0);
      }
      const bool names_file = std::strchr("dramuf", command[0]) != nullptr;
      std::vector<std::string> args = {word, "t"};
      if (names_file) args.push_back(command[0] == 'r' ? "a.bat" : "b.c");
      RunResult r = run_zul(d.path, args, "", SHELL);
      EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
      // Test reports damage in its own words and counts it.
      const std::string told = command[0] == 't'
                                   ? "T.ZUL is not an archive or is out of sync\n"
                                   : "An entry in T.ZUL has a bad header.  3 bytes skipped.\n";
      const std::string& shown = command[0] == 'p' ? r.err : r.out;
      if (options[0] != 'w') {
        EXPECT_NE(shown.find(told), std::string::npos) << shown;
      } else if (command[0] != 't') {
        EXPECT_EQ(shown.find("bad header"), std::string::npos) << shown;
      }
      // The rest was done: the entries were extracted, or run.
      if (command[0] == 'x' || command[0] == 'e') {
        EXPECT_EQ(text_of(d.file("B.C")), "b");
      }
      if (command[0] == 'r') {
        EXPECT_EQ(text_of(d.file("ran")), "ran\n");
      }
    }
  }
}

TEST(ExitStatus, FilesNotAddedOrNotMovedAreCode2) {
  TempDir d;
  open_to_all(d.path);
  write_file(d.file("a.c"), "alpha");
  write_file(d.file("b.c"), "secret");
  ::chmod(d.file("b.c").c_str(), 0);
  ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
  write_file(d.file("sub/m.c"), "moved?");
  ::chmod(d.file("sub").c_str(), 0555);  // nobody may delete m.c

  RunResult r = run_zul_unprivileged(d.path, {"an", "t", "a.c"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = run_zul_unprivileged(d.path, {"an", "t", "a.c", "b.c"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "Cannot read file: b.c\n");
  r = run_zul_unprivileged(d.path, {"anw", "t", "b.c"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "");

  r = run_zul_unprivileged(d.path, {"mn", "t", "sub/m.c"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "Cannot unsave SUB/m.c\n");
  // The file is in the archive and still on disk: copied, not moved.
  std::vector<std::string> names;
  for (const ArchiveEntry& e : entries_of(read_file(d.file("T.ZUL")))) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.C", "M.C"}));
  EXPECT_TRUE(path_exists(d.file("sub/m.c")));
  ::chmod(d.file("sub").c_str(), 0755);
}

// Runs zul in `dir` with standard output on `device`; the result's `out` stays empty.
RunResult run_zul_writing_to(const std::string& device, const std::string& dir,
                             const std::vector<std::string>& args) {
  TempDir io;
  const std::string err_path = io.file("stderr");
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(device.c_str(), O_WRONLY);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(out, 1);
    ::dup2(err, 2);
    exec_zul(args);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = text_of(err_path);
  return r;
}

TEST(ExitStatus, StandardOutputOnAFullDiskIsAFailedWrite) {
  if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.TXT", "text")}));
  const std::vector<std::string> writers[] = {
      {"l", "t"}, {"v", "t"}, {"t", "t"}, {"p", "t"}, {"x", "t"}, {"--help"}, {"--version"},
  };
  for (const auto& args : writers) {
    RunResult r = run_zul_writing_to("/dev/full", d.path, args);
    EXPECT_EQ(r.exit_code, 255) << args[0];
    EXPECT_EQ(r.err, "\nABORT:- Write fail (disk full?)\n") << args[0];
  }
  // A run that writes nothing to standard output has nothing to fail.
  RunResult r = run_zul_writing_to("/dev/full", d.path, {"xwn", "t"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ExitStatus, HelpAndVersion) {
  TempDir d;
  RunResult usage = run_zul(d.path, {});
  ASSERT_EQ(usage.exit_code, 1);
  RunResult help = run_zul(d.path, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, usage.out);
  EXPECT_EQ(help.err, "");
  RunResult version = run_zul(d.path, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("zul ") + ZUL_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  // Any other spelling is a command word as before.
  RunResult other = run_zul(d.path, {"--HELP", "t"});
  EXPECT_EQ(other.exit_code, 255);
  EXPECT_EQ(other.err, "\nABORT:- H is an unknown command\n");
  EXPECT_TRUE(list_dir(d.path).empty());
}

}  // namespace

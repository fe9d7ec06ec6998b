// The archive name "-": an archive read from a pipe by the commands that only read it, a new
// archive written to standard output by add, and every other command refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

// `command` run by /bin/sh in `dir`, as a user types it: $ZUL is the built zul. Standard
// output and error are files, read back.
RunResult run_shell(const std::string& dir, const std::string& command,
                    const std::vector<std::string>& env = {}) {
  TempDir io;
  const std::string out_path = io.file("stdout"), err_path = io.file("stderr");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::setenv("ZUL", ZUL_BINARY, 1);
    ::unsetenv("ZULTEMP");
    for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
    exec_program("/bin/sh", {"-c", command});
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = text_of(out_path);
  r.err = text_of(err_path);
  return r;
}

// An archive of a large crunched file (read ahead in pieces by several threads) and small
// ones.
struct Sample {
  TempDir d;
  Sample() {
    write_file(d.file("big.txt"), text_like(3 << 20, 7));
    write_file(d.file("a.c"), "int main() { return 0; }\n");
    write_file(d.file("b.c"), "bee\n");
    const RunResult r = run_zul(d.path, {"a", "T.ZUL", "*.*"}, "", {"ZULTHREADS=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

// Each reading command gives from a pipe what it gives from the archive file: the same
// output, exit code and files, at one thread and at several.
TEST(PipesCli, ReadingCommandsTakeTheArchiveFromAPipe) {
  Sample s;
  for (const char* threads : {"ZULTHREADS=1", "ZULTHREADS=4"}) {
    for (const char* command : {"l", "v", "t", "p", "x", "e"}) {
      SCOPED_TRACE(std::string(command) + ", " + threads);
      TempDir out_file, out_pipe;
      const std::string arc = s.d.file("T.ZUL");
      RunResult file = run_shell(out_file.path, std::string("\"$ZUL\" ") + command + " " + arc, {threads});
      RunResult pipe = run_shell(out_pipe.path, std::string("cat ") + arc + " | \"$ZUL\" " + command + " -",
                                 {threads});
      EXPECT_EQ(pipe.exit_code, 0) << pipe.err;
      EXPECT_EQ(pipe.exit_code, file.exit_code);
      EXPECT_EQ(pipe.out, file.out);
      EXPECT_EQ(pipe.err, file.err);
      EXPECT_EQ(list_dir(out_pipe.path), list_dir(out_file.path));
      for (const std::string& name : list_dir(out_file.path))
        EXPECT_TRUE(read_file(out_pipe.file(name)) == read_file(out_file.file(name))) << name;
    }
  }
  // Damage is named by "-", and read as from the file.
  Bytes damaged = hex("00 01 02");
  const Bytes rest = archive_bytes({text_entry("A.C", "1")});
  damaged.insert(damaged.end(), rest.begin(), rest.end());
  write_file(s.d.file("D.ZUL"), damaged);
  RunResult r = run_shell(s.d.path, "\"$ZUL\" p - < D.ZUL");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "1\f");
  EXPECT_EQ(r.err, "An entry in - has a bad header.  3 bytes skipped.\n");
  r = run_shell(s.d.path, "echo not an archive | \"$ZUL\" l -");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- - is not an archive\n");
}

// `zul a - files` writes the new archive to standard output, byte for byte the archive `zul
// a` makes of them, and every message to the error stream; nothing is left in the directory.
TEST(PipesCli, AddWritesANewArchiveToStandardOutput) {
  Sample s;
  const Bytes made = read_file(s.d.file("T.ZUL"));
  ::unlink(s.d.file("T.ZUL").c_str());
  for (const char* threads : {"ZULTHREADS=1", "ZULTHREADS=4"}) {
    SCOPED_TRACE(threads);
    RunResult r = run_shell(s.d.path, "\"$ZUL\" a - '*.*' | cat", {threads});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == made);
    EXPECT_EQ(r.err.rfind("Creating new archive: -\nAdding file:   A.C ", 0), 0u) << r.err;
    EXPECT_EQ(list_dir(s.d.path), (std::vector<std::string>{"a.c", "b.c", "big.txt"}));
  }
  // A full disk behind standard output: the fatal write failure, and nothing left behind.
  RunResult r = run_shell(s.d.path, "\"$ZUL\" a - a.c > /dev/full");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err.substr(r.err.find("\nABORT:- ")), "\nABORT:- Write fail (disk full?)\n");
  EXPECT_EQ(list_dir(s.d.path), (std::vector<std::string>{"a.c", "b.c", "big.txt"}));
}

// The commands that replace an archive, and run, need it as a file.
TEST(PipesCli, OtherCommandsRefuseTheArchiveDash) {
  struct Case {
    const char* command;
    const char* err;
  } const cases[] = {
      {"\"$ZUL\" m - a.c", "\nABORT:- Cannot rewrite -: an archive on standard input cannot be replaced\n"},
      {"\"$ZUL\" u - a.c", "\nABORT:- Cannot rewrite -: an archive on standard input cannot be replaced\n"},
      {"\"$ZUL\" f - a.c < T.ZUL", "\nABORT:- Cannot rewrite -: an archive on standard input cannot be replaced\n"},
      {"\"$ZUL\" d - a.c < T.ZUL", "\nABORT:- Cannot rewrite -: an archive on standard input cannot be replaced\n"},
      {"\"$ZUL\" cb - < T.ZUL", "\nABORT:- Cannot rewrite -: an archive on standard input cannot be replaced\n"},
      {"\"$ZUL\" r - a.c < T.ZUL", "\nABORT:- Cannot run from -: R takes its archive from a file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir d;
    write_file(d.file("a.c"), "a");
    write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "a")}));
    RunResult r = run_shell(d.path, c.command);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "a.c"}));
  }
}

}  // namespace

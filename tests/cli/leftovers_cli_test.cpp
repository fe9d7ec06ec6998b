// What a stopped or killed zul leaves behind: nothing it had not finished, whether the stop
// comes from a reader that closed its pipe or from a signal in a directory whose path is as
// long as paths get; and what a killed extraction did leave, the next one removes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/test_util.h"

namespace {

// zul started in `dir` with ZULTEMP unset, standard input empty, its standard output on
// `out_fd` and its error stream into `err_path`; not waited for.
pid_t start_zul(const std::string& dir, const std::vector<std::string>& args, int out_fd,
                const std::string& err_path) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int in = ::open("/dev/null", O_RDONLY);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(120);
  ::dup2(in, 0);
  ::dup2(out_fd, 1);
  ::dup2(err, 2);
  ::signal(SIGPIPE, SIG_DFL);
  ::unsetenv("ZULTEMP");
  exec_zul(args);
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// `zul a T *.c | head -1`: the reader is gone before zul writes its first buffer of notes,
// which comes while the new archive is being written (3,000 notes are some 130 KiB, and a
// pipe's output is written in 4 KiB pieces).
TEST(LeftoversCli, AClosedPipeStopsARewriteLikeAnInterrupt) {
  TempDir d, io;
  const Bytes old = archive_bytes({text_entry("OLD.C", "old")});
  write_file(d.file("T.ZUL"), old);
  char name[32];
  for (int k = 0; k < 3000; ++k) {
    std::snprintf(name, sizeof name, "F%04d.C", k);
    write_file(d.file(name), "x");
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // no reader at all: the first write raises SIGPIPE
  pid_t pid = start_zul(d.path, {"a", "t", "*.c"}, pipe_fds[1], io.file("stderr"));
  ::close(pipe_fds[1]);
  const int status = wait_status(pid);
  EXPECT_TRUE(exited_with(status, 128 + SIGPIPE)) << status;
  EXPECT_FALSE(path_exists(d.file("T.$$$")));
  EXPECT_EQ(read_file(d.file("T.ZUL")), old);
  EXPECT_EQ(list_dir(d.path).size(), 3001u);  // the archive and the files, nothing more
}

}  // namespace

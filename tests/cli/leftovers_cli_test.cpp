// What a stopped or killed zul leaves behind: nothing it had not finished, whether the stop
// comes from a reader that closed its pipe or from a signal in a directory whose path is as
// long as paths get; and what a killed extraction did leave, the next one removes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// The names in a directory given by its descriptor (a path to it may be too long to use).
std::vector<std::string> names_in(int dir_fd) {
  std::vector<std::string> names;
  // A descriptor of its own: a duplicate would share the directory's read position.
  DIR* d = ::fdopendir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return names;
  while (struct dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A directory whose absolute path is `length` bytes long, made of components of up to 200
// bytes under `base`; its files are removed by the destructor through its descriptor, where
// their paths would be too long to name them.
struct DeepDirectory {
  std::string path;
  int fd = -1;
  DeepDirectory(const std::string& base, size_t length) : path(base) {
    while (path.size() < length) {
      const size_t left = length - path.size();  // a separator and a component at least
      // The last component takes what is left; one before it leaves room for a separator
      // and a byte.
      const size_t part = left <= 201 ? left - 1 : std::min<size_t>(200, left - 3);
      path += '/' + std::string(part, 'd');
      EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path.size();
    }
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~DeepDirectory() {
    for (const std::string& n : names_in(fd)) ::unlinkat(fd, n.c_str(), 0);
    ::close(fd);
  }
};

// The archive is a FIFO fed by the test: zul reads what it is given of a large entry and then
// waits for more, so the signal surely comes while the entry's temporary file is written.
// The directory's absolute path (4,090 bytes) is short enough to be the current directory,
// but the temporary file's own (4,104 bytes, with "/.zul-" and 8 more) exceeds PATH_MAX.
TEST(LeftoversCli, ATemporaryFileBeyondPathMaxIsRemovedOnAStop) {
  static_assert(PATH_MAX == 4096, "the lengths below are made for a PATH_MAX of 4096");
  struct IgnorePipe {  // a zul that ended early fails the test's write, not the test
    void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { ::signal(SIGPIPE, old); }
  } ignore_pipe;
  TempDir d, io;
  DeepDirectory deep(d.path, 4090);
  ASSERT_GE(deep.fd, 0);
  ASSERT_EQ(::mkfifoat(deep.fd, "T.ZUL", 0600), 0);
  int in_pipe = -1;
  pid_t pid = start_zul(deep.path, {"xw", "t"}, ::open("/dev/null", O_WRONLY), io.file("stderr"));
  // Without a reader the open fails (ENXIO): zul opens the FIFO soon after it starts.
  for (int status = 0; in_pipe < 0; ::usleep(1000)) {
    ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << "zul ended before it read the archive";
    in_pipe = ::openat(deep.fd, "T.ZUL", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ::fcntl(in_pipe, F_SETFL, 0);
  // The header and 2 MiB of a 3 MiB body: zul reads at most one stream buffer (256 KiB)
  // before it has created the file, so once the pipe is empty the file exists.
  Bytes entry = entry_bytes(text_entry("DEEP.TXT", std::string(3 << 20, 'n')));
  entry.resize(entry.size() - (1 << 20));
  ASSERT_EQ(::write(in_pipe, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
  for (int unread = 1, status = 0; unread > 0; ::usleep(1000)) {
    ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << "zul ended mid-entry";
    ASSERT_EQ(::ioctl(in_pipe, FIONREAD, &unread), 0);
  }
  std::vector<std::string> names = names_in(deep.fd);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".zul-", 0), 0u) << names[0];
  EXPECT_GE(deep.path.size() + 1 + names[0].size(), size_t{PATH_MAX});

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const int status = wait_status(pid);
  ::close(in_pipe);
  EXPECT_TRUE(exited_with(status, 128 + SIGTERM)) << status;
  EXPECT_EQ(names_in(deep.fd), std::vector<std::string>{"T.ZUL"});
}

}  // namespace

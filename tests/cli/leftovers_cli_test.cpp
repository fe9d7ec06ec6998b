// What a stopped or killed zul leaves behind: nothing it had not finished, whether the stop
// comes from a reader that closed its pipe or from a signal in a directory whose path is as
// long as paths get; and what a killed extraction did leave, the next one removes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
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

// An extraction held part way through a large entry. The archive is a FIFO that the test
// feeds: zul reads what it is given and then waits for more, so that whatever the test does
// next surely comes while the entry's temporary file is being written. Ended with SIGKILL
// and reaped however the test ends.
struct HeldExtraction {
  pid_t pid = -1;
  int fifo = -1;
  Bytes rest;  // the entry's bytes not yet given
  ~HeldExtraction() {
    if (fifo >= 0) ::close(fifo);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Starts `zul xw t` in the directory (its descriptor and path) with the archive T.ZUL made
  // a FIFO there, and gives it the header and 2 MiB of a 3 MiB entry `name`, which writes
  // over a file of that name ("old"): it goes to a temporary file beside it. zul reads at
  // most one stream buffer (256 KiB) before it has created the file: once the pipe is empty,
  // the file exists and zul waits for the rest.
  void start(int dir_fd, const std::string& dir, const std::string& err_path, const char* name) {
    const int old = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(old, 0);
    ASSERT_EQ(::write(old, "old", 3), 3);
    ::close(old);
    ASSERT_EQ(::mkfifoat(dir_fd, "T.ZUL", 0644), 0);
    pid = start_zul(dir, {"xw", "t"}, ::open("/dev/null", O_WRONLY | O_CLOEXEC), err_path);
    // Without a reader the open fails (ENXIO): zul opens the FIFO soon after it starts.
    for (int status = 0; fifo < 0; ::usleep(1000)) {
      ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << "zul ended before it read the archive";
      fifo = ::openat(dir_fd, "T.ZUL", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ::fcntl(fifo, F_SETFL, 0);
    Bytes entry = entry_bytes(text_entry(name, std::string(3 << 20, 'n')));
    rest.assign(entry.end() - (1 << 20), entry.end());
    rest.insert(rest.end(), {0x1A, 0x00});  // the end marker
    entry.resize(entry.size() - (1 << 20));
    ASSERT_EQ(::write(fifo, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
    for (int unread = 1, status = 0; unread > 0; ::usleep(1000)) {
      ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << "zul ended mid-entry";
      ASSERT_EQ(::ioctl(fifo, FIONREAD, &unread), 0);
    }
  }
  // Gives the rest and the end of the archive; the wait status.
  int finish() {
    EXPECT_EQ(::write(fifo, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fifo);
    fifo = -1;
    return end();
  }
  int end() {
    const int status = wait_status(pid);
    pid = -1;
    return status;
  }
};

// A zul that ended early fails the test's write to its FIFO instead of ending the test.
struct IgnorePipe {
  void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);
  ~IgnorePipe() { ::signal(SIGPIPE, old); }
};

std::vector<std::string> temporary_files(int dir_fd) {
  std::vector<std::string> found;
  for (const std::string& n : names_in(dir_fd))
    if (n.rfind(".zul-", 0) == 0) found.push_back(n);
  return found;
}

// The directory's absolute path (4,090 bytes) is short enough to be the current directory,
// but the temporary file's own (4,104 bytes, with "/.zul-" and 8 more) exceeds PATH_MAX.
TEST(LeftoversCli, ATemporaryFileBeyondPathMaxIsRemovedOnAStop) {
  static_assert(PATH_MAX == 4096, "the lengths below are made for a PATH_MAX of 4096");
  IgnorePipe ignore_pipe;
  TempDir d, io;
  DeepDirectory deep(d.path, 4090);
  ASSERT_GE(deep.fd, 0);
  HeldExtraction zul;
  ASSERT_NO_FATAL_FAILURE(zul.start(deep.fd, deep.path, io.file("stderr"), "DEEP.TXT"));
  const std::vector<std::string> temps = temporary_files(deep.fd);
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_GE(deep.path.size() + 1 + temps[0].size(), size_t{PATH_MAX});

  ASSERT_EQ(::kill(zul.pid, SIGTERM), 0);
  EXPECT_TRUE(exited_with(zul.end(), 128 + SIGTERM));
  EXPECT_EQ(names_in(deep.fd), (std::vector<std::string>{"DEEP.TXT", "T.ZUL"}));
}

// --- What a killed extraction left, the next one removes -----------------------------------

struct Dir {
  int fd;
  explicit Dir(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Dir() { ::close(fd); }
};

TEST(LeftoversCli, TheTemporaryFileOfAKilledExtractionGoesWithTheNextExtraction) {
  IgnorePipe ignore_pipe;
  TempDir d, io;
  Dir dir(d.path);
  {
    HeldExtraction killed;
    ASSERT_NO_FATAL_FAILURE(killed.start(dir.fd, d.path, io.file("stderr"), "BIG.TXT"));
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(killed.end()));
  }
  ASSERT_EQ(temporary_files(dir.fd).size(), 1u) << "nothing removes it on SIGKILL";
  EXPECT_EQ(text_of(d.file("BIG.TXT")), "old");
  ASSERT_EQ(::unlink(d.file("T.ZUL").c_str()), 0);
  // New files take no temporary name, so their extraction has no need to look for old ones:
  // the first file written over does.
  write_file(d.file("N.ZUL"), archive_bytes({text_entry("NEW.C", "new")}));
  RunResult r = run_zul(d.path, {"x", "n"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(temporary_files(dir.fd).size(), 1u);
  r = run_zul(d.path, {"x", "n"}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"BIG.TXT", "N.ZUL", "NEW.C"}));
}

// A running extraction's temporary file is locked: an extraction beside it leaves it alone,
// and the first one completes its file.
TEST(LeftoversCli, AnExtractionLeavesTheTemporaryFileOfARunningOneAlone) {
  IgnorePipe ignore_pipe;
  TempDir d, io;
  Dir dir(d.path);
  HeldExtraction running;
  ASSERT_NO_FATAL_FAILURE(running.start(dir.fd, d.path, io.file("stderr"), "BIG.TXT"));
  const std::vector<std::string> temps = temporary_files(dir.fd);
  ASSERT_EQ(temps.size(), 1u);
  // Older than the second run, like any stale one: only the lock tells them apart.
  struct timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(dir.fd, temps[0].c_str(), an_hour_ago, 0), 0);
  write_file(d.file("N.ZUL"), archive_bytes({text_entry("NEW.C", "new")}));
  write_file(d.file("NEW.C"), "old");  // written over: the run looks for stale files
  RunResult r = run_zul(d.path, {"x", "n"}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(text_of(d.file("NEW.C")), "new");
  EXPECT_EQ(temporary_files(dir.fd), temps);
  EXPECT_TRUE(exited_with(running.finish(), 0));
  EXPECT_EQ(read_file(d.file("BIG.TXT")).size(), size_t{3} << 20);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"BIG.TXT", "N.ZUL", "NEW.C", "T.ZUL"}));
}

// What stands under a temporary file's name and is no stale file of the running user stays:
// another user's, a locked one, links of both kinds, a directory, one changed after the run
// began, and names zul never gives. `me` runs zul (root, or an unprivileged user in a
// directory open to all, where it could remove any name); `other` is the other user.
void planted_names_stay(bool unprivileged) {
  const uid_t me = unprivileged ? UNPRIVILEGED_UID : 0, other = unprivileged ? 0 : UNPRIVILEGED_UID;
  TempDir d;
  open_to_all(d.path);
  Dir dir(d.path);
  auto plant = [&](const char* name, uid_t owner) {
    write_file(d.file(name), "left");
    ASSERT_EQ(::chown(d.file(name).c_str(), owner, owner), 0);
  };
  plant(".zul-stale001", me);  // the one to go
  plant(".zul-0therusr", other);
  plant(".zul-lockedby", me);
  plant("victim.txt", me);
  ASSERT_EQ(::symlink("victim.txt", d.file(".zul-symlink1").c_str()), 0);
  ASSERT_EQ(::lchown(d.file(".zul-symlink1").c_str(), me, me), 0);
  ASSERT_EQ(::link(d.file("victim.txt").c_str(), d.file(".zul-hardlnk1").c_str()), 0);
  plant(".zul-newerone", me);
  struct timespec in_an_hour[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(dir.fd, ".zul-newerone", in_an_hour, 0), 0);
  ASSERT_EQ(::mkdir(d.file(".zul-dir00001").c_str(), 0700), 0);
  ASSERT_EQ(::chown(d.file(".zul-dir00001").c_str(), me, me), 0);
  plant(".zul-short", me);
  plant(".zul-UPPERCAS", me);
  plant(".zul-toolong12", me);
  const int locked = ::open(d.file(".zul-lockedby").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);  // as an extraction writing it holds it

  write_file(d.file("N.ZUL"), archive_bytes({text_entry("NEW.C", "new")}));
  plant("NEW.C", me);  // written over: the run looks for stale files
  std::vector<std::string> want = list_dir(d.path);
  RunResult r = unprivileged ? run_zul_unprivileged(d.path, {"x", "n"}, "y\n")
                             : run_zul(d.path, {"x", "n"}, "y\n");
  ::close(locked);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  want.erase(std::find(want.begin(), want.end(), ".zul-stale001"));
  EXPECT_EQ(list_dir(d.path), want);
  EXPECT_EQ(text_of(d.file("NEW.C")), "new");
  EXPECT_EQ(text_of(d.file("victim.txt")), "left");
}

TEST(LeftoversCli, OnlyTheRunningUsersOwnStaleTemporaryFileGoesWhenRootExtracts) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to plant files of two users";
  planted_names_stay(false);
}

TEST(LeftoversCli, OnlyTheRunningUsersOwnStaleTemporaryFileGoesWhenAUserExtracts) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to plant files of two users";
  planted_names_stay(true);
}

}  // namespace

#include "host/work_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/cleanup.h"
#include "host/names.h"

namespace {

// Rounds before giving up on a name that keeps changing under us (other zuls creating and
// deleting it between our calls): each lost race costs one round.
constexpr int CREATE_ROUNDS = 16;

bool same_inode(int fd_a, int fd_b) {
  struct stat a, b;
  return ::fstat(fd_a, &a) == 0 && ::fstat(fd_b, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// True while `path` still names the file open on fd: a lock on a file that was deleted (or
// replaced) meanwhile guards nothing.
bool still_named(int fd, const std::string& path) {
  struct stat open_st, name_st;
  return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &name_st) == 0 &&
         open_st.st_dev == name_st.st_dev && open_st.st_ino == name_st.st_ino;
}

enum class Take { OK, BUSY, AGAIN, FAIL };

void close_both(int a, int b) {
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

// The lock is held on a read-only descriptor of its own, so that the writing one can be
// closed while the file stays locked: a program cannot be started from a file that is open
// for writing (run).
Take lock_file(int lock_fd, bool wait) {
  int r;
  do {
    r = ::flock(lock_fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return Take::OK;
  return errno == EWOULDBLOCK ? Take::BUSY : Take::FAIL;
}

// One round at `path`: create it exclusively, or take over a stale file there. A file this
// round creates is registered for removal at once (`slot`).
Take take_name(const std::string& path, bool wait, int& write_fd, int& lock_fd, int& slot) {
  int wfd;
  {
    StopSignalsHeld held;  // a stop between creating and registering would leave the file
    wfd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (wfd >= 0) slot = track_unfinished(path);
  }
  if (wfd >= 0) {
    int lfd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    Take t = lfd >= 0 && same_inode(wfd, lfd) ? Take::OK : Take::AGAIN;
    // Between our creation and this lock another zul may have taken the new file for a stale
    // one; it is then theirs, and no longer ours to remove.
    if (t == Take::OK) t = lock_file(lfd, false);
    if (t != Take::OK) {
      finish_tracked(slot);
      slot = -1;
      close_both(wfd, lfd);
      return t;
    }
    write_fd = wfd;
    lock_fd = lfd;
    return Take::OK;
  }
  if (errno != EEXIST) return Take::FAIL;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  int lfd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lfd < 0) {
    if (errno == ENOENT) return Take::AGAIN;                     // deleted in between
    if (errno == EACCES || errno == EPERM) return Take::BUSY;   // another user's
    return Take::FAIL;                                           // ELOOP: a symbolic link
  }
  struct stat st;
  if (::fstat(lfd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(lfd);
    return Take::FAIL;
  }
  Take t = lock_file(lfd, wait);
  if (t != Take::OK) {
    ::close(lfd);
    return t;
  }
  // Locked: no running zul uses it. It must still be the file under the name (the holder may
  // have deleted it just before letting go), and it is emptied like any new work file.
  if (!still_named(lfd, path)) {
    ::close(lfd);
    return Take::AGAIN;
  }
  wfd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (wfd < 0 || !same_inode(wfd, lfd)) {
    const bool denied = wfd < 0 && (errno == EACCES || errno == EPERM);
    close_both(wfd, lfd);
    return denied ? Take::BUSY : Take::AGAIN;
  }
  write_fd = wfd;
  lock_fd = lfd;
  return Take::OK;
}

// A hidden name of this process beside `path`: never listed by a directory search, so no
// concurrent add picks it up.
std::string private_name(const std::string& path, int round) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + last + "." + std::to_string(::getpid()) + "." + std::to_string(round);
}

}  // namespace

bool create_work_file(WorkFile& w, const std::string& name, WorkNameBusy busy) {
  const std::string path = resolve_for_create(name);
  const bool wait = busy == WorkNameBusy::WAIT;
  std::string use = path;
  int write_fd = -1, lock_fd = -1, slot = -1;
  for (int round = 0; round < CREATE_ROUNDS && write_fd < 0; ++round) {
    Take t = take_name(use, wait, write_fd, lock_fd, slot);
    if (t == Take::FAIL || (t == Take::BUSY && wait)) return false;
    if (t == Take::BUSY) use = private_name(path, round);
  }
  if (write_fd < 0) return false;
  note_created_file(use);
  w.path = use;
  w.lock_fd = lock_fd;
  // A stale file taken over is registered now: it was there before, and stays one if a stop
  // comes first.
  w.cleanup_slot = slot >= 0 ? slot : track_unfinished(use);
  open_fd_out(w.out, write_fd);
  return true;
}

bool finish_writing_work_file(WorkFile& w) { return close_out(w.out); }

int remove_work_file(WorkFile& w) {
  int r = -1;
  // Still locked: nobody else can have taken the file over, so the name is ours to delete.
  if (w.lock_fd >= 0 && still_named(w.lock_fd, w.path) && ::unlink(w.path.c_str()) == 0) {
    note_removed_file(w.path);
    r = 0;
  }
  finish_tracked(w.cleanup_slot);
  w.cleanup_slot = -1;
  close_out(w.out);
  if (w.lock_fd >= 0) ::close(w.lock_fd);
  w.lock_fd = -1;
  return r;
}

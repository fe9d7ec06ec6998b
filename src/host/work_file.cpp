#include "host/work_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// BUSY: a running zul holds the name. FOREIGN: what stands there is not a work file of ours.
enum class Take { OK, BUSY, FOREIGN, AGAIN, FAIL };

void close_both(int a, int b) {
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

// What a zul that was killed leaves of its work file, and so the only file taken over: a
// regular file of the running user, with no second name (through which someone else could
// read or keep what is written) and exactly the mode zul makes it with (so never a file
// another user may write, nor one of the user's own files that merely bears the name).
bool looks_like_ours(const struct stat& st, unsigned mode) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
         (st.st_mode & 07777) == mode;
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

// One round at `path`: create it exclusively, or take over a stale work file there. A file
// this round creates is registered for removal at once (`slot`).
Take take_name(const std::string& path, bool wait, unsigned mode, int& write_fd, int& lock_fd,
               int& slot) {
  int wfd;
  {
    StopSignalsHeld held;  // a stop between creating and registering would leave the file
    wfd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (wfd >= 0) slot = track_unfinished(path);
  }
  if (wfd >= 0) {
    // Exactly the mode asked for, whatever the umask took away: a stale work file is known
    // by it, and run's program must be executable.
    ::fchmod(wfd, mode);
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
  // Looked at before it is opened at all: a link, directory or FIFO makes the creation
  // fail, and a file that is not ours is left as it is.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Take::AGAIN : Take::FAIL;
  if (!S_ISREG(st.st_mode)) return Take::FAIL;
  if (!looks_like_ours(st, mode)) return Take::FOREIGN;
  // O_NONBLOCK: should a FIFO have taken the name since, opening it must not wait for a
  // writer; it is refused below.
  int lfd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lfd < 0) {
    if (errno == ENOENT) return Take::AGAIN;                      // deleted in between
    if (errno == EACCES || errno == EPERM) return Take::FOREIGN;  // another user's
    return Take::FAIL;                                            // ELOOP: a symbolic link
  }
  // The file opened is judged again: the name may have changed hands since the look.
  if (::fstat(lfd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(lfd);
    return Take::FAIL;
  }
  if (!looks_like_ours(st, mode)) {
    ::close(lfd);
    return Take::FOREIGN;
  }
  Take t = lock_file(lfd, wait);
  if (t != Take::OK) {
    ::close(lfd);
    return t;
  }
  // Locked: no running zul uses it. It must still be the file under the name (the holder may
  // have deleted it just before letting go). It is opened for writing without emptying it,
  // and emptied only once it is known to be the very file judged above.
  if (!still_named(lfd, path)) {
    ::close(lfd);
    return Take::AGAIN;
  }
  wfd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (wfd < 0 || !same_inode(wfd, lfd)) {
    const bool denied = wfd < 0 && (errno == EACCES || errno == EPERM);
    close_both(wfd, lfd);
    return denied ? Take::FOREIGN : Take::AGAIN;
  }
  if (::ftruncate(wfd, 0) != 0) {
    close_both(wfd, lfd);
    return Take::FAIL;
  }
  write_fd = wfd;
  lock_fd = lfd;
  return Take::OK;
}

// A hidden name of this process beside `path`: never listed by a directory search, so no
// concurrent add picks it up.
std::string private_name(const std::string& path, int round) {
  const PathParts parts = split_path(path);
  return parts.directory + "." + parts.last + "." + std::to_string(::getpid()) + "." + std::to_string(round);
}

}  // namespace

bool create_work_file(WorkFile& w, const std::string& name, WorkNameBusy busy, unsigned mode) {
  const bool wait = busy == WorkNameBusy::WAIT;
  // Run's command line names the file exactly, so its name is never resolved to another.
  const std::string path = wait ? plain_host_path(name) : resolve_for_create(name);
  std::string use = path;
  int write_fd = -1, lock_fd = -1, slot = -1;
  w.foreign = false;
  for (int round = 0; round < CREATE_ROUNDS && write_fd < 0; ++round) {
    Take t = take_name(use, wait, mode, write_fd, lock_fd, slot);
    if (t == Take::FAIL || (t == Take::BUSY && wait)) return false;
    if (t == Take::FOREIGN && wait) {
      w.foreign = true;
      return false;
    }
    if (t == Take::BUSY || t == Take::FOREIGN) use = private_name(path, round);
  }
  if (write_fd < 0) return false;
  note_created_file(use);
  w.path = use;
  w.lock_fd = lock_fd;
  // A stale file taken over is registered now: it was there before, and stays one if a stop
  // comes first.
  w.cleanup_slot = slot >= 0 ? slot : track_unfinished(use);
  open_fd_out(w.out, write_fd);
  w.written = WorkSum{};
  w.out.sum = &w.written;
  return true;
}

bool work_file_reads_back(const WorkFile& w, const WorkSum& read) {
  return !w.out.failed && same_work_sum(w.written, read);
}

bool is_own_work_file(const std::string& host_path, unsigned mode) {
  struct stat st;
  return ::lstat(host_path.c_str(), &st) == 0 && looks_like_ours(st, mode);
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

std::string find_foreign_work_file(const std::vector<std::string>& names, unsigned mode,
                                   const std::string& created) {
  DIR* d = ::opendir(".");
  if (!d) return std::string();
  std::vector<std::string> found;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string host = e->d_name;
    if (host == "." || host == ".." || host == created) continue;
    const std::string shown = short_name(host);
    bool named = false;
    for (const std::string& n : names) named = named || shown == n;
    struct stat st;
    if (!named || ::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!looks_like_ours(st, mode)) found.push_back(host);
  }
  ::closedir(d);
  if (found.empty()) return std::string();
  std::sort(found.begin(), found.end());
  return short_name(found.front());
}

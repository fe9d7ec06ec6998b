// Rewrite lock: flock on a directory (see lock.h for why the directory).
#include "host/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/clock.h"

namespace {

int locked_fd = -1;  // the locked directory; open until exit, which drops the lock

// Tries the lock until it is had or `patience_ms` have passed. flock has no time limit, so the
// waiting is done by trying again after pauses that double from 1 ms up to 50 ms: some 25
// tries in a second, and a lock given up meanwhile is had at most 50 ms late.
int try_lock_for(int fd, int patience_ms) {
  const uint64_t until = monotonic_ms() + static_cast<uint64_t>(patience_ms);
  useconds_t pause_us = 1000;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (monotonic_ms() >= until) {
      errno = EWOULDBLOCK;
      return -1;
    }
    ::usleep(pause_us);
    pause_us = pause_us * 2 > 50000 ? 50000 : pause_us * 2;
  }
}

}  // namespace

LockResult lock_directory(const std::string& dir, int patience_ms) {
  unlock_directory();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LOCK_NO_DIRECTORY;
  int r;
  if (patience_ms >= 0) {
    r = try_lock_for(fd, patience_ms);
  } else {
    do r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
  }
  if (r != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? LOCK_BUSY : LOCK_UNSUPPORTED;
  }
  locked_fd = fd;
  return LOCKED;
}

void unlock_directory() {
  if (locked_fd >= 0) ::close(locked_fd);
  locked_fd = -1;
}

// Rewrite lock: flock on a directory (see lock.h for why the directory).
#include "host/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {
int locked_fd = -1;  // the locked directory; open until exit, which drops the lock
}

LockResult lock_directory(const std::string& dir) {
  unlock_directory();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LOCK_NO_DIRECTORY;
  int r;
  do r = ::flock(fd, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return LOCK_UNSUPPORTED;
  }
  locked_fd = fd;
  return LOCKED;
}

void unlock_directory() {
  if (locked_fd >= 0) ::close(locked_fd);
  locked_fd = -1;
}

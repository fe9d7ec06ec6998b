// Removing the temporary files that killed extractions left (see leftovers.h).
#include "host/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/names.h"
#include "host/stream.h"

namespace {

// The names create_replacement gives: the prefix, then exactly so many of a-z and 0-9.
bool is_replacement_name(const char* name) {
  const size_t prefix = std::strlen(REPLACEMENT_PREFIX);
  if (std::strncmp(name, REPLACEMENT_PREFIX, prefix) != 0) return false;
  const char* letters = name + prefix;
  for (size_t i = 0; i < REPLACEMENT_LETTERS; ++i) {
    const char c = letters[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return letters[REPLACEMENT_LETTERS] == 0;
}

int64_t ns_of(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// What a temporary file that this user's zul left looks like: its own regular file with no
// other name, untouched since before the run began.
bool looks_stale(const struct stat& st, uid_t me, int64_t started_ns) {
  return S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1 &&
         ns_of(st.st_mtim) < started_ns && ns_of(st.st_ctim) < started_ns;
}

}  // namespace

int remove_stale_replacements(const std::string& dir, int64_t started_ns) {
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return 0;
  }
  const uid_t me = ::geteuid();
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + '/';
  int removed = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (!is_replacement_name(e->d_name)) continue;
    struct stat seen;
    if (::fstatat(dir_fd, e->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !looks_stale(seen, me, started_ns))
      continue;
    // Opened without following a link and without waiting on a FIFO swapped in since the
    // look: only the file looked at is taken, and only when no running zul holds it.
    const int fd =
        ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        held.st_dev == seen.st_dev && held.st_ino == seen.st_ino &&
        looks_stale(held, me, started_ns) && ::unlinkat(dir_fd, e->d_name, 0) == 0) {
      note_removed_file(prefix + e->d_name);
      ++removed;
    }
    // Drops the lock. An extraction that had just made the file and waited for its lock finds
    // it without a name and makes another.
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

#include "host/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// 1 MiB a system call: a pipe hands over at most its buffer (64 KiB) a read, so each read
// takes what is there, and writes stay large.
constexpr size_t SPOOL_BLOCK = 1 << 20;

// A new file, mode 0600, that no name reaches: O_TMPFILE where the file system has it, else
// a private name removed at once.
int create_unnamed() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir;
  name += "/zul-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(name.c_str());
  return named;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string copy_standard_input() {
  const int fd = create_unnamed();
  if (fd < 0) return std::string();
  std::vector<uint8_t> block(SPOOL_BLOCK);
  for (;;) {
    const ssize_t n = ::read(0, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(fd, block.data(), static_cast<size_t>(n)))) {
      ::close(fd);
      return std::string();
    }
    if (n == 0) break;
  }
  // Held open for the run: the name opens the copy as long as this descriptor lives.
  std::string name = "/dev/fd/";
  name += std::to_string(fd);
  return name;
}

bool create_spool(OutStream& s) {
  const int fd = create_unnamed();
  if (fd < 0) return false;
  open_fd_out(s, fd);
  return true;
}

bool send_spool_to_standard_output(OutStream& s) {
  out_flush(s);
  struct stat st;
  if (s.failed || ::fstat(s.fd, &st) != 0) return false;
  std::vector<uint8_t> block(SPOOL_BLOCK);
  for (off_t at = 0; at < st.st_size;) {
    const ssize_t n = ::pread(s.fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !write_all(1, block.data(), static_cast<size_t>(n))) return false;
    at += n;
  }
  return true;
}

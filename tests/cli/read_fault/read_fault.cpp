// A disk with one bad spot in one file, for the tests of archives that cannot be read
// (tests/cli/archive_read_cli_test.cpp), preloaded into zul:
//
//   ZUL_FAULT_FILE  the file: a path that ends with this text ("/A.ZUL")
//   ZUL_FAULT_AT    the file offset of the byte that cannot be read
//   ZUL_FAULT_CALLS which calls meet the fault: "read", "pread", "copy" (copy_file_range),
//                   any of them joined by commas; unset: all three
//   ZUL_FAULT_ONCE  set: only the first call that meets the fault fails, as a passing fault
//                   does; unset: every one does, as a bad sector
//   ZUL_FAULT_ZERO  set: the failing call reads as the end of the file (0 bytes) instead of
//                   failing with EIO
//
// As a disk gives what it read before a bad sector, a call that reaches the byte from
// before it gives the bytes up to it (a short count); the call that starts at it fails.
// Calls that start past it read as usual. The file of a descriptor is found in
// /proc/self/fd, so duplicates and reopenings meet the fault too.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using CopyFn = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned);

std::atomic<bool> fired{false};

bool call_chosen(const char* call) {
  const char* calls = getenv("ZUL_FAULT_CALLS");
  if (!calls) return true;
  const size_t n = strlen(call);
  for (const char* p = calls; (p = strstr(p, call)) != nullptr; p += n)
    if ((p == calls || p[-1] == ',') && (p[n] == 0 || p[n] == ',')) return true;
  return false;
}

bool is_fault_file(int fd) {
  const char* name = getenv("ZUL_FAULT_FILE");
  if (!name || fd < 0) return false;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  const size_t want = strlen(name);
  return static_cast<size_t>(n) >= want && strcmp(path + n - want, name) == 0;
}

// How much of a call of `count` bytes at `at` may go through: all of it (-1), or what lies
// before the bad byte; `fail` set: the call fails.
ssize_t allowed(const char* call, int fd, off_t at, size_t count, bool& fail) {
  fail = false;
  if (count == 0 || (getenv("ZUL_FAULT_ONCE") && fired.load())) return -1;
  if (!call_chosen(call) || !is_fault_file(fd)) return -1;
  const char* at_text = getenv("ZUL_FAULT_AT");
  const off_t bad = at_text ? static_cast<off_t>(strtoll(at_text, nullptr, 10)) : 0;
  if (at > bad || at + static_cast<off_t>(count) <= bad) return -1;
  if (at < bad) return static_cast<ssize_t>(bad - at);
  if (getenv("ZUL_FAULT_ONCE") && fired.exchange(true)) return -1;
  fired.store(true);
  fail = true;
  return 0;
}

ssize_t failed() {
  if (getenv("ZUL_FAULT_ZERO")) return 0;
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
  static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  bool fail;
  const ssize_t take = allowed("read", fd, lseek(fd, 0, SEEK_CUR), count, fail);
  if (fail) return failed();
  return real(fd, buf, take < 0 ? count : static_cast<size_t>(take));
}

ssize_t pread(int fd, void* buf, size_t count, off_t at) {
  static const PreadFn real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
  bool fail;
  const ssize_t take = allowed("pread", fd, at, count, fail);
  if (fail) return failed();
  return real(fd, buf, take < 0 ? count : static_cast<size_t>(take), at);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t at) { return pread(fd, buf, count, at); }

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t count,
                        unsigned flags) {
  static const CopyFn real = reinterpret_cast<CopyFn>(dlsym(RTLD_NEXT, "copy_file_range"));
  bool fail;
  const off_t at = in_at ? *in_at : lseek(in, 0, SEEK_CUR);
  const ssize_t take = allowed("copy", in, at, count, fail);
  if (fail) return failed();
  return real(in, in_at, out, out_at, take < 0 ? count : static_cast<size_t>(take), flags);
}

}  // extern "C"

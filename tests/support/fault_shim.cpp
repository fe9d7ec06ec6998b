// A library preloaded into zul (LD_PRELOAD) by the fault tests: it fails one chosen call on
// one chosen file, so that a test can hold zul to what it must do when the disk or the
// kernel lets it down. Configured by the environment:
//
//   ZUL_FAULT_CALL  read, pread, write, fsync, rename, copy_file_range, open, futimens or
//                   linkat
//   ZUL_FAULT_PATH  the file: a call matches when the path given to open (rename and linkat:
//                   either name) holds this text; read, pread, write, fsync, futimens and
//                   copy_file_range match on the descriptors such an open returned (and their
//                   duplicates), linkat also on a /proc/self/fd name of one. An unnamed file
//                   (open with O_TMPFILE) matches by its directory's path and by "(unnamed)"
//   ZUL_FAULT_N     the matching call that fails, counted from 1 ("7"), or that call and
//                   every one after it ("7+"); 0 or unset: none fails
//   ZUL_FAULT_KIND  eio, enospc, eopnotsupp (the call fails with that error), plant (linkat:
//                   a file holding "planted" is made at the new name first, as if another
//                   program got there meanwhile, then the call goes ahead), short (it moves half the
//                   bytes asked, at least one when more than one was asked) or zero (it
//                   moves nothing and returns 0); for open, rename, fsync and futimens short and zero
//                   fail with EIO; or truncate (the file named ZUL_FAULT_PATH, from the
//                   current directory, is cut to half its length, then the call goes
//                   ahead: a file that shrinks while zul reads it)
//   ZUL_FAULT_COUNT a file that receives, when zul exits normally, the number of matching
//                   calls made (how many N a sweep has to try)
//
// Calls are counted across threads; which call of a run with threads is the N-th varies
// from run to run, which the tests accept (they hold each run to the same invariants).
// Nothing here allocates or prints on the way of a call.
//
// The checked variants of the C library's headers would declare read, open and the others
// as inline wrappers, which this file defines instead.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

enum Call { CALL_NONE, CALL_READ, CALL_PREAD, CALL_WRITE, CALL_FSYNC, CALL_RENAME, CALL_COPY, CALL_OPEN,
           CALL_FUTIMENS, CALL_LINKAT };
enum Kind { KIND_EIO, KIND_ENOSPC, KIND_EOPNOTSUPP, KIND_PLANT, KIND_SHORT, KIND_ZERO, KIND_TRUNCATE };

// Descriptors are small numbers; zul holds a few dozen at most.
constexpr int MAX_TRACKED_FD = 4096;
constexpr size_t MAX_PATH_TEXT = 4096;

struct Config {
  bool ready = false;
  Call call = CALL_NONE;
  Kind kind = KIND_EIO;
  long n = 0;
  bool onwards = false;
  char path[MAX_PATH_TEXT] = {};
  size_t path_length = 0;
  char count_file[MAX_PATH_TEXT] = {};
};

Config config;
std::atomic<long> matched{0};
std::atomic<bool> tracked[MAX_TRACKED_FD];

Call call_named(const char* s) {
  if (!s) return CALL_NONE;
  static const struct { const char* name; Call call; } names[] = {
      {"read", CALL_READ},   {"pread", CALL_PREAD},           {"write", CALL_WRITE},
      {"fsync", CALL_FSYNC}, {"rename", CALL_RENAME},         {"copy_file_range", CALL_COPY},
      {"open", CALL_OPEN},   {"futimens", CALL_FUTIMENS},     {"linkat", CALL_LINKAT},
  };
  for (const auto& n : names)
    if (strcmp(s, n.name) == 0) return n.call;
  return CALL_NONE;
}

void copy_text(char* to, const char* from) {
  if (!from) return;
  strncpy(to, from, MAX_PATH_TEXT - 1);
}

// Read once, before main (the constructor below), while zul has one thread.
void configure() {
  Config& c = config;
  c.call = call_named(getenv("ZUL_FAULT_CALL"));
  const char* kind = getenv("ZUL_FAULT_KIND");
  if (kind && strcmp(kind, "enospc") == 0) c.kind = KIND_ENOSPC;
  if (kind && strcmp(kind, "eopnotsupp") == 0) c.kind = KIND_EOPNOTSUPP;
  if (kind && strcmp(kind, "plant") == 0) c.kind = KIND_PLANT;
  if (kind && strcmp(kind, "short") == 0) c.kind = KIND_SHORT;
  if (kind && strcmp(kind, "zero") == 0) c.kind = KIND_ZERO;
  if (kind && strcmp(kind, "truncate") == 0) c.kind = KIND_TRUNCATE;
  if (const char* n = getenv("ZUL_FAULT_N")) {
    char* end = nullptr;
    c.n = strtol(n, &end, 10);
    c.onwards = end && *end == '+';
  }
  copy_text(c.path, getenv("ZUL_FAULT_PATH"));
  c.path_length = strlen(c.path);
  copy_text(c.count_file, getenv("ZUL_FAULT_COUNT"));
  c.ready = true;
}

__attribute__((constructor)) void start_shim() { configure(); }

__attribute__((destructor)) void end_shim() {
  if (!config.count_file[0]) return;
  FILE* f = fopen(config.count_file, "w");
  if (!f) return;
  fprintf(f, "%ld\n", matched.load());
  fclose(f);
}

bool path_matches(const char* p) {
  if (!p || config.path_length == 0) return false;
  return strstr(p, config.path) != nullptr;
}

bool fd_tracked(int fd) { return fd >= 0 && fd < MAX_TRACKED_FD && tracked[fd].load(); }

void track(int fd, bool on) {
  if (fd >= 0 && fd < MAX_TRACKED_FD) tracked[fd].store(on);
}

// True when this matching call of kind `c` is the one to fail.
bool strike(Call c) {
  if (!config.ready || config.call != c) return false;
  const long k = ++matched;
  if (config.n <= 0) return false;
  return config.onwards ? k >= config.n : k == config.n;
}

// The error a failing call returns with (-1 and errno).
long fail_call() {
  errno = config.kind == KIND_ENOSPC ? ENOSPC : config.kind == KIND_EOPNOTSUPP ? EOPNOTSUPP : EIO;
  return -1;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The byte count a short or zero fault lets through (-1: fail with an error instead; a
// truncate fault cuts the file and lets the whole call through).
long long cut_count(size_t asked) {
  if (config.kind == KIND_TRUNCATE) {
    struct stat st;
    if (stat(config.path, &st) == 0 && truncate(config.path, st.st_size / 2) != 0) errno = 0;
    return static_cast<long long>(asked);
  }
  if (config.kind == KIND_ZERO) return 0;
  if (config.kind == KIND_SHORT) return asked > 1 ? static_cast<long long>(asked / 2) : 0;
  return -1;
}

bool is_unnamed(int flags) { return (flags & __O_TMPFILE) == __O_TMPFILE; }

// An open matches by its path; an unnamed file's (its directory) also by "(unnamed)".
bool open_matches(const char* path, int flags) {
  return path_matches(path) || (is_unnamed(flags) && path_matches("(unnamed)"));
}

int open_checked(int fd, const char* path, int flags) {
  if (fd >= 0) track(fd, open_matches(path, flags));
  return fd;
}

bool open_strikes(const char* path, int flags) { return open_matches(path, flags) && strike(CALL_OPEN); }

// The descriptor a /proc/self/fd name stands for, or -1.
int proc_descriptor(const char* path) {
  static const char PREFIX[] = "/proc/self/fd/";
  if (!path || strncmp(path, PREFIX, sizeof PREFIX - 1) != 0) return -1;
  return atoi(path + sizeof PREFIX - 1);
}

mode_t mode_of(int flags, va_list& ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

#define OPEN_WRAPPER(name)                                                        \
  int name(const char* path, int flags, ...) {                                   \
    va_list ap;                                                                   \
    va_start(ap, flags);                                                          \
    const mode_t mode = mode_of(flags, ap);                                       \
    va_end(ap);                                                                   \
    if (open_strikes(path, flags)) return static_cast<int>(fail_call());          \
    static auto real = next<int (*)(const char*, int, ...)>(#name);               \
    return open_checked(real(path, flags, mode), path, flags);                    \
  }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

#define OPENAT_WRAPPER(name)                                                      \
  int name(int dir, const char* path, int flags, ...) {                           \
    va_list ap;                                                                   \
    va_start(ap, flags);                                                          \
    const mode_t mode = mode_of(flags, ap);                                       \
    va_end(ap);                                                                   \
    if (open_strikes(path, flags)) return static_cast<int>(fail_call());          \
    static auto real = next<int (*)(int, const char*, int, ...)>(#name);          \
    return open_checked(real(dir, path, flags, mode), path, flags);               \
  }
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dir, const char* path, int flags) { return openat(dir, path, flags); }
int __openat64_2(int dir, const char* path, int flags) { return openat64(dir, path, flags); }

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  track(fd, false);
  return real(fd);
}

int dup(int fd) {
  static auto real = next<int (*)(int)>("dup");
  const int d = real(fd);
  if (d >= 0) track(d, fd_tracked(fd));
  return d;
}

int dup2(int fd, int to) {
  static auto real = next<int (*)(int, int)>("dup2");
  const int d = real(fd, to);
  if (d >= 0) track(d, fd_tracked(fd));
  return d;
}

int dup3(int fd, int to, int flags) {
  static auto real = next<int (*)(int, int, int)>("dup3");
  const int d = real(fd, to, flags);
  if (d >= 0) track(d, fd_tracked(fd));
  return d;
}

#define FCNTL_WRAPPER(name)                                                       \
  int name(int fd, int cmd, ...) {                                                \
    va_list ap;                                                                   \
    va_start(ap, cmd);                                                            \
    void* arg = va_arg(ap, void*);                                                \
    va_end(ap);                                                                   \
    static auto real = next<int (*)(int, int, ...)>(#name);                       \
    const int r = real(fd, cmd, arg);                                             \
    if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) track(r, fd_tracked(fd)); \
    return r;                                                                     \
  }
FCNTL_WRAPPER(fcntl)
FCNTL_WRAPPER(fcntl64)

ssize_t read(int fd, void* buf, size_t count) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (fd_tracked(fd) && strike(CALL_READ)) {
    const long long n = cut_count(count);
    if (n < 0) return fail_call();
    return n == 0 ? 0 : real(fd, buf, static_cast<size_t>(n));
  }
  return real(fd, buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t) { return read(fd, buf, count); }

#define PREAD_WRAPPER(name)                                                       \
  ssize_t name(int fd, void* buf, size_t count, off_t at) {                       \
    static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>(#name);       \
    if (fd_tracked(fd) && strike(CALL_PREAD)) {                                   \
      const long long n = cut_count(count);                                       \
      if (n < 0) return fail_call();                                              \
      return n == 0 ? 0 : real(fd, buf, static_cast<size_t>(n), at);             \
    }                                                                             \
    return real(fd, buf, count, at);                                              \
  }
PREAD_WRAPPER(pread)
PREAD_WRAPPER(pread64)

ssize_t __pread_chk(int fd, void* buf, size_t count, off_t at, size_t) {
  return pread(fd, buf, count, at);
}
ssize_t __pread64_chk(int fd, void* buf, size_t count, off_t at, size_t) {
  return pread64(fd, buf, count, at);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd_tracked(fd) && strike(CALL_WRITE)) {
    const long long n = cut_count(count);
    if (n < 0) return fail_call();
    return n == 0 ? 0 : real(fd, buf, static_cast<size_t>(n));
  }
  return real(fd, buf, count);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (fd_tracked(fd) && strike(CALL_FSYNC)) return static_cast<int>(fail_call());
  return real(fd);
}

int futimens(int fd, const struct timespec times[2]) {
  static auto real = next<int (*)(int, const struct timespec*)>("futimens");
  if (fd_tracked(fd) && strike(CALL_FUTIMENS)) return static_cast<int>(fail_call());
  return real(fd, times);
}

int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  if (fd_tracked(fd) && strike(CALL_FSYNC)) return static_cast<int>(fail_call());
  return real(fd);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t count,
                        unsigned flags) {
  static auto real = next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  if ((fd_tracked(in) || fd_tracked(out)) && strike(CALL_COPY)) {
    const long long n = cut_count(count);
    if (n < 0) return fail_call();
    return n == 0 ? 0 : real(in, in_at, out, out_at, static_cast<size_t>(n), flags);
  }
  return real(in, in_at, out, out_at, count, flags);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  if ((path_matches(from) || path_matches(to)) && strike(CALL_RENAME)) return static_cast<int>(fail_call());
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  if ((path_matches(from) || path_matches(to)) && strike(CALL_RENAME)) return static_cast<int>(fail_call());
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if ((path_matches(from) || path_matches(to)) && strike(CALL_RENAME)) return static_cast<int>(fail_call());
  return real(from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const bool matches = path_matches(from) || path_matches(to) || fd_tracked(proc_descriptor(from));
  if (matches && strike(CALL_LINKAT)) {
    if (config.kind != KIND_PLANT) return static_cast<int>(fail_call());
    static auto real_openat = next<int (*)(int, const char*, int, ...)>("openat");
    const int fd = real_openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, "planted", 7) != 7) errno = 0;
      close(fd);
    }
  }
  return real(from_dir, from, to_dir, to, flags);
}

}  // extern "C"

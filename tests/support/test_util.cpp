/*
 * Helpers that build and take apart archive bytes, prepare files, directories and time stamps, and
 * run the built zul in child processes. entry_bytes lays out one entry, archive_bytes joins
 * entries and closes them with 1A 00, and entries_of walks the same layout back into fields. A
 * plain run passes input and output through files in a TempDir; a terminal run goes through
 * start_on_terminal, read_terminal_until and finish_terminal_run, in that order. Both kinds end in
 * exec_program, and exit codes 120 to 122 mark a child whose setup failed before the program
 * started.
 */
#include "support/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

// Digits are gathered first and paired afterwards, so blanks may stand anywhere: "1 A02" gives 1A
// 02. An odd digit at the end is dropped.
Bytes hex(const std::string& text) {
  Bytes b;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return b;
}

std::string to_hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    if (i) s += ' ';
    s += buf;
  }
  return s;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ztXXXXXX";  // 8 characters: old-style names keep it whole
  // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated buffer, from
  // which the final name is then read.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

TempDir::~TempDir() {
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  // An empty path removes nothing; ~SharedCopy relies on that.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened reads as no bytes, just like an empty one; path_exists tells the
// two apart.
Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string text_of(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

EntrySpec text_entry(const char* name, const std::string& text, uint16_t date, uint16_t time) {
  return EntrySpec{.name = name, .body = Bytes(text.begin(), text.end()), .date = date,
                   .time = time};
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives names in no fixed order; sorting lets tests compare whole lists. A directory
  // that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

time_t local_time(int year, int month, int day, int hour, int minute, int second, int dst) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = dst;
  return std::mktime(&t);
}

time_t mtime_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

void set_mtime(const std::string& path, int year, int month, int day, int hour, int minute,
               int second) {
  // Summer time is left to the C library here. Access and modification time both get this value,
  // with no fraction of a second.
  time_t when = local_time(year, month, day, hour, minute, second);
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = when;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Seven bits of years since 1980, four of month, five of day: 1 Jan 2020 is 40 << 9 | 1 << 5 | 1 =
// 0x5021. Years run from 1980 to 2107.
uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are kept in steps of two, so an odd second rounds down: 13:45:31 gives 13 << 11 | 45 <<
// 5 | 15 = 0x6DAF.
uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// The entry checksum computed apart from the codec's (which the tests check): reflected
// polynomial 0xA001, initial value 0, no final XOR, one table of 256 made here. Every test
// program links this file, the host tests too, so it may use nothing above host/.
uint16_t crc_of(const Bytes& data) {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      // Eight shifts, low bit first, give the effect of one whole byte: entry 1 comes out as
      // 0xC0C1, which is also the checksum of the single byte 01.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
      t[i] = static_cast<uint16_t>(c);
    }
    return t;
  }();
  unsigned crc = 0;
  for (uint8_t b : data) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
  return static_cast<uint16_t>(crc);
}

// Sizes and checksum come from the body unless the spec sets them, so a test can write a header
// that disagrees with its body. Nothing is checked here.
Bytes entry_bytes(const EntrySpec& e) {
  Bytes b;
  b.reserve(29 + e.body.size());
  b.push_back(0x1A);
  b.push_back(static_cast<uint8_t>(e.method));
  // The name field is always 13 bytes: a shorter name is padded with zeros, a longer one is cut
  // and then has no NUL.
  for (size_t i = 0; i < 13; ++i)
    b.push_back(i < e.name.size() ? static_cast<uint8_t>(e.name[i]) : 0);
  // Numbers are stored low byte first: the date 0x5021 goes out as 21 50.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  put32(static_cast<uint32_t>(e.packed_size >= 0 ? e.packed_size
                                                 : static_cast<int64_t>(e.body.size())));
  put16(e.date);
  put16(e.time);
  put16(static_cast<uint16_t>(e.crc >= 0 ? e.crc : crc_of(e.body)));
  if (e.method != 1)
    put32(static_cast<uint32_t>(e.unpacked_size >= 0 ? e.unpacked_size
                                                     : static_cast<int32_t>(e.body.size())));
  for (uint8_t c : e.body) b.push_back(c);
  return b;
}

Bytes end_marker() { return {0x1A, 0x00}; }

Bytes archive_bytes(const std::vector<EntrySpec>& entries) {
  Bytes b;
  for (const EntrySpec& e : entries) {
    Bytes one = entry_bytes(e);
    b.insert(b.end(), one.begin(), one.end());
  }
  b.push_back(0x1A);
  b.push_back(0x00);
  return b;
}


namespace {
// A copy of the built zul that any user may run: the build tree may lie below a directory
// only its owner can enter (a checkout in /root), which would stop an unprivileged run
// before zul starts. Made once per test program, removed when it ends.
struct SharedCopy {
  TempDir dir;
  // Taken when the copy is made, so that the destructor can tell the parent from a forked child.
  pid_t owner = ::getpid();
  // A forked child that ends through exit() must not take the copy away from its parent.
  ~SharedCopy() {
    // The member's destructor runs after this body, and with an empty path it has nothing to
    // remove.
    if (::getpid() != owner) dir.path.clear();
  }
};

const std::string& shared_zul() {
  // Declared before the path, so the directory exists when the copy is written into it. The first
  // call must come before a fork, as in run_zul_with, for the parent to own the copy.
  static SharedCopy place;
  static const std::string path = [] {
    // mkdtemp makes a directory only its owner can enter.
    open_to_all(place.dir.path);
    const std::string copy = place.dir.file("zul");
    write_file(copy, read_file(ZUL_BINARY));
    ::chmod(copy.c_str(), 0755);
    return copy;
  }();
  return path;
}
}  // namespace

void exec_zul(const std::vector<std::string>& args) { exec_program(ZUL_BINARY, args); }

void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = program;
  argv.push_back(prog.data());
  // execv takes pointers to writable characters. The copy is complete before pointers into it are
  // taken, since a growing vector could move its strings.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(prog.c_str(), argv.data());
  ::_exit(121);
}

namespace {
// In a child: "NAME=value" sets NAME, "NAME" alone unsets it.
void apply_env(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    // Only the first '=' splits: "A=b=c" sets A to "b=c", and "A=" sets it to an empty value
    // instead of unsetting it.
    size_t eq = e.find('=');
    if (eq == std::string::npos)
      ::unsetenv(e.c_str());
    else
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}
}  // namespace

bool start_on_terminal(const std::string& dir, const std::vector<std::string>& args,
                       TerminalRun& run, const std::string& stdout_path,
                       const std::vector<std::string>& env) {
  // O_NOCTTY keeps this terminal from becoming the test program's own controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return false;
  }
  const std::string slave_name = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Opened after setsid and without O_NOCTTY, so that on Linux the new session takes it as its
    // controlling terminal.
    int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // Replaces descriptor 1 alone; input and errors stay on the terminal. A relative path counts
    // from `dir`, as the chdir has already happened.
    if (!stdout_path.empty()) {
      const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(120);
      ::close(out);
    }
    ::close(master);
    ::unsetenv("ZULTEMP");
    // Applied after ZULTEMP is unset, so a caller can still set it through `env`.
    apply_env(env);
    exec_zul(args);
  }
  run.pid = pid;
  run.master = master;
  return pid > 0;
}

bool read_terminal_until(int master, std::string& seen, const std::string& want) {
  constexpr int HANG_MS = 60000;
  // The search covers all of `seen`, so a text split over two reads is found. Text left from an
  // earlier call also counts: to wait for a second showing, the caller must clear `seen` first.
  while (seen.find(want) == std::string::npos) {
    pollfd p = {master, POLLIN, 0};
    // The limit applies to each silence, not to the whole wait; every read starts it anew.
    if (::poll(&p, 1, HANG_MS) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: every descriptor of the terminal's other side is closed
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Waits before closing, since closing the master side hangs up the terminal under a child still
// running. The result is a raw wait status, to be taken apart with WIFEXITED and its kin.
int finish_terminal_run(TerminalRun& run) {
  int status = 0;
  ::waitpid(run.pid, &status, 0);
  ::close(run.master);
  run = TerminalRun{};
  return status;
}

bool running_as_root() { return ::geteuid() == 0; }

void open_to_all(const std::string& dir) { ::chmod(dir.c_str(), 0777); }

namespace {
// Files instead of pipes let the child write any amount without blocking while the parent merely
// waits for it.
RunResult run_zul_with(const std::string& dir, const std::vector<std::string>& args,
                       const std::string& input, const std::vector<std::string>& env,
                       bool drop) {
  TempDir io;
  if (drop) open_to_all(io.path);
  const std::string program = drop ? shared_zul() : std::string(ZUL_BINARY);
  std::string in_path = io.file("stdin"), out_path = io.file("stdout"),
              err_path = io.file("stderr");
  write_file(in_path, input);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened before any rights are dropped: the child keeps using these descriptors afterwards,
    // though the files have mode 0600.
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (drop && ::geteuid() == 0) {
      // The user ID goes last: once it is given up, the process may no longer change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_UID) != 0 ||
          ::setuid(UNPRIVILEGED_UID) != 0)
        ::_exit(122);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    apply_env(env);
    exec_program(program, args);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  // A child killed by a signal gives 128 plus the signal's number, as in a shell: SIGKILL (9)
  // gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Bytes o = read_file(out_path), e = read_file(err_path);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}
}  // namespace

RunResult run_zul(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& input, const std::vector<std::string>& env) {
  return run_zul_with(dir, args, input, env, false);
}

RunResult run_zul_unprivileged(const std::string& dir, const std::vector<std::string>& args,
                               const std::string& input, const std::vector<std::string>& env) {
  return run_zul_with(dir, args, input, env, true);
}

namespace {
uint32_t little_endian(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  // Starts at the highest byte: 21 50 yields 0x50, then 0x5021. The caller makes sure that all
  // `width` bytes exist.
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}
}  // namespace

// `at` stands on an entry's marker at the top of each round. Damage is recorded as a test failure,
// and the entries read so far are returned; gtest's ASSERT macros would not compile in a function
// that returns a value.
std::vector<ArchiveEntry> entries_of(const Bytes& a) {
  std::vector<ArchiveEntry> out;
  size_t at = 0;
  while (true) {
    EXPECT_LT(at + 1, a.size());
    if (at + 1 >= a.size()) break;
    EXPECT_EQ(a[at], 0x1A);
    if (a[at + 1] == 0) {
      EXPECT_EQ(at + 2, a.size());
      break;
    }
    ArchiveEntry s;
    s.method = a[at + 1];
    // Method 1 has no unpacked size, hence four bytes less. The length check below must pass
    // before any header field is read.
    const size_t h = at + 2, header = s.method == 1 ? 23 : 27;
    if (h + header > a.size()) {
      ADD_FAILURE() << "header cut short at " << at;
      break;
    }
    s.name.assign(reinterpret_cast<const char*>(&a[h]), strnlen(reinterpret_cast<const char*>(&a[h]), 13));
    s.packed_size = static_cast<int32_t>(little_endian(a, h + 13, 4));
    s.date = static_cast<uint16_t>(little_endian(a, h + 17, 2));
    s.time = static_cast<uint16_t>(little_endian(a, h + 19, 2));
    s.crc = static_cast<uint16_t>(little_endian(a, h + 21, 2));
    s.unpacked_size = s.method == 1 ? s.packed_size : static_cast<int32_t>(little_endian(a, h + 23, 4));
    const size_t end = h + header + static_cast<size_t>(s.packed_size);
    // A packed size above 0x7FFFFFFF turns negative in the 32-bit field and is caught by the sign
    // test.
    if (s.packed_size < 0 || end > a.size()) {
      ADD_FAILURE() << "body cut short at " << at;
      break;
    }
    s.raw.assign(a.begin() + static_cast<ptrdiff_t>(at), a.begin() + static_cast<ptrdiff_t>(end));
    out.push_back(s);
    at = end;
  }
  return out;
}

SmallFileSystem::SmallFileSystem(const char* size) {
  path = base.file("fs");
  ::mkdir(path.c_str(), 0755);
  std::string cmd = "mount -t tmpfs -o size=";
  cmd += size;
  cmd += " tmpfs '" + path + "' 2>/dev/null";
  // The user is checked first, so mount is tried only as root. Without a mount, `path` remains an
  // ordinary directory.
  mounted = ::geteuid() == 0 && std::system(cmd.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // Runs before the destructor of `base`, which could not remove a directory that is still a mount
  // point.
  if (mounted) std::system(("umount '" + path + "' 2>/dev/null").c_str());
}

bool wait_until_waiting_for_lock(pid_t pid) {
  const std::string wanted = std::to_string(pid);
  for (int k = 0; k < 60000; ++k) {
    // A waiter's line: "3: -> FLOCK  ADVISORY  WRITE <pid> <device:inode> 0 EOF".
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream words(line);
      std::string number, arrow, kind, mode, access, holder;
      // A holder's line lacks the arrow, so its second word is the lock kind and the line is
      // passed over.
      if (words >> number >> arrow >> kind >> mode >> access >> holder && arrow == "->" &&
          holder == wanted)
        return true;
    }
    // Ended (looked at without reaping it: the caller still waits for it)?
    siginfo_t info{};
    // While the child runs, WNOHANG returns 0 and leaves si_pid at 0. A pid that is not a child of
    // this process makes waitid fail, which also gives false.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid)
      return false;
    ::usleep(1000);
  }
  return false;
}

// Shared test helpers: temporary directories, files, hex, archive bytes built by hand, and
// running the built zul binary.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "1A 02 41" -> bytes (blanks ignored).
Bytes hex(const std::string& text);
std::string to_hex(const Bytes& b);

// A fresh empty directory under the system's temporary directory, removed by the destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const Bytes& data);
void write_file(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
std::string text_of(const std::string& path);  // a file's bytes as text
bool path_exists(const std::string& path);
// Sorted names in a directory (hidden files included, "." and ".." not).
std::vector<std::string> list_dir(const std::string& dir);
// Seconds since the epoch of a local date and time; a file's modification time (-1: none).
// `dst` as mktime takes it: -1 lets the C library choose, 0 and 1 ask for winter or summer time.
time_t local_time(int year, int month, int day, int hour, int minute, int second, int dst = -1);
time_t mtime_of(const std::string& path);
// Sets a file's modification time from local broken-down time.
void set_mtime(const std::string& path, int year, int month, int day, int hour, int minute,
               int second);

// DOS-packed stamp helpers.
uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);

// One entry's bytes: marker, method, 27-byte header (23 for method 1), then the body.
struct EntrySpec {
  std::string name;
  int method = 2;
  Bytes body;
  int32_t unpacked_size = -1;  // -1: the body's length
  uint16_t date = 0x5021;      // 1 Jan 2020
  uint16_t time = 0;
  int crc = -1;                // -1: Crc16 of the body (correct for stored entries)
  int64_t packed_size = -1;    // -1: the body's length
};
Bytes entry_bytes(const EntrySpec& e);
// A stored entry holding `text`.
EntrySpec text_entry(const char* name, const std::string& text, uint16_t date = 0x5021,
                     uint16_t time = 0);
Bytes end_marker();
// Entries then the end marker.
Bytes archive_bytes(const std::vector<EntrySpec>& entries);
uint16_t crc_of(const Bytes& data);

// One entry as it stands in an archive's bytes (an old 23-byte header reads with
// unpacked_size = packed_size).
struct ArchiveEntry {
  std::string name;
  int method = 0;
  int32_t packed_size = 0;
  uint16_t date = 0, time = 0, crc = 0;
  int32_t unpacked_size = 0;
  Bytes raw;  // marker, method, header and body
};
// The entries of a sound archive; the test fails unless it ends with 1A 00 and nothing after.
std::vector<ArchiveEntry> entries_of(const Bytes& archive);

// Runs the built zul in `dir` with `args`, optional standard input text, and extra
// environment settings ("NAME=value"; "NAME" alone unsets it).
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult run_zul(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& input = "", const std::vector<std::string>& env = {});

// Permission tests need a user without root's rights. As root, the child drops to
// UNPRIVILEGED_UID ("nobody") before it runs zul; as any other user it runs as that user.
// The directory must be open to that user: give it mode 0777 (open_to_all).
constexpr unsigned UNPRIVILEGED_UID = 65534;
bool running_as_root();

// True in a build under ThreadSanitizer, where zul runs some 30 times slower: tests of
// processes (not threads) working side by side on large files skip there, as the plain and
// address-sanitizer runs cover them.
constexpr bool UNDER_THREAD_SANITIZER =
#if defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
// True in a build under AddressSanitizer, where zul runs a few times slower and its runtime
// keeps freed memory (so peak sizes say nothing there).
constexpr bool UNDER_ADDRESS_SANITIZER =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif
constexpr bool UNDER_SANITIZER = UNDER_ADDRESS_SANITIZER || UNDER_THREAD_SANITIZER;
void open_to_all(const std::string& dir);
RunResult run_zul_unprivileged(const std::string& dir, const std::vector<std::string>& args,
                               const std::string& input = "",
                               const std::vector<std::string>& env = {});

// In a child process: replaces it with the built zul and `args` (exits 121 if that fails).
[[noreturn]] void exec_zul(const std::vector<std::string>& args);
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

// zul started on a new pseudo-terminal (its standard input, output and error), in `dir`,
// with ZULTEMP unset; not waited for. False when the machine has no pseudo-terminals. With
// `stdout_path`, standard output goes to that file instead (created or emptied); `env` as
// run_zul's.
struct TerminalRun {
  int pid = -1;
  int master = -1;  // the terminal's other side: what zul shows is read here
};
bool start_on_terminal(const std::string& dir, const std::vector<std::string>& args,
                       TerminalRun& run, const std::string& stdout_path = "",
                       const std::vector<std::string>& env = {});
// Reads what the terminal shows until `want` has come (true), or until zul has ended or shown
// nothing for a long while (false). The wait only bounds a test that has already failed.
bool read_terminal_until(int master, std::string& seen, const std::string& want);
// Waits for the terminal run to end; its wait status.
int finish_terminal_run(TerminalRun& run);

// A full file system: a small tmpfs mounted for the test (root only; `mounted` is false
// elsewhere, and the test skips).
struct SmallFileSystem {
  TempDir base;
  std::string path;
  bool mounted = false;
  explicit SmallFileSystem(const char* size);
  ~SmallFileSystem();
};

// Waits until process `pid` is blocked on a file lock (it stands as a waiter in /proc/locks):
// true then, false when it ended first or nothing came for a minute (a test already failed).
bool wait_until_waiting_for_lock(pid_t pid);

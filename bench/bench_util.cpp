/*
 * Forks and runs child programs, measuring their wall time or peak memory, and prepares the
 * directories and input files they work on. Both measuring functions share one launcher and fold
 * failure into the sign of the result, so callers test for a negative value before using it.
 * Scratch directories are collected in one list that an exit handler walks.
 */
#include "bench_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

const char* const ZUL = ZUL_BINARY;

namespace {

// Starts argv[0] in `dir` with standard output to `stdout_path` (nowhere when empty), the
// other streams on /dev/null and, when threads > 0, ZULTHREADS set to it.
pid_t start_command(const std::string& dir, const std::vector<std::string>& argv,
                    const std::string& stdout_path, int threads) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int null = ::open("/dev/null", O_RDWR);
  // Opened before the chdir below, so a relative stdout_path is resolved against the caller's
  // directory, not `dir`.
  int out = stdout_path.empty() ? null : ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(null, 0);
  ::dup2(null, 2);
  if (::chdir(dir.c_str()) != 0) ::_exit(120);
  if (threads > 0) ::setenv("ZULTHREADS", std::to_string(threads).c_str(), 1);
  std::vector<char*> args;
  // execvp wants mutable, null-terminated pointers; `args` points into these strings, so the copy
  // must stay alive and unresized until the call.
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(121);
}

}  // namespace

double time_command(const std::string& dir, const std::vector<std::string>& argv,
                    const std::string& stdout_path) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = start_command(dir, argv, stdout_path, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Death by a signal counts as failure just like a nonzero exit, including the launcher's own 120
  // and 121.
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? s : -s;
}

long peak_rss_command(const std::string& dir, const std::vector<std::string>& argv, int threads) {
  pid_t pid = start_command(dir, argv, "", threads);
  int status = 0;
  struct rusage usage = {};
  ::wait4(pid, &status, 0, &usage);
  // The extra -1 keeps a failure negative even when the peak is 0: 0 gives -1, 2048 gives -2049.
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? usage.ru_maxrss : -usage.ru_maxrss - 1;
}

namespace {
std::vector<std::string> scratch;
void remove_scratch() {
  std::error_code ec;
  for (const std::string& d : scratch) std::filesystem::remove_all(d, ec);
}
}  // namespace

std::string bench_dir(const std::string& name) {
  const char* base = std::getenv("ZUL_BENCH_TMP");
  std::string d = std::string(base && *base ? base : "/tmp") + "/zb_" + name;
  std::error_code ec;
  // Reusing a name empties the earlier directory, so callers get a fresh one each time.
  std::filesystem::remove_all(d, ec);
  std::filesystem::create_directories(d);
  // Registered on the first call only; later directories join the same list, where a repeated name
  // does no harm.
  if (scratch.empty()) std::atexit(remove_scratch);
  scratch.push_back(d);
  return d;
}

void write_mixed_file(const std::string& path, uint64_t size, uint32_t seed) {
  static const char* words[] = {"int ",     "return ", "struct ", "static ", "const ", "if (",
                                "x",        "y",       " = ",     ";\n",     "{\n",    "}\n",
                                "#define ", "buffer",  "size_t ", "    ",    "0",      "1"};
  std::mt19937 rng(seed);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<char> buf;
  buf.reserve(1 << 20);
  uint64_t done = 0;
  while (done < size) {
    buf.clear();
    // Alternate text-like and binary-like stretches, like a mix of sources and programs.
    bool binary = (rng() % 4) == 0;
    while (buf.size() < (1 << 19)) {
      if (binary) {
        uint32_t r = rng();
        // Two thirds of the bytes are small (0 to 15), the rest span the full range: 0x00410201
        // leaves remainder 2 and gives 0x02, 0x00410202 is divisible by 3 and gives 0x41.
        buf.push_back(static_cast<char>((r % 3) ? (r >> 8) & 0x0F : r >> 16));
      } else {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        while (*w) buf.push_back(*w++);
      }
    }
    // A block may overshoot 512 KiB by part of a word; this cuts the last one so the file ends at
    // exactly `size`.
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
    std::fwrite(buf.data(), 1, n, f);
    done += n;
  }
  std::fclose(f);
}

std::string corpus_dir() {
  // Evaluated once per process, so a failed build is remembered as empty and not retried.
  static std::string dir = [] {
    if (const char* c = std::getenv("ZUL_CORPUS")) return std::string(c);
    std::string d = "/tmp/zulcorpus";
    struct stat st;
    if (::stat((d + "/MANIFEST.TXT").c_str(), &st) == 0) return d;
    std::string script = std::string(ZUL_SOURCE_DIR) + "/../shared/bench/make_corpus.sh";
    if (std::system(("bash '" + script + "' " + d + " >/dev/null 2>&1").c_str()) != 0)
      return std::string();
    return d;
  }();
  return dir;
}

bool have_program(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Peak memory does not grow with the thread count: `zul p` and `zul x` of an archive of 24
// entries that unpack to 15 MiB each (a small archive: the entries are mostly zeros) stay
// within 128 MiB at 15 threads, and at 256 threads within 1.5 times that. Every worker used
// to keep, in its own heap, the largest output it had decoded: some 230 MB at 15 threads
// for this archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "support/test_util.h"

namespace {

// The peak resident size of zul run in `dir` with `args` at `threads` threads, in KiB (its
// output goes nowhere); -1 when it did not exit 0.
long peak_kib(const std::string& dir, const std::vector<std::string>& args, int threads) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::setenv("ZULTHREADS", std::to_string(threads).c_str(), 1);
    exec_zul(args);
  }
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// An archive of `count` copies of one crunched entry that unpacks to 15 MiB.
Bytes large_entries_archive(const TempDir& d, int count) {
  Bytes big(15u << 20, 0);
  for (size_t k = 0; k < big.size(); k += 4096) big[k] = static_cast<uint8_t>(k / 4096 * 131);
  write_file(d.file("Z.DAT"), big);
  EXPECT_EQ(run_zul(d.path, {"a", "ONE", "Z.DAT"}).exit_code, 0);
  std::remove(d.file("Z.DAT").c_str());
  const Bytes one = read_file(d.file("ONE.ZUL"));
  std::remove(d.file("ONE.ZUL").c_str());
  return copies_of_entry(one, count);
}

TEST(MemoryBound, PrintAndExtractDoNotGrowWithThreads) {
  if (UNDER_ADDRESS_SANITIZER || UNDER_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers' runtime keeps freed memory and shadows the rest";
  TempDir d;
  write_file(d.file("BIG.ZUL"), large_entries_archive(d, 24));
  for (const std::string command : {"p", "x"}) {
    TempDir out;
    long peak[2];
    const int threads[2] = {15, 256};
    for (int k = 0; k < 2; ++k) {
      for (const std::string& name : list_dir(out.path)) std::remove(out.file(name).c_str());
      peak[k] = peak_kib(out.path, {command, d.file("BIG.ZUL")}, threads[k]);
      ASSERT_GT(peak[k], 0) << command;
    }
    EXPECT_LE(peak[0], 128 * 1024) << "zul " << command << " at 15 threads: " << peak[0] << " KiB";
    EXPECT_LE(peak[1], peak[0] * 3 / 2)
        << "zul " << command << " at 256 threads: " << peak[1] << " KiB, at 15: " << peak[0];
  }
}

}  // namespace

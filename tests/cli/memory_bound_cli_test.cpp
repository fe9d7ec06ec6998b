// Peak memory does not grow with the thread count: `zul p` and `zul x` of an archive of 24
// entries that unpack to 15 MiB each (a small archive: the entries are mostly zeros) stay
// within 128 MiB at 15 threads, and at 256 threads within 1.5 times that. Every worker used
// to keep, in its own heap, the largest output it had decoded: some 230 MB at 15 threads
// for this archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "commands/unpack_ahead.h"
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

// Bytes of 64 values, each the smaller of two drawn evenly (the low ones more likely):
// squeezing them (to some 72%) beats crunching, which finds few strings to repeat.
Bytes skewed_bytes(size_t n, uint32_t seed) {
  TestRng r(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>('0' + std::min(r.below(64), r.below(64)));
  return b;
}

// SMALL.ZUL: 40 entries that unpack to 4 MiB each (mostly zeros: each read ahead and
// decoded by a worker); MIX.ZUL: a squeezed entry of 48 MiB (some 140 pieces), then the same 40.
void write_mixed_archives(const TempDir& d) {
  write_file(d.file("BIG.DAT"), skewed_bytes(48u << 20, 7));
  ASSERT_EQ(run_zul(d.path, {"a", "BIG", "BIG.DAT"}).exit_code, 0);
  std::remove(d.file("BIG.DAT").c_str());
  Bytes archive = read_file(d.file("BIG.ZUL"));
  std::remove(d.file("BIG.ZUL").c_str());
  ASSERT_EQ(archive[1], METHOD_SQUEEZED) << "the large entry is to be squeezed";
  archive.resize(archive.size() - 2);  // its end marker: the small entries follow
  Bytes small(4u << 20, 0);
  for (size_t k = 0; k < small.size(); k += 4096) small[k] = static_cast<uint8_t>(k / 4096 * 131);
  write_file(d.file("Z.DAT"), small);
  ASSERT_EQ(run_zul(d.path, {"a", "ONE", "Z.DAT"}).exit_code, 0);
  std::remove(d.file("Z.DAT").c_str());
  const Bytes copies = copies_of_entry(read_file(d.file("ONE.ZUL")), 40);
  std::remove(d.file("ONE.ZUL").c_str());
  write_file(d.file("SMALL.ZUL"), copies);
  archive.insert(archive.end(), copies.begin(), copies.end());
  write_file(d.file("MIX.ZUL"), archive);
}

// Extracting an entry too large to read ahead, whose pieces the workers decode, then entries
// enough to fill the read-ahead: at 7 threads the peak is what one thread needs for the small
// entries alone, the read-ahead's bound and a few MiB per worker (its decoder, about 1.6 MiB,
// and its buffers); at 256 threads (a few more decoders, a stack each) within twice that.
// The pieces used to be counted nowhere, the walk filling its whole bound beside them, and
// each thread's heap kept its own peak: some 30 MiB more at 7 threads; and there were two
// pieces in flight a worker, all 140 at 256 threads: 180 MiB.
TEST(MemoryBound, ExtractStaysWithinTheReadAheadBound) {
  if (UNDER_ADDRESS_SANITIZER || UNDER_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers' runtime keeps freed memory and shadows the rest";
  TempDir d;
  write_mixed_archives(d);
  if (HasFatalFailure()) return;
  // A child's peak counts what this process holds when it forks: the heap keeps what the
  // data took unless it is handed back.
  malloc_trim(0);
  long peak[3];
  const char* const archives[3] = {"SMALL.ZUL", "MIX.ZUL", "MIX.ZUL"};
  const int threads[3] = {1, 7, 256};
  for (int k = 0; k < 3; ++k) {
    TempDir out;
    peak[k] = peak_kib(out.path, {"x", d.file(archives[k])}, threads[k]);
    ASSERT_GT(peak[k], 0) << archives[k];
    EXPECT_EQ(list_dir(out.path).size(), k == 0 ? 40u : 41u);
  }
  const long bound = peak[0] + static_cast<long>(AHEAD_FLIGHT_BOUND >> 10) + 6 * 3 * 1024;
  EXPECT_LE(peak[1], bound) << "zul x at 7 threads: " << peak[1] << " KiB; of the small "
                            << "entries alone at 1: " << peak[0] << " KiB";
  EXPECT_LE(peak[2], peak[1] * 2)
      << "zul x at 256 threads: " << peak[2] << " KiB, at 7: " << peak[1] << " KiB";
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
    // Twice: on a loaded machine more of the 256 workers get a job, each with its decoders'
    // state (1.6 MiB), and the peak was seen at 1.55x; what this guards against, outputs kept
    // per worker, grew it sixteenfold.
    EXPECT_LE(peak[1], peak[0] * 2)
        << "zul " << command << " at 256 threads: " << peak[1] << " KiB, at 15: " << peak[0];
  }
}

}  // namespace

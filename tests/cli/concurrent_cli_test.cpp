// Several zul processes at work in one directory at once: each keeps its work files to
// itself, so every archive they write is sound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

constexpr int RUNS = 8;

// Runs zul RUNS times at once, the k-th with args(k).
template <typename Args>
std::vector<RunResult> at_once(const std::string& dir, Args args) {
  std::vector<RunResult> results(RUNS);
  std::vector<std::thread> threads;
  for (int k = 0; k < RUNS; ++k)
    threads.emplace_back([&, k] { results[k] = run_zul(dir, args(k)); });
  for (std::thread& t : threads) t.join();
  return results;
}

TEST(Concurrent, AddsAndConvertsInOneDirectoryKeepTheirWorkFilesApart) {
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "processes side by side on 32 MiB files: too slow under TSan";
  TempDir d;
  const Bytes big = many_words(32 * 1024 * 1024);
  write_file(d.file("big.txt"), big);
  write_file(d.file("small.c"), text_like(5000, 3));
  auto arc = [](int k) { return "ARC" + std::to_string(k); };

  std::vector<RunResult> adds =
      at_once(d.path, [&](int k) { return std::vector<std::string>{"a", arc(k), "big.txt", "small.c"}; });
  for (int k = 0; k < RUNS; ++k) {
    SCOPED_TRACE(arc(k));
    EXPECT_EQ(adds[k].exit_code, 0) << adds[k].err;
    EXPECT_EQ(adds[k].out, "Creating new archive: " + arc(k) + ".ZUL\n" +
                               "Adding file:   BIG.TXT        analyzing, crunching, done.\n"
                               "Adding file:   SMALL.C        analyzing, crunching, done.\n");
    std::vector<ArchiveEntry> es = entries_of(read_file(d.file(arc(k) + ".ZUL")));
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].method, 6);
    EXPECT_GT(es[0].packed_size, 16 * 1024 * 1024);
  }

  std::vector<RunResult> converts =
      at_once(d.path, [&](int k) { return std::vector<std::string>{"cn", arc(k)}; });
  for (int k = 0; k < RUNS; ++k) EXPECT_EQ(converts[k].exit_code, 0) << converts[k].err;

  for (int k = 0; k < RUNS; ++k) {
    SCOPED_TRACE(arc(k));
    RunResult t = run_zul(d.path, {"t", arc(k)});
    EXPECT_EQ(t.out, "File BIG.TXT is okay\nFile SMALL.C is okay\nNo errors detected\n");
  }
  // No work file is left, under its own name or a private one.
  std::vector<std::string> want = {"ARC0.ZUL", "ARC1.ZUL", "ARC2.ZUL", "ARC3.ZUL", "ARC4.ZUL",
                                   "ARC5.ZUL", "ARC6.ZUL", "ARC7.ZUL", "big.txt",  "small.c"};
  EXPECT_EQ(list_dir(d.path), want);
}

// Rewrites of archives in different directories run side by side; with one ZULTEMP they
// all make their work files in one place.
TEST(Concurrent, AddsWithOneZultempKeepTheirWorkFilesApart) {
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "processes side by side on 32 MiB files: too slow under TSan";
  TempDir d;
  write_file(d.file("big.txt"), many_words(32 * 1024 * 1024));
  ASSERT_EQ(::mkdir(d.file("tmp").c_str(), 0700), 0);
  std::string zultemp = "ZULTEMP=";
  zultemp += d.file("tmp");
  zultemp += '/';
  auto place = [&](int k) {
    std::string w = "w";
    w += std::to_string(k);
    return d.file(w);
  };
  for (int k = 0; k < RUNS; ++k) ASSERT_EQ(::mkdir(place(k).c_str(), 0700), 0);
  std::vector<RunResult> results(RUNS);
  std::vector<std::thread> threads;
  for (int k = 0; k < RUNS; ++k)
    threads.emplace_back([&, k] { results[k] = run_zul(place(k), {"a", "arc", "../big.txt"}, "", {zultemp}); });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < RUNS; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(results[k].exit_code, 0) << results[k].err;
    EXPECT_EQ(results[k].out, "Creating new archive: ARC.ZUL\n"
                              "Adding file:   BIG.TXT        analyzing, crunching, done.\n");
    EXPECT_EQ(run_zul(place(k), {"t", "arc"}).out, "File BIG.TXT is okay\nNo errors detected\n");
  }
  EXPECT_EQ(list_dir(d.file("tmp")), std::vector<std::string>{});
}

// A stop while a large file is crunched into the work file: the work file goes with the
// new archive, the old archive stays.
TEST(Concurrent, SignalWhileTheWorkFileIsInUseRemovesIt) {
  TempDir d;
  write_file(d.file("big.txt"), many_words(64 * 1024 * 1024));
  const Bytes old = archive_bytes({text_entry("OLD.C", "old")});
  write_file(d.file("T.ZUL"), old);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::chdir(d.path.c_str()) != 0) ::_exit(120);
    ::dup2(null, 1);
    ::unsetenv("ZULTEMP");
    exec_zul({"a", "t", "big.txt"});
  }
  ASSERT_GT(pid, 0);
  bool seen = false;
  for (int k = 0; k < 60000 && !seen; ++k) {
    seen = path_exists(d.file("$ZULTEMP.CRN"));
    if (!seen) ::usleep(1000);
  }
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(seen) << "the work file never appeared";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "big.txt"}));
  EXPECT_EQ(read_file(d.file("T.ZUL")), old);
}

}  // namespace

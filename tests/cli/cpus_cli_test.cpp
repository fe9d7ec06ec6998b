// The default thread count is the CPUs zul may run on: under `taskset` it runs no more
// threads than it would be told to run on those CPUs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

int thread_count_of(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// Runs `x A.ZUL` in `dir` on the CPUs of `cpus` (all when empty) with ZULTHREADS as given
// ("" unsets it). The first entry's file exists, so zul stops at the overwrite question
// with its workers started; the threads it runs then are counted, and the answer is N.
int threads_at_question(const std::string& dir, const std::vector<int>& cpus,
                        const std::string& threads) {
  int to_zul[2], from_zul[2];
  if (::pipe(to_zul) != 0 || ::pipe(from_zul) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c : cpus) CPU_SET(c, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(122);
    }
    if (threads.empty())
      ::unsetenv("ZULTHREADS");
    else
      ::setenv("ZULTHREADS", threads.c_str(), 1);
    ::unsetenv("ZULTEMP");
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(to_zul[0], 0);
    ::dup2(from_zul[1], 1);
    ::close(to_zul[1]);
    ::close(from_zul[0]);
    exec_zul({"x", "A.ZUL"});
  }
  ::close(to_zul[0]);
  ::close(from_zul[1]);
  std::string seen;
  char buf[512];
  while (seen.find("Overwrite it (y/n)? ") == std::string::npos) {
    const ssize_t n = ::read(from_zul[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  const int count = seen.find("Overwrite it") == std::string::npos ? -1 : thread_count_of(pid);
  (void)!::write(to_zul[1], "n\n", 2);
  ::close(to_zul[1]);
  while (::read(from_zul[0], buf, sizeof buf) > 0) {
  }
  ::close(from_zul[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return count;
}

TEST(CpusCli, ThreadsWithinTheAffinityMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  std::vector<int> two;
  for (int c = 0; c < CPU_SETSIZE && two.size() < 2; ++c)
    if (CPU_ISSET(c, &own)) two.push_back(c);
  if (CPU_COUNT(&own) < 3) GTEST_SKIP() << "fewer than three CPUs: a mask of two leaves all";

  TempDir d;
  write_file(d.file("ONE.TXT"), std::string(5000, 'a'));
  write_file(d.file("TWO.TXT"), std::string(5000, 'b'));
  ASSERT_EQ(run_zul(d.path, {"a", "A.ZUL", "ONE.TXT", "TWO.TXT"}, "", {"ZULTHREADS=1"}).exit_code, 0);
  ::unlink(d.file("TWO.TXT").c_str());

  const int told_two = threads_at_question(d.path, {}, "2");
  const int told_all = threads_at_question(d.path, {}, std::to_string(CPU_COUNT(&own)));
  ASSERT_GT(told_two, 1);
  ASSERT_GT(told_all, told_two);  // the count shows in the threads zul runs
  EXPECT_EQ(threads_at_question(d.path, two, ""), told_two);
  // The setting still decides, whatever the mask.
  EXPECT_EQ(threads_at_question(d.path, two, std::to_string(CPU_COUNT(&own))), told_all);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"A.ZUL", "ONE.TXT", "TWO.TXT"}));
}

}  // namespace

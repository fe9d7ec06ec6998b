#include <gtest/gtest.h>

#include <sched.h>

#include "host/cpus.h"

// A cgroup's "cpu.max" gives its quota over its period; a part of a CPU counts as a CPU.
TEST(Cpus, QuotaOfCpuMax) {
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {
      {"max 100000\n", 0},     {"max\n", 0},           {"", 0},
      {"100000 100000\n", 1},  {"150000 100000\n", 2}, {"50000 100000\n", 1},
      {"800000 100000\n", 8},  {"800001 100000", 9},   {"1 1000000\n", 1},
      {"0 100000\n", 0},       {"100000 0\n", 0},      {"100000\n", 0},
      {"x 100000\n", 0},       {"100000 max\n", 0},    {" 100000 100000\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpus_of_cpu_max(c.text), c.want);
  }
}

// Only the unified hierarchy's line ("0::") names the cgroup whose cpu.max counts.
TEST(Cpus, CgroupPathOfTheUnifiedHierarchy) {
  EXPECT_EQ(cgroup_v2_path("0::/user.slice/session-2.scope\n"), "/user.slice/session-2.scope");
  EXPECT_EQ(cgroup_v2_path("12:cpu,cpuacct:/docker/abc\n1:name=systemd:/x\n0::/docker/abc\n"),
            "/docker/abc");
  EXPECT_EQ(cgroup_v2_path("0::/\n"), "/");
  EXPECT_EQ(cgroup_v2_path("4:memory:/m\n1:cpu:/\n"), "");
  EXPECT_EQ(cgroup_v2_path("10::/not/v2\n"), "");
  EXPECT_EQ(cgroup_v2_path(""), "");
}

// The count never passes the CPUs of the affinity mask, and is at least one.
TEST(Cpus, WithinTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int n = usable_cpus();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, CPU_COUNT(&set));
}

#include "host/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/names.h"

namespace {

// A small file of /proc or /sys, whole (empty when it cannot be read). These files are a
// line or a few; 4 KiB reads any of them in one go.
std::string read_small_file(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The CPUs of the affinity mask; 0 when it cannot be had. The mask is sized for the
// processors configured, so a machine of more than the 1024 CPUs of a plain cpu_set_t is
// counted whole.
int affinity_cpus() {
  long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  if (configured < 1) configured = 1;
  // Doubled until the kernel takes it: its own mask may be larger than the CPUs configured.
  for (long cpus = configured < 1024 ? 1024 : configured; cpus <= (1L << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool got = ::sched_getaffinity(0, size, set) == 0;
    const int count = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return count;
  }
  return 0;
}

// The smallest quota of the cgroup at `path` and of every cgroup above it; 0 for none.
int quota_cpus(std::string path) {
  int least = 0;
  for (;;) {
    const int cpus = cpus_of_cpu_max(read_small_file("/sys/fs/cgroup" + path + "/cpu.max"));
    if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
    if (path.find('/') == std::string::npos || path.size() <= 1) return least;
    path = directory_of(path);
    if (path == "/") path.clear();  // the root's own file: /sys/fs/cgroup/cpu.max
  }
}

}  // namespace

int cpus_of_cpu_max(const std::string& text) {
  const char* p = text.c_str();
  char* end = nullptr;
  if (*p < '0' || *p > '9') return 0;  // "max", or nothing
  const unsigned long long quota = std::strtoull(p, &end, 10);
  if (*end != ' ') return 0;
  p = end + 1;
  if (*p < '0' || *p > '9') return 0;
  const unsigned long long period = std::strtoull(p, &end, 10);
  if (period == 0 || quota == 0) return 0;
  // Rounded up: a quota of 1.5 CPUs keeps two threads busy half the time each.
  const unsigned long long cpus = (quota + period - 1) / period;
  return cpus > 1u << 20 ? 1 << 20 : static_cast<int>(cpus);
}

std::string cgroup_v2_path(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) line_end = text.size();
    if (text.compare(at, 3, "0::") == 0) return text.substr(at + 3, line_end - at - 3);
    at = line_end + 1;
  }
  return std::string();
}

int usable_cpus() {
  int cpus = affinity_cpus();
  if (cpus < 1) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpus = online > 0 ? static_cast<int>(online) : 1;
  }
  const std::string path = cgroup_v2_path(read_small_file("/proc/self/cgroup"));
  if (!path.empty() && path[0] == '/') {
    const int quota = quota_cpus(path);
    if (quota > 0 && quota < cpus) cpus = quota;
  }
  return cpus;
}

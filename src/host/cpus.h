// The CPUs this process may run on: the default thread count when "ZULTHREADS" is unset.
//
// The processors online are not what a process may use: `taskset`, a container's cpuset or
// a service's affinity leaves it fewer, and a cgroup's CPU quota (cgroup v2 "cpu.max", as a
// container's `--cpus` sets it) lets it run only so many CPUs' worth of time. More threads
// than that only take turns on the CPUs given.
#pragma once

#include <string>

// The CPUs of the affinity mask, capped by the quota of the process's cgroup and of each
// cgroup above it (at least 1).
int usable_cpus();

// The CPUs a "cpu.max" text allows: "QUOTA PERIOD" gives QUOTA / PERIOD rounded up; 0 for
// "max" (no quota) and for anything that cannot be read as either.
int cpus_of_cpu_max(const std::string& text);
// The cgroup v2 path of a "/proc/self/cgroup" text (its "0::" line, such as "/user.slice");
// empty when there is none (a process under cgroup v1 only).
std::string cgroup_v2_path(const std::string& text);

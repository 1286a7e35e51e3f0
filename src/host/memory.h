// How much memory a call may take, to refuse work that cannot fit before the
// operating system or the host has to.
#pragma once

#include <string>

namespace warpmc::host {

// The machine's physical memory (0 where it cannot be told).
double physical_memory_bytes();

// The tightest of the limits a call meets, and what it is.
struct MemoryLimit {
    enum Kind { None, Physical, AddressSpace, DataSize, ControlGroup };
    Kind kind = None;
    double bytes = 0;  // 0 with kind None: no limit can be told
};

// The smallest of: the machine's physical memory; what the process may still
// map under its address-space limit (RLIMIT_AS, ulimit -v) and under its data
// limit (RLIMIT_DATA, ulimit -d), each less what it maps already; and its
// control group's memory limit (cgroup v2 memory.max, v1
// memory.limit_in_bytes, the smallest along the group's path) less what the
// process holds in memory.
MemoryLimit memory_limit();

// The memory limit of the control group that `proc_cgroup` (the text of
// /proc/self/cgroup) names, with the cgroup file systems mounted under `root`
// (normally /sys/fs/cgroup): the smallest limit from the group up to the root
// of its hierarchy, in bytes; 0 where there is none.
double cgroup_memory_limit(const std::string& proc_cgroup, const std::string& root);

}  // namespace warpmc::host

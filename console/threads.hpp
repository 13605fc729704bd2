// How many threads a run may use.
#pragma once
#include <cstdint>

// The most threads -j takes.
constexpr std::uint32_t most_threads = 1024;

// The CPUs this process may run on (taskset and cgroup cpusets narrow
// them), at least 1 whatever fails.
unsigned cpus_available();

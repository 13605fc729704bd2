// How many threads a run may use.
#pragma once
#include <cstdint>

// The most threads -j takes.
constexpr std::uint32_t most_threads = 1024;

// The CPUs this process may run on (taskset and cgroup cpusets narrow
// them), at least 1 whatever fails.
unsigned cpus_available();

// The threads of a run: the -j value (setting), or else the CPUs available,
// but one below `alone_below` decimals, where the threads' hand-overs cost
// more than they gain.
unsigned run_threads(std::uint32_t setting, std::uint32_t decimals_count, std::uint32_t alone_below);

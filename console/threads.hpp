// How many threads a run may use.
#pragma once
#include <cstdint>
#include <memory>

#include "kernel/wavefront.hpp"

// The most threads -j takes.
constexpr std::uint32_t most_threads = 1024;

// The CPUs this process may run on (taskset and cgroup cpusets narrow
// them), at least 1 whatever fails.
unsigned cpus_available();

// The threads of a run: the -j value (setting), or else the CPUs available,
// but one below `alone_below` decimals, where the threads' hand-overs cost
// more than they gain.
unsigned run_threads(std::uint32_t setting, std::uint32_t decimals_count, std::uint32_t alone_below);

// A team of `threads` for the run's loops. Its threads take no signal that
// the run handles: the handlers hand the terminal over and back, and must
// not run beside the caller's own use of it.
std::unique_ptr<wave_team> start_team(unsigned threads);

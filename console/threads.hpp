// How many threads a run may use.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "kernel/wavefront.hpp"

// The most threads -j takes.
constexpr std::uint32_t most_threads = 1024;

// The CPUs this process may run on (taskset and cgroup cpusets narrow
// them), at least 1 whatever fails.
unsigned cpus_available();

// Below this many decimals a run is faster on one thread: the threads'
// hand-overs cost more than they gain.
constexpr std::uint32_t threads_from = 20000;

// The team for a run's loops: as many threads as the -j value (setting), or
// else as the CPUs available, but one below threads_from decimals; none
// (nullptr) for one thread. Its threads take no signal that the run
// handles: the handlers hand the terminal over and back, and must not run
// beside the caller's own use of it.
std::unique_ptr<wave_team> run_team(std::uint32_t setting, std::uint32_t decimals_count);

// Starts work on a thread of its own, which takes none of the signals the
// run handles, and leaves it to go on until it ends or the process does;
// throws std::system_error where no thread can be had.
void start_unwatched(std::function<void()> work);

// Runs work(wake) on a thread of its own, which takes none of the signals
// the run handles, while the caller's thread calls poll() about every
// poll_ms milliseconds, at once when the work calls wake(), and once when
// the work ends. Returns true once the work is done, false as soon as
// poll() returns false: the work then goes on unwatched until the process
// ends, so it must own what it uses.
bool run_beside(std::function<void(const std::function<void()>& wake)> work, const std::function<bool()>& poll,
                unsigned poll_ms = 100);

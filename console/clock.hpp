// Run clock: wall-clock milliseconds since the process started, monotonic,
// held in 32 bits (it wraps after 49.7 days).
#pragma once
#include <cstdint>

constexpr std::uint32_t ticks_per_second = 1000;

std::uint32_t run_clock_ms();

// The run clock in the tick type of a configuration.
template <class T>
inline T run_clock() {
    return static_cast<T>(run_clock_ms());
}

// a - b in the tick type, wrapping as 32-bit clock values do.
template <class T>
inline T tick_diff(T a, T b) {
    return static_cast<T>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// a + b in the tick type, wrapping the same way: times read from a context
// file may be anything, and a signed sum must not overflow.
template <class T>
inline T tick_add(T a, T b) {
    return static_cast<T>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

/*
 * Takes a monotonic reading when statics are initialised and reports later readings as the
 * difference from it, cut to 32 bits.
 */
#include "console/clock.hpp"

#include <ctime>

namespace {
std::int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
const std::int64_t process_start = monotonic_ms();
}  // namespace

std::uint32_t run_clock_ms() {
    return static_cast<std::uint32_t>(monotonic_ms() - process_start);
}

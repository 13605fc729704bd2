// The two build configurations. They differ only in limb width, counter widths
// and the signedness of run-clock values.
#pragma once
#include <cstdint>

#include "kernel/limb.hpp"

struct cfg16 {
    using limb = std::uint16_t;
    using wide = limb_traits<limb>::wide;
    using counter = std::uint16_t;  // limb_count, lead, phase, term counters
    using series_counter = std::uint32_t;  // the odd divisor of an arctangent term
    using ticks = std::int32_t;     // run-clock values and refresh_time
    static constexpr unsigned limb_bits = limb_traits<limb>::bits;
    static constexpr std::uint32_t max_limb_count = 65535;   // sizing bound
    static constexpr std::uint32_t max_alloc_limbs = 32767;  // one number <= 65535 bytes
};

struct cfg32 {
    using limb = std::uint32_t;
    using wide = limb_traits<limb>::wide;
    using counter = std::uint32_t;
    using series_counter = std::uint64_t;  // passes 2^32 near the top of the decimals range
    using ticks = std::uint32_t;
    static constexpr unsigned limb_bits = limb_traits<limb>::bits;
    static constexpr std::uint32_t max_limb_count = 0xFFFFFFFFu;
    static constexpr std::uint32_t max_alloc_limbs = 0xFFFFFFFFu;
};

// The context file vorla.$$$: a little-endian header and the two numbers,
// e_term then e_sum. The counters are as wide as the configuration's.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "console/context_file.hpp"
#include "kernel/sizing.hpp"

template <class Cfg>
struct vorla_header {
    using counter = typename Cfg::counter;
    using ticks = typename Cfg::ticks;
    std::uint32_t decimals_count = 0;
    ticks refresh_time = 0;
    counter phase = 0;
    counter lead = 0;
    counter term_number = 0;
    counter nested_divisor = 0;
    ticks elapsed = 0;  // elapsed_at_save on writing, method_elapsed on reading

    static constexpr unsigned w = sizeof(counter);

    std::array<header_field, 7> fields() {
        return {
            field("decimals count", 4, 0, decimals_count),
            field("refresh time", 4, 4, refresh_time),
            field("phase", w, 8, phase),
            field("lead", w, 8 + w, lead),
            field("term number", w, 8 + 2 * w, term_number),
            field("nested divisor", w, 8 + 3 * w, nested_divisor),
            field("elapsed", 4, 8 + 4 * w, elapsed),
        };
    }
};

// The largest term_number that method 1 can reach with N limbs: the term
// 1/m! is gone once m! exceeds B^(N-1), so term_number stays below m + 2.
inline std::uint64_t vorla_term_bound(std::uint64_t N, unsigned limb_bits) {
    const double target = double(limb_bits) * double(N - 1) + 1.0;
    std::uint64_t lo = 2, hi = 1ull << 33;
    while (lo < hi) {  // first m with log2(m!) > target
        std::uint64_t mid = lo + (hi - lo) / 2;
        if (std::lgamma(double(mid) + 1.0) / std::log(2.0) > target)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo + 3;  // margin for lgamma's rounding
}

// Whether a file of file_length bytes with this header is one that a save
// writes. On success *limbs is the limb_count it implies.
template <class Cfg>
bool vorla_context_valid(const vorla_header<Cfg>& h, long long file_length, std::uint64_t* limbs) {
    using limb = typename Cfg::limb;
    const std::uint64_t N = limbs_for(h.decimals_count, digits_per_limb_of(Cfg::limb_bits));
    if (N > Cfg::max_alloc_limbs) return false;
    vorla_header<Cfg> layout;
    const std::size_t header_bytes = header_size(layout.fields());
    if (file_length < 0 || std::uint64_t(file_length) != header_bytes + 2 * N * sizeof(limb)) return false;
    if (h.phase < 1 || h.phase > 4) return false;
    if (h.lead < 1 || h.lead > N + 1) return false;
    if (h.term_number < 2 || h.term_number > vorla_term_bound(N, Cfg::limb_bits)) return false;
    if (h.phase == 3 && (h.nested_divisor < 2 || h.nested_divisor > h.term_number)) return false;
    *limbs = N;
    return true;
}

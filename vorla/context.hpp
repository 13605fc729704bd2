// The context file vorla.$$$: a little-endian header and the two numbers.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kernel/le.hpp"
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

    static constexpr std::size_t size = 8 + 4 * sizeof(counter) + 4;  // 20 or 28

    void encode(unsigned char* p) const {
        put_le(p, decimals_count);
        put_le(p + 4, refresh_time);
        p += 8;
        for (counter c : {phase, lead, term_number, nested_divisor}) {
            put_le(p, c);
            p += sizeof(counter);
        }
        put_le(p, elapsed);
    }

    void decode(const unsigned char* p) {
        decimals_count = get_le<std::uint32_t>(p);
        refresh_time = get_le<ticks>(p + 4);
        p += 8;
        for (counter* c : {&phase, &lead, &term_number, &nested_divisor}) {
            *c = get_le<counter>(p);
            p += sizeof(counter);
        }
        elapsed = get_le<ticks>(p);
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
    const std::uint64_t N = limbs_for(h.decimals_count, std::log10(2.0) * Cfg::limb_bits);
    if (N > Cfg::max_alloc_limbs) return false;
    if (file_length < 0 ||
        std::uint64_t(file_length) != vorla_header<Cfg>::size + 2 * N * sizeof(limb))
        return false;
    if (h.phase < 1 || h.phase > 4) return false;
    if (h.lead < 1 || h.lead > N + 1) return false;
    if (h.term_number < 2 || h.term_number > vorla_term_bound(N, Cfg::limb_bits)) return false;
    if (h.phase == 3 && (h.nested_divisor < 2 || h.nested_divisor > h.term_number)) return false;
    *limbs = N;
    return true;
}

// The context file vorla.$$$: a little-endian header and the two numbers,
// e_term then e_sum. The counters are as wide as the configuration's.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "console/context_file.hpp"
#include "kernel/config.hpp"
#include "kernel/proven.hpp"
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
    return vanishing_factorial(std::uint64_t(limb_bits) * (N - 1)) + 3;  // + 1 would do; 2 more to spare
}

// The two builds of vorla, each with its refusal of the other's file.
template <class Cfg>
struct vorla_build;
template <>
struct vorla_build<cfg32> {
    using other = cfg16;
    static constexpr const char* foreign =
        "Context file vorla.$$$ was saved by vorla16; resume it with vorla16, or run with -i to start afresh.";
};
template <>
struct vorla_build<cfg16> {
    using other = cfg32;
    static constexpr const char* foreign =
        "Context file vorla.$$$ was saved by vorla; resume it with vorla, or run with -i to start afresh.";
};

// The bytes of a whole file of this layout for a decimals count.
template <class Cfg>
std::uint64_t vorla_context_size(std::uint32_t decimals_count) {
    vorla_header<Cfg> layout;
    return header_size(layout.fields()) +
           2 * sizeof(typename Cfg::limb) * limbs_for(decimals_count, digits_per_limb_of(Cfg::limb_bits));
}

// Whether a file of file_length bytes with this header is one that a save
// writes. On success *limbs is the limb_count it implies.
template <class Cfg>
bool vorla_context_valid(const vorla_header<Cfg>& h, long long file_length, std::uint64_t* limbs) {
    const std::uint64_t N = limbs_for(h.decimals_count, digits_per_limb_of(Cfg::limb_bits));
    if (N > Cfg::max_alloc_limbs) return false;
    if (file_length < 0 || std::uint64_t(file_length) != vorla_context_size<Cfg>(h.decimals_count)) return false;
    if (h.phase < 1 || h.phase > 4) return false;
    if (h.lead < 1 || h.lead > N + 1) return false;
    if (h.term_number < 2 || h.term_number > vorla_term_bound(N, Cfg::limb_bits)) return false;
    if (h.phase == 3 && (h.nested_divisor < 2 || h.nested_divisor > h.term_number)) return false;
    *limbs = N;
    return true;
}

// A file that vorla_context_valid refuses: the other build's (for one count
// vorla16's file is 12 to 20 bytes smaller, so a size tells them apart), or
// damaged.
template <class Cfg>
context_check vorla_context_check(const vorla_header<Cfg>& h, long long file_length, std::uint64_t* limbs) {
    if (vorla_context_valid(h, file_length, limbs)) return context_check::usable;
    using other = typename vorla_build<Cfg>::other;
    return damaged_or_foreign<other>(h.decimals_count, file_length, vorla_context_size<other>(h.decimals_count));
}

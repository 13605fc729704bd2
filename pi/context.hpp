// The context file pi.$$$: a little-endian header, then five numbers of
// limb_count limbs each (atn_work, pi_sum, atn239_cache, atn57_cache,
// series_power). pi and pi32 write it in layouts of their own, under the
// same name; the sizes of the two never coincide, which tells them apart.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "console/context_file.hpp"
#include "kernel/config.hpp"
#include "kernel/sizing.hpp"

template <class Cfg>
struct pi_header {
    using ticks = typename Cfg::ticks;
    std::uint32_t decimals_count = 0;
    ticks refresh_time = 0;
    std::uint32_t formula = 0;
    std::uint32_t phase = 0;
    typename Cfg::counter lead = 0;
    std::int32_t series_sign = 0;
    typename Cfg::series_counter series_n = 0;
    ticks total_time = 0;
    ticks series_elapsed = 0;  // elapsed_at_save on writing

    static constexpr std::size_t numbers = 5;

    // pi: 32 bytes, the phase at offset 10 not 4-byte aligned. pi32: 40
    // bytes, every field on its own width's boundary.
    std::array<header_field, 9> fields() {
        constexpr unsigned c = Cfg::limb_bits == 16 ? 2 : 4;  // formula and lead
        constexpr unsigned n = sizeof(series_n);
        return {
            field("decimals count", 4, 0, decimals_count),
            field("refresh time", 4, 4, refresh_time),
            field("formula", c, 8, formula),
            field("phase", 4, 8 + c, phase),
            field("lead", c, 12 + c, lead),
            field("series sign", 4, 12 + 2 * c, series_sign),
            field("series n", n, 16 + 2 * c, series_n),
            field("total time", 4, 16 + 2 * c + n, total_time),
            field("series time", 4, 20 + 2 * c + n, series_elapsed),
        };
    }
};

// The two builds of pi, each with its refusal of the other's file.
template <class Cfg>
struct pi_build;
template <>
struct pi_build<cfg16> {
    using other = cfg32;
    static constexpr const char* foreign =
        "Context file pi.$$$ was saved by pi32; resume it with pi32, or run with -i to start afresh.";
};
template <>
struct pi_build<cfg32> {
    using other = cfg16;
    static constexpr const char* foreign =
        "Context file pi.$$$ was saved by pi; resume it with pi, or run with -i to start afresh.";
};

// The bytes of a whole file of this layout for a decimals count.
template <class Cfg>
std::uint64_t pi_context_size(std::uint32_t decimals_count) {
    pi_header<Cfg> layout;
    return header_size(layout.fields()) + pi_header<Cfg>::numbers * sizeof(typename Cfg::limb) *
                                              limbs_for(decimals_count, digits_per_limb_of(Cfg::limb_bits));
}

// The phases that belong to each formula.
inline std::uint32_t pi_first_phase(std::uint32_t formula) { return formula == 1 ? 1 : formula == 2 ? 4 : 7; }
inline std::uint32_t pi_last_phase(std::uint32_t formula) { return formula == 1 ? 3 : formula == 2 ? 6 : 11; }

// Whether a file of file_length bytes starting with this header is one that a
// save writes, so that the arithmetic can safely go on from it. On success
// *limbs is the limb_count it implies.
template <class Cfg>
bool pi_context_valid(const pi_header<Cfg>& h, long long file_length, std::uint64_t* limbs) {
    if (h.decimals_count == 0) return false;
    const std::uint64_t N = limbs_for(h.decimals_count, digits_per_limb_of(Cfg::limb_bits));
    if (N > Cfg::max_alloc_limbs) return false;
    if (file_length < 0 || std::uint64_t(file_length) != pi_context_size<Cfg>(h.decimals_count)) return false;
    if (h.formula < 1 || h.formula > 3) return false;
    if (h.phase < pi_first_phase(h.formula) || h.phase > pi_last_phase(h.formula)) return false;
    if (h.lead < 1 || h.lead > N + 1) return false;
    if (h.series_sign != 0 && h.series_sign != 1) return false;
    if (h.series_n % 2 == 0) return false;
    // the divider takes none from 2^63 on; a series, resumed ever so often,
    // stays far below 2^62
    if (std::uint64_t(h.series_n) >> 62) return false;
    *limbs = N;
    return true;
}

// A file that pi_context_valid refuses: another build's, or damaged. No
// build saves a count of 0.
template <class Cfg>
context_check pi_context_check(const pi_header<Cfg>& h, long long file_length, std::uint64_t* limbs) {
    if (pi_context_valid(h, file_length, limbs)) return context_check::usable;
    using other = typename pi_build<Cfg>::other;
    if (h.decimals_count == 0) return context_check::damaged;
    return damaged_or_foreign<other>(h.decimals_count, file_length, pi_context_size<other>(h.decimals_count));
}

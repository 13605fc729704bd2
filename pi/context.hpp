// The context file pi.$$$: a 32-byte little-endian header, then five numbers
// of limb_count 16-bit limbs each (atn_work, pi_sum, atn239_cache,
// atn57_cache, series_power).
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernel/config.hpp"
#include "kernel/le.hpp"
#include "kernel/sizing.hpp"

struct pi_header {
    std::uint32_t decimals_count = 0;
    std::int32_t refresh_time = 0;
    std::uint16_t formula = 0;
    std::uint32_t phase = 0;  // at offset 10, not 4-byte aligned
    std::uint16_t lead = 0;
    std::int32_t series_sign = 0;
    std::uint32_t series_n = 0;
    std::int32_t total_time = 0;
    std::int32_t series_elapsed = 0;  // elapsed_at_save on writing

    static constexpr std::size_t size = 32;
    static constexpr std::size_t numbers = 5;

    void encode(unsigned char* p) const {
        put_le(p + 0, decimals_count);
        put_le(p + 4, refresh_time);
        put_le(p + 8, formula);
        put_le(p + 10, phase);
        put_le(p + 14, lead);
        put_le(p + 16, series_sign);
        put_le(p + 20, series_n);
        put_le(p + 24, total_time);
        put_le(p + 28, series_elapsed);
    }

    void decode(const unsigned char* p) {
        decimals_count = get_le<std::uint32_t>(p + 0);
        refresh_time = get_le<std::int32_t>(p + 4);
        formula = get_le<std::uint16_t>(p + 8);
        phase = get_le<std::uint32_t>(p + 10);
        lead = get_le<std::uint16_t>(p + 14);
        series_sign = get_le<std::int32_t>(p + 16);
        series_n = get_le<std::uint32_t>(p + 20);
        total_time = get_le<std::int32_t>(p + 24);
        series_elapsed = get_le<std::int32_t>(p + 28);
    }
};

inline double pi_digits_per_limb() { return std::log10(2.0) * 16.0; }

// The phases that belong to each formula.
inline std::uint32_t pi_first_phase(std::uint16_t formula) { return formula == 1 ? 1 : formula == 2 ? 4 : 7; }
inline std::uint32_t pi_last_phase(std::uint16_t formula) { return formula == 1 ? 3 : formula == 2 ? 6 : 11; }

// Whether a file of file_length bytes starting with this header is one that a
// save writes, so that the arithmetic can safely go on from it. On success
// *limbs is the limb_count it implies.
inline bool pi_context_valid(const pi_header& h, long long file_length, std::uint64_t* limbs) {
    if (h.decimals_count == 0) return false;
    const std::uint64_t N = limbs_for(h.decimals_count, pi_digits_per_limb());
    if (N > cfg16::max_alloc_limbs) return false;
    if (file_length < 0 || std::uint64_t(file_length) != pi_header::size + pi_header::numbers * 2 * N) return false;
    if (h.formula < 1 || h.formula > 3) return false;
    if (h.phase < pi_first_phase(h.formula) || h.phase > pi_last_phase(h.formula)) return false;
    if (h.lead < 1 || h.lead > N + 1) return false;
    if (h.series_sign != 0 && h.series_sign != 1) return false;
    if (h.series_n % 2 == 0) return false;
    *limbs = N;
    return true;
}

// The sizes of a run: limbs from a decimals count, and the count of decimals
// that the writer announces (it writes one more).
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

// digits_per_limb: log10(2) times the limb width in bits.
inline double digits_per_limb_of(unsigned limb_bits) { return std::log10(2.0) * double(limb_bits); }

// limb_count from a decimals count: floor(count / digits_per_limb + 2.5).
inline std::uint64_t limbs_for(std::uint32_t decimals_count, double digits_per_limb) {
    return static_cast<std::uint64_t>(std::floor(double(decimals_count) / digits_per_limb + 2.5));
}

// The largest decimals count that needs at most `most` limbs.
inline std::uint32_t most_decimals(std::uint64_t most, double digits_per_limb) {
    double guess = std::floor((double(most) - 1.5) * digits_per_limb);
    if (guess < 0) guess = 0;
    if (guess > 4294967295.0) guess = 4294967295.0;
    auto c = static_cast<std::uint32_t>(guess);
    while (c > 0 && limbs_for(c, digits_per_limb) > most) --c;
    while (c < 0xFFFFFFFFu && limbs_for(c + 1, digits_per_limb) <= most) ++c;
    return c;
}

// The count that the writer's entry message announces: floor((N - 1) K).
inline std::uint64_t announced_decimals(std::size_t limb_count, double digits_per_limb) {
    return static_cast<std::uint64_t>(std::floor(double(limb_count - 1) * digits_per_limb));
}

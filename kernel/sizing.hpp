// limb_count from a decimals count: floor(count / digits_per_limb + 2.5).
#pragma once
#include <cmath>
#include <cstdint>

inline std::uint64_t limbs_for(std::uint32_t decimals_count, double digits_per_limb) {
    return static_cast<std::uint64_t>(std::floor(double(decimals_count) / digits_per_limb + 2.5));
}

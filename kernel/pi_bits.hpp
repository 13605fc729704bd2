// Bits of pi far out, without the ones before them: the Bailey-Borwein-
// Plouffe sum pi = sum 16^-i (4/(8i+1) - 2/(8i+4) - 1/(8i+5) - 1/(8i+6)).
// It checks the last limbs of a computed pi, and so tells its error exactly
// where the arithmetic's own bound can only enclose it.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernel/proven.hpp"

namespace pi_bits_detail {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// W: u64 while m < 2^32 (the products fit), u128 beyond.
template <class W>
inline u64 power_of_16_mod(u64 e, u64 m) {
    W r = 1 % m, b = 16 % m;
    while (e) {
        if (e & 1) r = r * b % m;
        b = b * b % m;
        e >>= 1;
    }
    return u64(r);
}

// frac(16^d sum_i 16^-i / (8i + j)) in units of 2^-64, truncated: each term
// floor(2^64 (16^(d-i) mod m) / m) is short by less than one unit, the tail
// terms i > d likewise, and those beyond 2^-64 sum to less than one; so the
// result is short by less than d + 18 units (mod 1).
inline u64 series(u64 d, u64 j) {
    u64 sum = 0;
    for (u64 i = 0; i <= d; ++i) {
        const u64 m = 8 * i + j;
        if (m >> 32) {
            sum += u64((u128(power_of_16_mod<u128>(d - i, m)) << 64) / m);
        } else {
            // floor(r 2^64 / m) by two word divisions, r < m < 2^32
            const u64 r = power_of_16_mod<u64>(d - i, m), high = (r << 32) / m, rest = (r << 32) % m;
            sum += (high << 32) | ((rest << 32) / m);
        }
    }
    u128 scaled = u128(1) << 64;  // 2^64 16^(d - i)
    for (u64 i = d + 1;; ++i) {
        scaled >>= 4;
        if (scaled == 0) break;
        sum += u64(scaled / (8 * i + j));
    }
    return sum;
}

}  // namespace pi_bits_detail

// frac(16^d pi) in units of 2^-64, within `error` units either way.
struct pi_fraction {
    std::uint64_t value;
    std::uint64_t error;
};

inline pi_fraction pi_fraction_at(std::uint64_t d) {
    using namespace pi_bits_detail;
    // 4 S1 - 2 S4 - S5 - S6: each S short by less than d + 18, so the sum is
    // off by less than 4 (d + 18) either way
    const u64 v = 4 * series(d, 1) - 2 * series(d, 4) - series(d, 5) - series(d, 6);
    return {v, 4 * (d + 18)};
}

// The error of x, a computed fraction of pi (or of pi plus an integer), in
// units of its last limb, given `outer`, the arithmetic's bound on it. The
// error E = pi 2^W - x (W fraction bits) is an integer plus a fraction well
// inside (-2^(b-1), 2^(b-1)) for b a few bits beyond the bound; so its value
// modulo 2^b, the last b bits of pi 2^W less those of x, gives it whole.
// The range returned lies within outer; an empty one (low > high) says that
// x is not what its arithmetic gives.
template <class L>
error_range pi_error_checked(const L* x, std::size_t limb_count, unsigned limb_bits, error_range outer) {
    using namespace pi_bits_detail;
    const u64 W = u64(limb_bits) * (limb_count - 1);
    const double widest = outer.high > -outer.low ? outer.high : -outer.low;
    unsigned b = 4;  // a multiple of 4, so that 16^d = 2^(W - b)
    while (b < 60 && std::ldexp(1.0, int(b) - 1) <= widest + 16) b += 4;
    if (b >= 60 || b > W) return outer;
    const pi_fraction f = pi_fraction_at((W - b) / 4);
    // the last b bits of x's fraction limbs
    u64 low_bits = 0;
    for (unsigned got = 0, i = 0; got < b && i + 1 < limb_count; got += limb_bits, ++i)
        low_bits |= u64(x[limb_count - 1 - i]) << got;
    if (b < 64) low_bits &= (u64(1) << b) - 1;
    const double unit = std::ldexp(1.0, -int(64 - b));  // a unit of f, in units of x's last limb
    const std::int64_t diff = static_cast<std::int64_t>(f.value - (low_bits << (64 - b)));
    const double e = double(diff) * unit, spread = double(f.error) * unit;
    const error_range checked{(e - spread) - 1e-9 * (1 + std::fabs(e)), (e + spread) + 1e-9 * (1 + std::fabs(e))};
    if (checked.high < outer.low || checked.low > outer.high) return {1, 0};
    return {checked.low > outer.low ? checked.low : outer.low, checked.high < outer.high ? checked.high : outer.high};
}

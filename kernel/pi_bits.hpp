// Bits of pi far out, without the ones before them: the Bailey-Borwein-
// Plouffe sum pi = sum 16^-i (4/(8i+1) - 2/(8i+4) - 1/(8i+5) - 1/(8i+6)).
// It checks the last limbs of a computed pi, and so tells its error exactly
// where the arithmetic's own bound can only enclose it.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/proven.hpp"
#include "kernel/wavefront.hpp"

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

// floor(2^64 (16^(d-i) mod m) / m), m = 8i + j: short of the term
// frac(16^(d-i) / m) by less than one unit of 2^-64.
inline u64 head_term(u64 d, u64 i, u64 j) {
    const u64 m = 8 * i + j;
    if (m >> 32) return u64((u128(power_of_16_mod<u128>(d - i, m)) << 64) / m);
    // floor(r 2^64 / m) by two word divisions, r < m < 2^32
    const u64 r = power_of_16_mod<u64>(d - i, m), high = (r << 32) / m, rest = (r << 32) % m;
    return (high << 32) | ((rest << 32) / m);
}

// 4 S1 - 2 S4 - S5 - S6 over the head terms i = first, first + step, ...
// up to d, modulo 2^64; the parts of any split add up to the whole.
inline u64 head(u64 d, u64 first, u64 step) {
    u64 sum = 0;
    for (u64 i = first; i <= d; i += step)
        sum += 4 * head_term(d, i, 1) - 2 * head_term(d, i, 4) - head_term(d, i, 5) - head_term(d, i, 6);
    return sum;
}

// frac(16^d sum_{i > d} 16^-i / (8i + j)) in units of 2^-64, truncated: each
// term is short by less than one unit, and those beyond 2^-64 sum to less
// than one.
inline u64 tail(u64 d, u64 j) {
    u64 sum = 0;
    u128 scaled = u128(1) << 64;  // 2^64 16^(d - i)
    for (u64 i = d + 1;; ++i) {
        scaled >>= 4;
        if (scaled == 0) break;
        sum += u64(scaled / (8 * i + j));
    }
    return sum;
}

}  // namespace pi_bits_detail

struct pi_fraction {
    std::uint64_t value;
    std::uint64_t error;
};

// frac(16^d pi) in units of 2^-64, within `error` units either way. Its
// d + 1 head terms go to the team's threads where there is one: the sums
// are taken modulo 2^64, so the value does not depend on the split.
inline pi_fraction pi_fraction_at(std::uint64_t d, wave_team* team = nullptr) {
    using namespace pi_bits_detail;
    u64 sum = 4 * tail(d, 1) - 2 * tail(d, 4) - tail(d, 5) - tail(d, 6);
    if (team) {
        struct alignas(64) part {
            u64 v = 0;
        };
        std::vector<part> parts(team->size());
        auto job = [&](unsigned t, unsigned n) { parts[t].v = head(d, t, n); };
        team->each(job);
        for (const part& p : parts) sum += p.v;
    } else {
        sum += head(d, 0, 1);
    }
    // each of S1, S4, S5, S6 is short by less than d + 18 units (d + 1 head
    // terms, the tail and what lies beyond it), so the sum is off by less
    // than 4 (d + 18) either way
    return {sum, 4 * (d + 18)};
}

// The error of x, a computed fraction of pi (or of pi plus an integer), in
// units of its last limb, given `outer`, the arithmetic's bound on it. The
// error E = pi 2^W - x (W fraction bits) is an integer plus a fraction well
// inside (-2^(b-1), 2^(b-1)) for b a few bits beyond the bound; so its value
// modulo 2^b, the last b bits of pi 2^W less those of x, gives it whole.
// The range returned lies within outer; an empty one (low > high) says that
// x is not what its arithmetic gives.
template <class L>
error_range pi_error_checked(const L* x, std::size_t limb_count, unsigned limb_bits, error_range outer,
                             wave_team* team = nullptr) {
    using namespace pi_bits_detail;
    const u64 W = u64(limb_bits) * (limb_count - 1);
    const double widest = outer.high > -outer.low ? outer.high : -outer.low;
    unsigned b = 4;  // a multiple of 4, so that 16^d = 2^(W - b)
    while (b < 60 && std::ldexp(1.0, int(b) - 1) <= widest + 16) b += 4;
    if (b >= 60 || b > W) return outer;
    const pi_fraction f = pi_fraction_at((W - b) / 4, team);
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

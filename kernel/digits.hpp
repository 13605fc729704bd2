// Digit extraction: several decimals per pass over the limbs, exactly as
// mp_next_digit draws them one by one.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernel/cpu_path.hpp"
#include "kernel/mp.hpp"

namespace mp_detail {

inline constexpr u64 pow10(unsigned j) {
    u64 p = 1;
    while (j--) p *= 10;
    return p;
}

}  // namespace mp_detail

// Most digits one mp_next_digits call draws: 10^19 < 2^64.
inline constexpr unsigned mp_max_digits = 19;

// j <= 19 digits at once, exactly as the writer draws them one by one:
//     digit[i] = mp_next_digit(x, n_i, N)
// where n_0 = n and n drops by one after every k digits, the first drop
// coming after `countdown` digits (1 <= countdown <= k). n and countdown are
// the caller's to advance. The limbs that drop out within the call are
// multiplied on their own, the others once by 10^j.
template <cpu_path P, class L>
inline void mp_next_digits(L* x, std::size_t n, unsigned countdown, unsigned k, std::size_t N, unsigned j,
                           char* digits) {
    using namespace mp_detail;
    constexpr unsigned bits = limb_traits<L>::bits;
    MP_ASSERT(k >= 1 && countdown >= 1 && countdown <= k && j <= mp_max_digits && n <= N);
    if (k < 1 || countdown < 1 || countdown > k || j > mp_max_digits || n > N) {
        for (unsigned i = 0; i < j; ++i) {
            digits[i] = mp_next_digit<P>(x, n, N);
            if (--countdown == 0) {
                countdown = k;
                --n;
            }
        }
        return;
    }
    // ends[s]: digits drawn when segment s ends; the drops come between
    unsigned ends[mp_max_digits + 1];
    unsigned segments = 0;
    for (unsigned e = countdown; segments == 0 || ends[segments - 1] < j; e += k) ends[segments++] = std::min(e, j);
    const std::size_t tail = segments - 1;  // limbs that drop out within
    if (n < tail + 3) {
        // too short: one digit at a time
        unsigned seg = 0;
        for (unsigned i = 0; i < j; ++i) {
            if (i == ends[seg]) ++seg;
            digits[i] = mp_next_digit<P>(x, n - seg, N);
        }
        return;
    }
    // the tail, limbs n-tail .. n-1 (0-based), each segment on those still in
    u64 carry_in = 0;
    unsigned begun = 0;
    for (unsigned seg = 0; seg < segments; ++seg) {
        const unsigned len = ends[seg] - begun;
        const u64 m = pow10(len);
        u128 carry = 0;
        for (std::size_t idx = n - 1 - seg; idx + 1 > n - tail && idx + 1 > 0; --idx) {
            const u128 v = u128(x[idx]) * m + carry;
            x[idx] = static_cast<L>(v);
            carry = v >> bits;
        }
        if (seg >= tail) carry = 0;  // no tail limb left in this segment
        carry_in += static_cast<u64>(carry) * pow10(j - ends[seg]);
        begun = ends[seg];
    }
    // the head, positions 2 .. n-tail, by 10^j at once
    u64 out = static_cast<u64>(multiply<P>(x + 1, n - tail - 1, pow10(j), carry_in));
    for (unsigned i = j; i-- > 0;) {
        digits[i] = static_cast<char>('0' + out % 10);
        out /= 10;
    }
}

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

// The plan of j <= 19 digits drawn at once, exactly as the writer draws
// them one by one:
//     digit[i] = mp_next_digit(x, n_i, N)
// where n_0 = n and n drops by one after every k digits, the first drop
// coming after `countdown` digits (1 <= countdown <= k). The limbs that drop
// out within (the tail, limbs n-tail .. n-1) are multiplied on their own,
// segment by segment; the head, positions 2 .. n-tail, once by 10^j.
struct digits_plan {
    std::size_t n = 0;
    unsigned j = 0;
    unsigned segments = 0;
    unsigned ends[mp_max_digits + 1] = {};  // digits drawn when segment s ends; the drops come between
    std::size_t tail = 0;
    std::uint64_t m = 1;  // 10^j
};

// False where the digits go one at a time: arguments out of range, or a
// number too short for the tail.
inline bool plan_digits(std::size_t n, unsigned countdown, unsigned k, std::size_t N, unsigned j, digits_plan& out) {
    using namespace mp_detail;
    if (k < 1 || countdown < 1 || countdown > k || j > mp_max_digits || j < 1 || n > N) return false;
    out.n = n;
    out.j = j;
    out.segments = 0;
    for (unsigned e = countdown; out.segments == 0 || out.ends[out.segments - 1] < j; e += k)
        out.ends[out.segments++] = std::min(e, j);
    out.tail = out.segments - 1;
    out.m = pow10(j);
    return n >= out.tail + 3;
}

// The tail, limbs n-tail .. n-1, each segment on those still in; returns
// the carry into the head.
template <class L>
inline std::uint64_t digits_tail(const digits_plan& pl, L* x) {
    using namespace mp_detail;
    constexpr unsigned bits = limb_traits<L>::bits;
    const std::size_t n = pl.n, tail = pl.tail;
    u64 carry_in = 0;
    unsigned begun = 0;
    for (unsigned seg = 0; seg < pl.segments; ++seg) {
        const u64 m = pow10(pl.ends[seg] - begun);
        u128 carry = 0;
        for (std::size_t idx = n - 1 - seg; idx + 1 > n - tail && idx + 1 > 0; --idx) {
            const u128 v = u128(x[idx]) * m + carry;
            x[idx] = static_cast<L>(v);
            carry = v >> bits;
        }
        if (seg >= tail) carry = 0;  // no tail limb left in this segment
        carry_in += static_cast<u64>(carry) * pow10(pl.j - pl.ends[seg]);
        begun = pl.ends[seg];
    }
    return carry_in;
}

// The head's limbs [from, to) (within positions 2 .. n-tail) times 10^j
// with the carry from below; returns the carry out of limb `from`.
template <cpu_path P, class L>
inline std::uint64_t digits_head(const digits_plan& pl, L* x, std::size_t from, std::size_t to, std::uint64_t carry) {
    if (from >= to) return carry;
    return static_cast<std::uint64_t>(mp_detail::multiply<P>(x + from, to - from, pl.m, carry));
}

// The j digits of the carry out of the head, most significant first.
inline void digits_of(const digits_plan& pl, std::uint64_t out, char* digits) {
    for (unsigned i = pl.j; i-- > 0;) {
        digits[i] = static_cast<char>('0' + out % 10);
        out /= 10;
    }
}

// The j digits of the plan above in one call; n and countdown are the
// caller's to advance.
template <cpu_path P, class L>
inline void mp_next_digits(L* x, std::size_t n, unsigned countdown, unsigned k, std::size_t N, unsigned j,
                           char* digits) {
    MP_ASSERT(k >= 1 && countdown >= 1 && countdown <= k && j <= mp_max_digits && n <= N);
    digits_plan pl;
    if (!plan_digits(n, countdown, k, N, j, pl)) {
        // one digit at a time
        for (unsigned i = 0; i < j; ++i) {
            digits[i] = mp_next_digit<P>(x, n, N);
            if (--countdown == 0) {
                countdown = k;
                --n;
            }
        }
        return;
    }
    const std::uint64_t carry_in = digits_tail(pl, x);
    digits_of(pl, digits_head<P>(pl, x, 1, n - pl.tail, carry_in), digits);
}

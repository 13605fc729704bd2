// The plain limb-by-limb primitives, kept as the reference that the fast
// routines of mp.hpp are tested and measured against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ref {

template <class L> struct limb_traits;
template <> struct limb_traits<std::uint16_t> {
    using wide = std::uint32_t;
    static constexpr unsigned bits = 16;
};
template <> struct limb_traits<std::uint32_t> {
    using wide = std::uint64_t;
    static constexpr unsigned bits = 32;
};

// x <- x / d over positions lead..N. lead advances by one exactly when the
// quotient at its entry position is zero. Requires 1 <= lead <= N, 1 <= d.
template <class L, class P>
inline void mp_div_small(L* x, P& lead, L d, std::size_t N) {
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    const std::size_t s = lead;
    if (s < 1 || s > N || d == 0) return;
    W r = 0;
    for (std::size_t i = s - 1; i < N; ++i) {
        const W t = (r << bits) | x[i];
        x[i] = static_cast<L>(t / d);
        r = t % d;
    }
    if (x[s - 1] == 0) lead = static_cast<P>(s + 1);
}

// As mp_div_small, for a divisor of up to 32 bits. Below 2^w it is exactly
// mp_div_small; above, several leading quotient limbs can vanish in one call,
// and lead skips all of them (given that it entered at the first non-zero limb).
template <class L, class P>
inline void mp_div_wide(L* x, P& lead, std::uint32_t d, std::size_t N) {
    constexpr unsigned bits = limb_traits<L>::bits;
    if (bits >= 32 || d <= static_cast<L>(~L(0))) {
        mp_div_small(x, lead, static_cast<L>(d), N);
        return;
    }
    const std::size_t s = lead;
    if (s < 1 || s > N) return;
    std::uint64_t r = 0;
    for (std::size_t i = s - 1; i < N; ++i) {
        const std::uint64_t t = (r << bits) | x[i];
        x[i] = static_cast<L>(t / d);
        r = t % d;
    }
    std::size_t p = s;
    while (p <= N && x[p - 1] == 0) ++p;
    lead = static_cast<P>(p);
}

// Multiplies the fraction in positions 2..n by 10 and returns the digit that
// overflows, as '0'..'9'. Limb 0 and positions n+1..N are never touched.
template <class L>
inline char mp_next_digit(L* x, std::size_t n, std::size_t N) {
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    if (n > N) n = N;
    W carry = 0;
    for (std::size_t i = n; i-- > 1;) {
        const W t = W(x[i]) * 10u + carry;
        x[i] = static_cast<L>(t);
        carry = t >> bits;
    }
    return static_cast<char>(0x30 | carry);
}

// x <- x + y over positions start..N; a carry goes on upward, adding y's limb
// with it, and is dropped past position 1. Requires 1 <= start <= N.
template <class L>
inline void mp_add(L* x, const L* y, std::size_t start, std::size_t N) {
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    if (start < 1 || start > N) return;
    std::size_t i = N;
    W carry = 0;
    while (i >= start) {
        --i;
        const W t = W(x[i]) + y[i] + carry;
        x[i] = static_cast<L>(t);
        carry = t >> bits;
    }
    while (carry && i > 0) {
        --i;
        const W t = W(x[i]) + y[i] + carry;
        x[i] = static_cast<L>(t);
        carry = t >> bits;
    }
}

// x <- x - y over positions start..N, the borrow going upward as for mp_add.
template <class L>
inline void mp_sub(L* x, const L* y, std::size_t start, std::size_t N) {
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    if (start < 1 || start > N) return;
    std::size_t i = N;
    W borrow = 0;
    while (i >= start) {
        --i;
        const W t = W(x[i]) - y[i] - borrow;
        x[i] = static_cast<L>(t);
        borrow = (t >> bits) & 1u;
    }
    while (borrow && i > 0) {
        --i;
        const W t = W(x[i]) - y[i] - borrow;
        x[i] = static_cast<L>(t);
        borrow = (t >> bits) & 1u;
    }
}

// fraction <- (fraction * m) mod 1; limb 0 untouched.
template <class L>
inline void mp_mul_small(L* x, L m, std::size_t N) {
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    W carry = 0;
    for (std::size_t i = N; i-- > 1;) {
        const W t = W(x[i]) * m + carry;
        x[i] = static_cast<L>(t);
        carry = t >> bits;
    }
}

}  // namespace ref

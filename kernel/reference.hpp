// The plain limb-by-limb primitives and the steps of the loops composed from
// them, one at a time: the reference that the fast routines of every path
// are tested and measured against.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/limb.hpp"

namespace ref {

// x <- x / d over positions lead..N. lead advances by one exactly when the
// quotient at its entry position is zero. Requires 1 <= lead <= N, 1 <= d.
template <class L, class C>
inline void mp_div_small(L* x, C& lead, L d, std::size_t N) {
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
    if (x[s - 1] == 0) lead = static_cast<C>(s + 1);
}

// As mp_div_small, for a divisor 1 <= d < 2^63; lead skips every leading
// limb that vanishes.
template <class L, class C>
inline void mp_div_wide(L* x, C& lead, std::uint64_t d, std::size_t N) {
    constexpr unsigned bits = limb_traits<L>::bits;
    if (d <= static_cast<L>(~L(0))) {
        mp_div_small(x, lead, static_cast<L>(d), N);
        return;
    }
    const std::size_t s = lead;
    if (s < 1 || s > N || d >> 63) return;
    unsigned __int128 r = 0;
    for (std::size_t i = s - 1; i < N; ++i) {
        const unsigned __int128 t = (r << bits) | x[i];
        x[i] = static_cast<L>(t / d);
        r = t % d;
    }
    std::size_t p = s;
    while (p <= N && x[p - 1] == 0) ++p;
    lead = static_cast<C>(p);
}

// Multiplies the fraction in positions 2..n by 10 and returns the digit that
// overflows.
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
// with it, and is dropped past position 1.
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

// count steps of the e series: term / (k + i), added into sum from lead.
template <class L, class C>
void series_steps(L* term, L* sum, C& lead, std::uint64_t k, unsigned count, std::size_t N) {
    for (unsigned i = 0; i < count; ++i) {
        mp_div_small(term, lead, static_cast<L>(k + i), N);
        if (lead <= N) mp_add(sum, term, lead, N);
    }
}

// count nested steps: x = (x with limb 0 set to 1) / (d - i), lead from 1.
template <class L, class C>
void nested_steps(L* x, C& lead, std::uint64_t d, unsigned count, std::size_t N) {
    for (unsigned i = 0; i < count; ++i) {
        x[0] = 1;
        lead = 1;
        mp_div_small(x, lead, static_cast<L>(d - i), N);
    }
}

// count passes of the arctangent loop, the term in its own number; the power
// is divided by k*k where that fits a limb, else twice by k.
template <class L, class C, class TL, class Count>
void atn_passes(L* target, L* power, L* term, C& lead, TL& term_lead, Count& series_n, std::int32_t& series_sign,
                std::uint32_t k, unsigned count, std::size_t N) {
    const bool twice = std::uint64_t(k) * k > static_cast<L>(~L(0));
    for (unsigned i = 0; i < count; ++i) {
        series_n += 2;
        if (twice) {
            if (lead <= N) mp_div_small(power, lead, static_cast<L>(k), N);
            if (lead <= N) mp_div_small(power, lead, static_cast<L>(k), N);
        } else if (lead <= N) {
            mp_div_small(power, lead, static_cast<L>(k * k), N);
        }
        if (lead <= N) {
            for (std::size_t p = 0; p < N; ++p) term[p] = power[p];
            term_lead = static_cast<TL>(lead);
            mp_div_wide(term, term_lead, std::uint64_t(series_n), N);
            if (term_lead <= N) {
                if (series_sign)
                    mp_sub(target, term, term_lead, N);
                else
                    mp_add(target, term, term_lead, N);
                series_sign = series_sign ? 0 : 1;
            }
        }
    }
}

// j digits as the writer draws them: n lowered after every k digits, the
// first time after countdown digits.
template <class L>
void next_digits(L* x, std::size_t n, unsigned countdown, unsigned k, std::size_t N, unsigned j, char* digits) {
    for (unsigned i = 0; i < j; ++i) {
        digits[i] = mp_next_digit(x, n, N);
        if (--countdown == 0) {
            countdown = k;
            --n;
        }
    }
}

}  // namespace ref

// Fixed-point multi-precision numbers: limb 0 is the integer part, limbs 1..N-1
// the fraction, most significant first. Positions are 1-based (position p is
// limb p-1). Every routine is one pass over contiguous limbs and truncates.
//
// Preconditions are the caller's and are asserted (kernel/assert.hpp); where
// assertions are off and one is broken, the routine does nothing (or clamps)
// and never touches memory outside the N limbs.
//
// The loops walk the number in 64-bit words (four 16-bit or two 32-bit limbs)
// and divide through a precomputed reciprocal. Long division, carries and
// borrows give the same limbs whatever the size of the pieces, so the results
// are those of the plain limb-by-limb loops in kernel/reference.hpp, on every
// path P.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/assert.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/divider.hpp"
#include "kernel/limb.hpp"
#include "kernel/words.hpp"

namespace mp_detail {

// x[0..len) <- x / d, truncated; 1 <= d < 2^63.
template <cpu_path P, class L>
inline void divide(L* x, std::size_t len, u64 d) {
    constexpr std::size_t per = per_word<L>;
    if (len < per) {
        // too short to pay for the reciprocal; a remainder of more than 32
        // bits and a 32-bit limb need 96 bits
        auto plain = [&](auto r) {
            for (std::size_t i = 0; i < len; ++i) {
                const auto t = (r << limb_traits<L>::bits) | x[i];
                x[i] = static_cast<L>(t / d);
                r = t % d;
            }
        };
        if (d >> 32)
            plain(u128(0));
        else
            plain(u64(0));
        return;
    }
    const divider D(cpu_path_tag<P>{}, d);
    // A lone chain waits on each step's latency, which the plain x86-64 form
    // has shorter than the BMI2 one (whose gain is in running chains side by side).
    constexpr cpu_path S = P == cpu_path::bmi2 ? cpu_path::x86 : P;
    u64 r = 0;
    std::size_t i = 0;
    if (const std::size_t h = len % per) {
        store_part(x, h, D.step<S>(r, load_part(x, h)));
        i = h;
    }
    for (; i < len; i += per) store_word<P>(x + i, D.step<S>(r, load_word<P>(x + i)));
}

// n whole words of x times m, least significant word (the last) first, with the
// carry word in and out.
template <cpu_path P, class L>
inline u64 multiply_words(L* x, std::size_t n, u64 m, u64 c) {
    if (n == 0) return c;
#if defined(MP_X86_64)
    if constexpr (P == cpu_path::bmi2) {
        // lo + the high word of the product below + the carry flag: one adc
        // per word on the carry's path
        std::ptrdiff_t i = static_cast<std::ptrdiff_t>(n) - 1;
        u64 lo, hi;
        if constexpr (sizeof(L) == 2)
            __asm__ volatile(
                "addq $0, %[c]\n\t"  // clear the carry flag
                "1:\n\t"
                "movq (%[x],%[i],8), %%xmm0\n\t"
                "pshuflw $0x1b, %%xmm0, %%xmm0\n\t"
                "movq %%xmm0, %%rdx\n\t"
                "mulx %[m], %[lo], %[hi]\n\t"
                "adcq %[c], %[lo]\n\t"
                "movq %[lo], %%xmm0\n\t"
                "pshuflw $0x1b, %%xmm0, %%xmm0\n\t"
                "movq %%xmm0, (%[x],%[i],8)\n\t"
                "movq %[hi], %[c]\n\t"
                "decq %[i]\n\t"
                "jns 1b\n\t"
                "adcq $0, %[c]"
                : [c] "+r"(c), [i] "+r"(i), [lo] "=&r"(lo), [hi] "=&r"(hi)
                : [x] "r"(x), [m] "r"(m)
                : "rdx", "xmm0", "cc", "memory");
        else
            __asm__ volatile(
                "addq $0, %[c]\n\t"
                "1:\n\t"
                "movq (%[x],%[i],8), %%xmm0\n\t"
                "pshufd $0xe1, %%xmm0, %%xmm0\n\t"
                "movq %%xmm0, %%rdx\n\t"
                "mulx %[m], %[lo], %[hi]\n\t"
                "adcq %[c], %[lo]\n\t"
                "movq %[lo], %%xmm0\n\t"
                "pshufd $0xe1, %%xmm0, %%xmm0\n\t"
                "movq %%xmm0, (%[x],%[i],8)\n\t"
                "movq %[hi], %[c]\n\t"
                "decq %[i]\n\t"
                "jns 1b\n\t"
                "adcq $0, %[c]"
                : [c] "+r"(c), [i] "+r"(i), [lo] "=&r"(lo), [hi] "=&r"(hi)
                : [x] "r"(x), [m] "r"(m)
                : "rdx", "xmm0", "cc", "memory");
        return c;
    }
#endif
    for (std::size_t k = n; k-- > 0;) {
        L* p = x + k * per_word<L>;
        const u128 t = u128(load_word<P>(p)) * m + c;
        store_word<P>(p, static_cast<u64>(t));
        c = static_cast<u64>(t >> 64);
    }
    return c;
}

// x[0..len) * m + c, least significant limb first, for any 64-bit m; returns
// the carry out of x[0].
template <cpu_path P, class L>
inline u128 multiply(L* x, std::size_t len, u64 m, u64 c = 0) {
    constexpr std::size_t per = per_word<L>;
    constexpr unsigned bits = limb_traits<L>::bits;
    const std::size_t h = len % per;
    u128 carry = multiply_words<P>(x + h, len / per, m, c);
    if (h) {
        const u128 t = u128(load_part(x, h)) * m + carry;
        store_part(x, h, static_cast<u64>(t));
        carry = t >> (bits * h);
    }
    return carry;
}

template <cpu_path P, class L, bool sub>
inline u64 add_sub_words(L* x, const L* y, std::size_t n, u64 c) {
    if (n == 0) return c;
#if defined(MP_X86_64)
    if constexpr (P != cpu_path::portable) {
#define MP_ADD_SUB_LOOP(shuf, op)                                                                 \
    __asm__ volatile(                                                                             \
        "negq %[c]\n\t" /* carry flag from c */                                                   \
        "1:\n\t"                                                                                  \
        "movq (%[x],%[i],8), %%xmm0\n\t"                                                          \
        "movq (%[y],%[i],8), %%xmm1\n\t" shuf ", %%xmm0, %%xmm0\n\t" shuf ", %%xmm1, %%xmm1\n\t" \
        "movq %%xmm0, %[a]\n\t"                                                                   \
        "movq %%xmm1, %[b]\n\t" op " %[b], %[a]\n\t"                                             \
        "movq %[a], %%xmm0\n\t" shuf ", %%xmm0, %%xmm0\n\t"                                      \
        "movq %%xmm0, (%[x],%[i],8)\n\t"                                                          \
        "decq %[i]\n\t"                                                                           \
        "jns 1b\n\t"                                                                              \
        "sbbq %[c], %[c]\n\t"                                                                     \
        "negq %[c]"                                                                               \
        : [c] "+r"(c), [i] "+r"(i), [a] "=&r"(a), [b] "=&r"(b)                                    \
        : [x] "r"(x), [y] "r"(y)                                                                  \
        : "xmm0", "xmm1", "cc", "memory")
#define MP_ADD_SUB_LOOP_RORX(op)                                                                  \
    __asm__ volatile(                                                                             \
        "negq %[c]\n\t"                                                                           \
        "1:\n\t"                                                                                  \
        "rorxq $32, (%[x],%[i],8), %[a]\n\t"                                                      \
        "rorxq $32, (%[y],%[i],8), %[b]\n\t" op " %[b], %[a]\n\t"                                \
        "rorxq $32, %[a], %[a]\n\t"                                                               \
        "movq %[a], (%[x],%[i],8)\n\t"                                                            \
        "decq %[i]\n\t"                                                                           \
        "jns 1b\n\t"                                                                              \
        "sbbq %[c], %[c]\n\t"                                                                     \
        "negq %[c]"                                                                               \
        : [c] "+r"(c), [i] "+r"(i), [a] "=&r"(a), [b] "=&r"(b)                                    \
        : [x] "r"(x), [y] "r"(y)                                                                  \
        : "cc", "memory")
        std::ptrdiff_t i = static_cast<std::ptrdiff_t>(n) - 1;
        u64 a, b;
        if constexpr (sizeof(L) == 4 && P == cpu_path::bmi2) {
            if constexpr (sub)
                MP_ADD_SUB_LOOP_RORX("sbbq");
            else
                MP_ADD_SUB_LOOP_RORX("adcq");
        } else if constexpr (sizeof(L) == 2) {
            if constexpr (sub)
                MP_ADD_SUB_LOOP("pshuflw $0x1b", "sbbq");
            else
                MP_ADD_SUB_LOOP("pshuflw $0x1b", "adcq");
        } else {
            if constexpr (sub)
                MP_ADD_SUB_LOOP("pshufd $0xe1", "sbbq");
            else
                MP_ADD_SUB_LOOP("pshufd $0xe1", "adcq");
        }
#undef MP_ADD_SUB_LOOP_RORX
#undef MP_ADD_SUB_LOOP
        return c;
    }
#endif
    for (std::size_t k = n; k-- > 0;) {
        L* px = x + k * per_word<L>;
        const u64 a = load_word<P>(px), b = load_word<P>(y + k * per_word<L>);
        const u128 t = sub ? u128(a) - b - c : u128(a) + b + c;
        store_word<P>(px, static_cast<u64>(t));
        c = static_cast<u64>(t >> 64) & 1u;
    }
    return c;
}

// x <- x + y or x - y over positions start..N; the carry or borrow goes on
// upward, taking y's limb with it, and is dropped past position 1.
template <cpu_path P, bool sub, class L>
inline void add_sub(L* x, const L* y, std::size_t start, std::size_t N) {
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    constexpr std::size_t per = per_word<L>;
    const std::size_t lo = start - 1;
    std::size_t i = N;
    const std::size_t words = (i - lo) / per;
    i -= words * per;
    u64 carry = add_sub_words<P, L, sub>(x + i, y + i, words, 0);
    if (const std::size_t h = i - lo) {
        i = lo;
        const u64 a = load_part(x + i, h), b = load_part(y + i, h);
        const u64 t = sub ? a - b - carry : a + b + carry;
        store_part(x + i, h, t);
        carry = (t >> (bits * h)) & 1u;
    }
    // above start only as far as the carry runs, limb by limb
    while (carry && i > 0) {
        --i;
        const W t = sub ? W(W(x[i]) - y[i] - W(carry)) : W(W(x[i]) + y[i] + W(carry));
        x[i] = static_cast<L>(t);
        carry = (t >> bits) & 1u;
    }
}

}  // namespace mp_detail

// x <- x / d over positions lead..N. lead advances by one exactly when the
// quotient at its entry position is zero. Requires 1 <= lead <= N, 1 <= d.
template <cpu_path P, class L, class C>
inline void mp_div_small(L* x, C& lead, L d, std::size_t N) {
    const std::size_t s = lead;
    MP_ASSERT(s >= 1 && s <= N);
    MP_ASSERT(d >= 1);
    if (s < 1 || s > N || d == 0) return;
    mp_detail::divide<P>(x + s - 1, N - s + 1, d);
    if (x[s - 1] == 0) lead = static_cast<C>(s + 1);
}

// As mp_div_small, for a divisor 1 <= d < 2^63. Below 2^w it is exactly
// mp_div_small; above, several leading quotient limbs can vanish in one call,
// and lead skips all of them (given that it entered at the first non-zero limb).
template <cpu_path P, class L, class C>
inline void mp_div_wide(L* x, C& lead, std::uint64_t d, std::size_t N) {
    if (d <= static_cast<L>(~L(0))) {
        mp_div_small<P>(x, lead, static_cast<L>(d), N);
        return;
    }
    const std::size_t s = lead;
    MP_ASSERT(s >= 1 && s <= N);
    MP_ASSERT(d < mp_detail::divider_limit);
    if (s < 1 || s > N || d >= mp_detail::divider_limit) return;
    mp_detail::divide<P>(x + s - 1, N - s + 1, d);
    std::size_t p = s;
    while (p <= N && x[p - 1] == 0) ++p;
    lead = static_cast<C>(p);
}

// Multiplies the fraction in positions 2..n by 10 and returns the digit that
// overflows, as '0'..'9'. Limb 0 and positions n+1..N are never touched.
// Requires 2 <= n <= N.
template <cpu_path P, class L>
inline char mp_next_digit(L* x, std::size_t n, std::size_t N) {
    MP_ASSERT(n >= 2 && n <= N);
    if (n > N) n = N;
    if (n < 2) return '0';
    return static_cast<char>(0x30 | static_cast<unsigned>(mp_detail::multiply<P>(x + 1, n - 1, 10)));
}

// x <- x + y over positions start..N; a carry goes on upward, adding y's limb
// with it, and is dropped past position 1. Requires 1 <= start <= N.
template <cpu_path P, class L>
inline void mp_add(L* x, const L* y, std::size_t start, std::size_t N) {
    MP_ASSERT(start >= 1 && start <= N);
    if (start < 1 || start > N) return;
    mp_detail::add_sub<P, false>(x, y, start, N);
}

// x <- x - y over positions start..N, the borrow going upward as for mp_add.
template <cpu_path P, class L>
inline void mp_sub(L* x, const L* y, std::size_t start, std::size_t N) {
    MP_ASSERT(start >= 1 && start <= N);
    if (start < 1 || start > N) return;
    mp_detail::add_sub<P, true>(x, y, start, N);
}

// fraction <- (fraction * m) mod 1; limb 0 untouched.
template <cpu_path P, class L>
inline void mp_mul_small(L* x, L m, std::size_t N) {
    if (N < 2) return;
    mp_detail::multiply<P>(x + 1, N - 1, m);
}

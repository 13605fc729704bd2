// Fixed-point multi-precision numbers: limb 0 is the integer part, limbs 1..N-1
// the fraction, most significant first. Positions are 1-based (position p is
// limb p-1). Every routine is one pass over contiguous limbs and truncates.
//
// Preconditions are the caller's; when one is broken the routine does nothing
// (or clamps), and never touches memory outside the N limbs.
//
// The loops walk the number in 64-bit words (four 16-bit or two 32-bit limbs)
// and divide through a precomputed reciprocal. Long division, carries and
// borrows give the same limbs whatever the size of the pieces, so the results
// are those of the plain limb-by-limb loops in mp_ref.hpp.
#pragma once
#include <bit>
#include <cstddef>
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <cstdint>
#include <cstring>
#include <type_traits>
// MP_PORTABLE leaves out the x86-64 assembly, for other processors and so that
// the portable forms can be tested on this one.
#if defined(__x86_64__) && !defined(MP_PORTABLE)
#define MP_X86_64 1
#include <x86intrin.h>
#endif

template <class L> struct limb_traits;
template <> struct limb_traits<std::uint16_t> {
    using wide = std::uint32_t;
    static constexpr unsigned bits = 16;
};
template <> struct limb_traits<std::uint32_t> {
    using wide = std::uint64_t;
    static constexpr unsigned bits = 32;
};

namespace mp_detail {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

template <class L> inline constexpr std::size_t per_word = 64 / limb_traits<L>::bits;

// A word of memory holds its most significant limb first, but loads little-endian:
// reverse the limb order inside it (the same permutation both ways). For 16-bit
// limbs one SSE2 shuffle does it in fewer operations than shifts and masks.
template <class L>
inline u64 load_word(const L* p) {
#if defined(MP_X86_64)
    if constexpr (limb_traits<L>::bits == 16)
        return static_cast<u64>(
            _mm_cvtsi128_si64(_mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 0x1B)));
#endif
    u64 w;
    std::memcpy(&w, p, sizeof w);
    w = std::rotl(w, 32);
    if constexpr (limb_traits<L>::bits == 16)
        w = ((w >> 16) & 0x0000FFFF0000FFFFull) | ((w & 0x0000FFFF0000FFFFull) << 16);
    return w;
}

template <class L>
inline void store_word(L* p, u64 w) {
#if defined(MP_X86_64)
    if constexpr (limb_traits<L>::bits == 16) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                         _mm_shufflelo_epi16(_mm_cvtsi64_si128(static_cast<long long>(w)), 0x1B));
        return;
    }
#endif
    w = std::rotl(w, 32);
    if constexpr (limb_traits<L>::bits == 16)
        w = ((w >> 16) & 0x0000FFFF0000FFFFull) | ((w & 0x0000FFFF0000FFFFull) << 16);
    std::memcpy(p, &w, sizeof w);
}

// h < per_word limbs, most significant first.
template <class L>
inline u64 load_part(const L* p, std::size_t h) {
    u64 w = 0;
    for (std::size_t i = 0; i < h; ++i) w = (w << limb_traits<L>::bits) | p[i];
    return w;
}

template <class L>
inline void store_part(L* p, std::size_t h, u64 w) {
    for (std::size_t i = h; i-- > 0;) {
        p[i] = static_cast<L>(w);
        w >>= limb_traits<L>::bits;
    }
}

// floor((2^128 - 1) / dn) - 2^64 for dn >= 2^63.
inline u64 reciprocal(u64 dn) {
#if defined(MP_X86_64)
    u64 q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(~u64(0)), "d"(~dn), "rm"(dn));
    return q;
#else
    return static_cast<u64>(((u128(~dn) << 64) | ~u64(0)) / dn);
#endif
}

// Division of 64-bit words by d < 2^32 (Moeller and Granlund, "Improved division
// by invariant integers"). The divisor is normalised to dn = d << sh; rather than
// shifting the whole number, each word is shifted on the way in, and the
// remainder is kept shifted, so the quotient words are those of x / d.
struct divider {
    u64 dn, v;
    unsigned sh;  // >= 32, as d < 2^32
    explicit divider(std::uint32_t d) : dn(0), v(0), sh(unsigned(std::countl_zero(u64(d)))) {
        dn = u64(d) << sh;
        v = reciprocal(dn);
    }
    // r: remainder << sh, below dn; returns the quotient word.
    u64 step(u64& r, u64 w) const {
        const u64 wh = w >> (64 - sh);
        const u64 u0 = w << sh;
        u64 rr = u0 - dn;  // becomes u0 - (q + 1) dn
#if defined(MP_X86_64)
        // With u1 = r + wh, v u1 + u1 B + u0 = v r + r B + k, and k = v wh + wh B + u0
        // does not wait for r. What is left on the remainder's path: mul, adc,
        // imul, sub, cmp, cmov.
        const u128 k = u128(v) * wh + ((u128(wh) << 64) | u0);
        const u64 klo = static_cast<u64>(k);
        const u64 khi = static_cast<u64>(k >> 64) + r;
        u64 lo = r, q, t;
        __asm__(
            "mulq %[v]\n\t"
            "addq %[klo], %%rax\n\t"
            "adcq %[khi], %%rdx\n\t"
            "movq %%rdx, %[t]\n\t"
            "imulq %[dn], %[t]\n\t"
            "subq %[t], %[rr]\n\t"
            "leaq (%[rr],%[dn]), %[t]\n\t"
            "cmpq %[rr], %%rax\n\t"
            "cmovbq %[t], %[rr]\n\t"
            "sbbq $-1, %%rdx"
            : "+&a"(lo), "=&d"(q), [rr] "+&r"(rr), [t] "=&r"(t)
            : [v] "r"(v), [klo] "r"(klo), [khi] "r"(khi), [dn] "r"(dn)
            : "cc");
#else
        const u64 u1 = r | wh;
        const u128 p = u128(v) * u1 + ((u128(u1) << 64) | u0);
        u64 q = static_cast<u64>(p >> 64);
        const u64 q0 = static_cast<u64>(p);
        rr -= q * dn;
        const u64 m = u64(0) - u64(rr > q0);
        q += m + 1;
        rr += m & dn;
#endif
        if (rr >= dn) [[unlikely]] {
            ++q;
            rr -= dn;
        }
        r = rr;
        return q;
    }
};

// x[0..len) <- x / d, truncated; 1 <= d < 2^32.
template <class L>
inline void divide(L* x, std::size_t len, std::uint32_t d) {
    constexpr std::size_t per = per_word<L>;
    if (len < per) {
        // too short to pay for the reciprocal
        u64 r = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const u64 t = (r << limb_traits<L>::bits) | x[i];
            x[i] = static_cast<L>(t / d);
            r = t % d;
        }
        return;
    }
    const divider D(d);
    u64 r = 0;
    std::size_t i = 0;
    if (const std::size_t h = len % per) {
        store_part(x, h, D.step(r, load_part(x, h)));
        i = h;
    }
    for (; i < len; i += per) store_word(x + i, D.step(r, load_word(x + i)));
}

// Newer x86-64 processors (BMI2 and ADX) get loops with mulx and rorx, which
// leave the flags alone so that a carry can stay in them. Chosen at start-up;
// tests switch it to run both forms.
#if defined(MP_X86_64)
inline bool cpu_has_bmi2() {
    // cpuid leaf 7: EBX bit 8 is BMI2, bit 19 ADX (clang's builtin knows no "adx").
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 8 & 1) && (b >> 19 & 1);
}
inline bool use_bmi2 = cpu_has_bmi2();
#else
inline bool cpu_has_bmi2() { return false; }
inline bool use_bmi2 = false;
#endif

// n whole words of x times m, least significant word (the last) first, with the
// carry word in and out.
template <class L>
inline u64 multiply_words(L* x, std::size_t n, u64 m, u64 c) {
    if (n == 0) return c;
#if defined(MP_X86_64)
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(n) - 1;
    u64 lo, hi;
    if (use_bmi2) {
        // lo + the high word of the product below + the carry flag: one adc
        // per word on the carry's path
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
        const u128 t = u128(load_word(p)) * m + c;
        store_word(p, static_cast<u64>(t));
        c = static_cast<u64>(t >> 64);
    }
    return c;
}

// x[0..len) * m, least significant limb first; returns the carry out of x[0].
template <class L>
inline u64 multiply(L* x, std::size_t len, u64 m) {
    constexpr std::size_t per = per_word<L>;
    constexpr unsigned bits = limb_traits<L>::bits;
    const std::size_t i = len % per;
    u64 carry = multiply_words(x + i, len / per, m, 0);
    if (i) {
        const u64 t = load_part(x, i) * m + carry;  // < 2^(48 + bits)
        store_part(x, i, t);
        carry = t >> (bits * i);
    }
    return carry;
}

template <class L, bool sub>
inline u64 add_sub_words(L* x, const L* y, std::size_t n, u64 c) {
    if (n == 0) return c;
#if defined(MP_X86_64)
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
    if (sizeof(L) == 4 && use_bmi2) {
        if constexpr (sub)
            MP_ADD_SUB_LOOP_RORX("sbbq");
        else
            MP_ADD_SUB_LOOP_RORX("adcq");
        return c;
    }
#undef MP_ADD_SUB_LOOP_RORX
    if constexpr (sizeof(L) == 2 && !sub) MP_ADD_SUB_LOOP("pshuflw $0x1b", "adcq");
    if constexpr (sizeof(L) == 2 && sub) MP_ADD_SUB_LOOP("pshuflw $0x1b", "sbbq");
    if constexpr (sizeof(L) == 4 && !sub) MP_ADD_SUB_LOOP("pshufd $0xe1", "adcq");
    if constexpr (sizeof(L) == 4 && sub) MP_ADD_SUB_LOOP("pshufd $0xe1", "sbbq");
#undef MP_ADD_SUB_LOOP
    return c;
#else
    for (std::size_t k = n; k-- > 0;) {
        L* px = x + k * per_word<L>;
        const u128 t = sub ? u128(load_word(px)) - load_word(y + k * per_word<L>) - c
                           : u128(load_word(px)) + load_word(y + k * per_word<L>) + c;
        store_word(px, static_cast<u64>(t));
        c = static_cast<u64>(t >> 64) & 1u;
    }
    return c;
#endif
}

}  // namespace mp_detail

// x <- x / d over positions lead..N. lead advances by one exactly when the
// quotient at its entry position is zero. Requires 1 <= lead <= N, 1 <= d.
template <class L, class P>
inline void mp_div_small(L* x, P& lead, L d, std::size_t N) {
    const std::size_t s = lead;
    if (s < 1 || s > N || d == 0) return;
    mp_detail::divide(x + s - 1, N - s + 1, d);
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
    mp_detail::divide(x + s - 1, N - s + 1, d);
    std::size_t p = s;
    while (p <= N && x[p - 1] == 0) ++p;
    lead = static_cast<P>(p);
}

// Multiplies the fraction in positions 2..n by 10 and returns the digit that
// overflows, as '0'..'9'. Limb 0 and positions n+1..N are never touched.
template <class L>
inline char mp_next_digit(L* x, std::size_t n, std::size_t N) {
    if (n > N) n = N;
    if (n < 2) return '0';
    return static_cast<char>(0x30 | mp_detail::multiply(x + 1, n - 1, 10));
}

// x <- x + y over positions start..N; a carry goes on upward, adding y's limb
// with it, and is dropped past position 1. Requires 1 <= start <= N.
template <class L>
inline void mp_add(L* x, const L* y, std::size_t start, std::size_t N) {
    using namespace mp_detail;
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    constexpr std::size_t per = per_word<L>;
    if (start < 1 || start > N) return;
    const std::size_t lo = start - 1;
    std::size_t i = N;
    u64 carry = 0;
    const std::size_t words = (i - lo) / per;
    i -= words * per;
    carry = add_sub_words<L, false>(x + i, y + i, words, carry);
    if (const std::size_t h = i - lo) {
        i = lo;
        const u64 t = load_part(x + i, h) + load_part(y + i, h) + carry;
        store_part(x + i, h, t);
        carry = t >> (bits * h);
    }
    // above start only as far as the carry runs, limb by limb
    while (carry && i > 0) {
        --i;
        const W t = W(x[i]) + y[i] + W(carry);
        x[i] = static_cast<L>(t);
        carry = t >> bits;
    }
}

// x <- x - y over positions start..N, the borrow going upward as for mp_add.
template <class L>
inline void mp_sub(L* x, const L* y, std::size_t start, std::size_t N) {
    using namespace mp_detail;
    using W = typename limb_traits<L>::wide;
    constexpr unsigned bits = limb_traits<L>::bits;
    constexpr std::size_t per = per_word<L>;
    if (start < 1 || start > N) return;
    const std::size_t lo = start - 1;
    std::size_t i = N;
    u64 borrow = 0;
    const std::size_t words = (i - lo) / per;
    i -= words * per;
    borrow = add_sub_words<L, true>(x + i, y + i, words, borrow);
    if (const std::size_t h = i - lo) {
        i = lo;
        const u64 t = load_part(x + i, h) - load_part(y + i, h) - borrow;
        store_part(x + i, h, t);
        borrow = (t >> (bits * h)) & 1u;
    }
    while (borrow && i > 0) {
        --i;
        const W t = W(x[i]) - y[i] - W(borrow);
        x[i] = static_cast<L>(t);
        borrow = (t >> bits) & 1u;
    }
}

// fraction <- (fraction * m) mod 1; limb 0 untouched.
template <class L>
inline void mp_mul_small(L* x, L m, std::size_t N) {
    if (N < 2) return;
    mp_detail::multiply(x + 1, N - 1, m);
}

// Division of 64-bit words by an invariant divisor 1 <= d < 2^63 through a
// precomputed reciprocal (Moeller and Granlund, "Improved division by
// invariant integers"). The one division step of every loop of the kernel:
// single divisions by a limb, and the chains that divide by products of
// several divisors at once.
//
// The divisor is normalised to dn = d << sh; rather than shifting the whole
// number, each word is shifted on the way in and the remainder is kept
// shifted, so the quotient words are those of x / d.
#pragma once
#include <bit>
#include <cstdint>

#include "kernel/assert.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/words.hpp"

namespace mp_detail {

// floor((2^128 - 1) / dn) - 2^64 for dn >= 2^63.
template <cpu_path P>
inline u64 reciprocal(u64 dn) {
#if defined(MP_X86_64)
    if constexpr (P != cpu_path::portable) {
        u64 q, r;
        __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(~u64(0)), "d"(~dn), "rm"(dn));
        return q;
    }
#endif
    return static_cast<u64>(((u128(~dn) << 64) | ~u64(0)) / dn);
}

inline constexpr u64 divider_limit = u64(1) << 63;  // divisors stay below

struct divider {
    u64 d = 0, dn = 0, v = 0;
    unsigned sh = 0;            // 1..63
    u64 left = 0, right = 0;    // sh and 64 - sh, for the shift instructions

    divider() = default;
    template <cpu_path P>
    divider(cpu_path_tag<P>, u64 divisor) : d(divisor) {
        MP_ASSERT(divisor >= 1 && divisor < divider_limit);
        sh = unsigned(std::countl_zero(d));
        left = sh;
        right = 64 - sh;
        dn = d << sh;
        v = reciprocal<P>(dn);
    }

    // r: remainder << sh, below dn; returns the quotient word of (r 2^64 + w) / d.
    template <cpu_path P>
    MP_INLINE u64 step(u64& r, u64 w) const {
#if defined(MP_X86_64)
        if constexpr (P != cpu_path::portable) return step_x86<P == cpu_path::bmi2>(r, w);
#endif
        const u64 u1 = r | (w >> right);
        const u64 u0 = w << sh;
        const u128 p = u128(v) * u1 + ((u128(u1) << 64) | u0);
        u64 q = static_cast<u64>(p >> 64);
        u64 rr = u0 - q * dn - dn;  // u0 - (q + 1) dn
        const u64 m = u64(0) - u64(rr > static_cast<u64>(p));
        q += m + 1;
        rr += m & dn;
        if (rr >= dn) [[unlikely]] {
            ++q;
            rr -= dn;
        }
        r = rr;
        return q;
    }

#if defined(MP_X86_64)
    // The same step in fixed instructions, without a branch on the
    // remainder's path; with BMI2 the shift counts need not go through cl.
    template <bool bmi2>
    MP_INLINE u64 step_x86(u64& r, u64 w) const {
        u64 u0, t, lo, hi;
        if constexpr (bmi2) {
            __asm__(
                "movq %[left], %[t]\n\t"
                "shlxq %[t], %[w], %[u0]\n\t"
                "movq %[right], %[t]\n\t"
                "shrxq %[t], %[w], %%rdx\n\t"
                "orq %[r], %%rdx\n\t"  // u1
                "mulxq %[v], %[lo], %[hi]\n\t"
                "addq %[u0], %[lo]\n\t"
                "adcq %%rdx, %[hi]\n\t"  // q, and the low word in lo
                "movq %[hi], %[t]\n\t"
                "imulq %[dn], %[t]\n\t"
                "subq %[dn], %[u0]\n\t"
                "subq %[t], %[u0]\n\t"  // u0 - (q + 1) dn
                "movq %[dn], %[t]\n\t"
                "addq %[u0], %[t]\n\t"
                "cmpq %[u0], %[lo]\n\t"
                "cmovbq %[t], %[u0]\n\t"
                "sbbq $-1, %[hi]\n\t"
                "cmpq %[dn], %[u0]\n\t"
                "jb 1f\n\t"
                "addq $1, %[hi]\n\t"
                "subq %[dn], %[u0]\n"
                "1:"
                : [u0] "=&r"(u0), [t] "=&r"(t), [lo] "=&r"(lo), [hi] "=&r"(hi)
                : [w] "r"(w), [r] "r"(r), [left] "m"(left), [right] "m"(right), [v] "rm"(v), [dn] "rm"(dn)
                : "rdx", "cc");
        } else {
            __asm__(
                "movl %[sh], %%ecx\n\t"
                "movq %[w], %[u0]\n\t"
                "shlq %%cl, %[u0]\n\t"
                "movq %[w], %%rax\n\t"
                "negl %%ecx\n\t"
                "shrq %%cl, %%rax\n\t"
                "orq %[r], %%rax\n\t"  // u1
                "movq %%rax, %[t]\n\t"
                "mulq %[v]\n\t"
                "addq %[u0], %%rax\n\t"
                "adcq %[t], %%rdx\n\t"
                "movq %%rdx, %[t]\n\t"
                "imulq %[dn], %[t]\n\t"
                "subq %[dn], %[u0]\n\t"
                "subq %[t], %[u0]\n\t"
                "movq %[dn], %[t]\n\t"
                "addq %[u0], %[t]\n\t"
                "cmpq %[u0], %%rax\n\t"
                "cmovbq %[t], %[u0]\n\t"
                "sbbq $-1, %%rdx\n\t"
                "cmpq %[dn], %[u0]\n\t"
                "jb 1f\n\t"
                "addq $1, %%rdx\n\t"
                "subq %[dn], %[u0]\n"
                "1:"
                : [u0] "=&r"(u0), [t] "=&r"(t), "=&a"(lo), "=&d"(hi)
                : [w] "r"(w), [r] "r"(r), [sh] "m"(sh), [v] "rm"(v), [dn] "rm"(dn)
                : "rcx", "cc");
        }
        r = u0;
        return hi;
    }
#endif
};

}  // namespace mp_detail

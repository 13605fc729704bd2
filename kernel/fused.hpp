// Fused loops for the drivers: several terms, nested divisions or digits in
// one pass over the limbs, with exactly the limbs, leads and digits of the
// single steps they stand for (fused_ref.hpp composes those steps from the
// plain primitives).
//
// A number from position s to N is an integer over the limb grid, and for
// positive integers floor(floor(x / a) / b) = floor(x / ab) and
// floor(x / a) + m = floor((x + ma) / a). Hence:
//   - the e terms x / a1, x / a1a2, ..., x / a1..ag come from one division by
//     D = a1..ag: with x = QD + R, the last is Q and their sum is QM + c, with
//     M = 1 + ag + ag ag-1 + ... and c made from R alone;
//   - g nested steps x <- (x + 1) / d are one division of x + c by the
//     product of their divisors;
//   - arctangent terms power / (k^2i n_i) come the same way from one division
//     of the power by k^2b times their n_i.
// So a chain of one division yields several terms. The quotient words of all
// chains of a pass come out from the top; the sums they feed take their low
// word at once and the high word into the word above, still held in a
// register, and the rare carry out of that goes up at once.
//
// lead moves at most one limb per division and only by the top limbs, so
// the leads of every step are worked out from those before the pass. The
// routines fuse only where no step of the pass ends its loop, and otherwise
// return 0 with nothing changed, for the caller to take a single step.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernel/mp.hpp"

namespace mp_detail {

// Division of 64-bit words by 2 <= d < 2^63 through its reciprocal, as
// `divider`, for the products of several divisors.
struct divider64 {
    u64 d, dn, v;
    unsigned sh;    // 1..62
    u64 left, right;  // sh and 64 - sh, for the shift instructions
    divider64() : d(0), dn(0), v(0), sh(0), left(0), right(0) {}
    explicit divider64(u64 dd)
        : d(dd), dn(0), v(0), sh(unsigned(std::countl_zero(dd))), left(sh), right(64 - sh) {
        dn = d << sh;
        v = reciprocal(dn);
    }
    // r: remainder << sh; returns the quotient word of (r 2^64 + w) / d.
    u64 step(u64& r, u64 w) const {
        const u64 u1 = r | (w >> (64 - sh));
        const u64 u0 = w << sh;
        const u128 p = u128(v) * u1 + ((u128(u1) << 64) | u0);
        u64 q = static_cast<u64>(p >> 64);
        u64 rr = u0 - q * dn - dn;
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
    u64 step_x86(u64& r, u64 w) const {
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

// The ways a chain step is made: portable C++, x86-64, x86-64 with BMI2.
enum class step_path { portable, x86, bmi2 };

template <step_path path>
inline u64 chain_step(const divider64& D, u64& r, u64 w) {
#if defined(MP_X86_64)
    if constexpr (path != step_path::portable) return D.step_x86<path == step_path::bmi2>(r, w);
#endif
    return D.step(r, w);
}

// (pend, cur) += (hi, lo), or -= (hi, lo); the carry out of pend is added to
// up, the borrow taken from it.
template <bool sub>
inline void add2(u64& pend, u64& cur, u64 hi, u64 lo, u64& up) {
#if defined(MP_X86_64)
    if constexpr (sub)
        __asm__("subq %[lo], %[cur]\n\tsbbq %[hi], %[pend]\n\tsbbq $0, %[up]"
                : [cur] "+r"(cur), [pend] "+r"(pend), [up] "+r"(up)
                : [lo] "r"(lo), [hi] "r"(hi)
                : "cc");
    else
        __asm__("addq %[lo], %[cur]\n\tadcq %[hi], %[pend]\n\tadcq $0, %[up]"
                : [cur] "+r"(cur), [pend] "+r"(pend), [up] "+r"(up)
                : [lo] "r"(lo), [hi] "r"(hi)
                : "cc");
#else
    const u128 x = (u128(pend) << 64) | cur, y = (u128(hi) << 64) | lo;
    const u128 z = sub ? x - y : x + y;
    if (sub ? x < y : z < x) up += sub ? ~u64(0) : 1;
    pend = static_cast<u64>(z >> 64);
    cur = static_cast<u64>(z);
#endif
}

inline constexpr u64 chain_limit = u64(1) << 63;  // divisors of one chain stay below

// x <- x + v, or x - v, with the lowest limb of v at index e; the carry or
// borrow goes on up to limb 0 and is dropped past it, as in mp_add.
template <class L>
inline void add_at(L* x, std::ptrdiff_t e, u128 v, bool sub) {
    constexpr unsigned bits = limb_traits<L>::bits;
    constexpr u64 mask = ~u64(0) >> (64 - bits);
    if (!sub) {
        for (; e >= 0 && v; --e) {
            v += x[e];
            x[e] = static_cast<L>(v);
            v >>= bits;
        }
        return;
    }
    u64 borrow = 0;
    for (; e >= 0 && (v || borrow); --e) {
        const u64 take = (static_cast<u64>(v) & mask) + borrow;
        const u64 have = x[e];
        x[e] = static_cast<L>(have - take);
        borrow = have < take;
        v >>= bits;
    }
}

// The limbs from index `from` through index `last` read as one integer; a
// value that would pass 2^127 is given as 2^127, above every divisor it is
// compared with (they stay below 2^120).
template <class L>
struct top_value {
    const L* x;
    std::size_t from;
    u128 through(std::size_t last) const {
        constexpr unsigned bits = limb_traits<L>::bits;
        constexpr u128 big = u128(1) << 127;
        u128 value = 0;
        for (std::size_t i = from; i <= last; ++i) {
            if (value >> (127 - bits)) return big;
            value = (value << bits) | x[i];
        }
        return value;
    }
};

// Products that stay exact below 2^120, or 0 for "too large".
inline u128 times(u128 a, u128 b) {
    constexpr u128 cap = u128(1) << 120;
    if (a == 0 || b == 0) return 0;
    if (a >= cap || b >= cap || a > cap / b) return 0;
    return a * b;
}

enum class chain_kind { series, nested, atn };

template <int C>
struct chain_set {
    divider64 div[C];
    u64 r0[C];    // initial remainders (nested)
    u64 mul[C];   // the multiple of the quotient that goes into the sum
    bool sub[C];  // ... subtracted from it
};

// Runs the chains of one pass over x from index `first` to the end.
//   series: chain c divides the quotient of chain c-1 (chain 0 divides x);
//           each adds its quotient times mul into acc; the last one's
//           quotient replaces x.
//   nested: as series with initial remainders and without acc.
//   atn:    every chain divides x; chain 0's quotient replaces x, the others
//           add or subtract theirs times mul in acc.
// Accumulating needs first >= one word (the word above is held). rem gets
// the final remainders.
template <chain_kind kind, int C, step_path path, class L>
inline void run_chains(const chain_set<C>& ch, L* x, L* acc, std::size_t first, std::size_t N, u64* rem) {
    constexpr std::size_t per = per_word<L>;
    constexpr unsigned bits = limb_traits<L>::bits;
    constexpr bool pipelined = kind != chain_kind::atn;
    constexpr bool accumulate = kind != chain_kind::nested;
    constexpr int store = kind == chain_kind::atn ? 0 : C - 1;
    constexpr int acc_from = kind == chain_kind::atn ? 1 : 0;
    u64 r[C], q[C];
    for (int c = 0; c < C; ++c) r[c] = ch.r0[c];
    const std::size_t h = (N - first) % per;
    if (h) {
        // the top piece, shorter than a word
        const u64 w = load_part(x + first, h);
        for (int c = 0; c < C; ++c) {
            const u64 in = pipelined && c > 0 ? q[c - 1] : w;
            const u128 t = (u128(r[c]) << (bits * h)) | in;
            q[c] = static_cast<u64>(t / ch.div[c].d);
            r[c] = static_cast<u64>(t % ch.div[c].d);
        }
        store_part(x + first, h, q[store]);
        if constexpr (accumulate)
            for (int c = acc_from; c < C; ++c)
                add_at(acc, std::ptrdiff_t(first + h) - 1, u128(q[c]) * ch.mul[c], ch.sub[c]);
    }
    for (int c = 0; c < C; ++c) r[c] <<= ch.div[c].sh;
    std::size_t i = first + h;
    u64 pend = 0;  // acc's word above word i, not yet stored
    if constexpr (accumulate) pend = load_word(acc + i - per);
    for (; i < N; i += per) {
        const u64 w = load_word(x + i);
        u64 cur = 0, up = 0;  // up: carries less borrows out of pend, two's complement
        if constexpr (accumulate) cur = load_word(acc + i);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            q[c] = chain_step<path>(ch.div[c], r[c], pipelined && c > 0 ? q[c - 1] : w);
            if constexpr (accumulate) {
                if (c >= acc_from) {
                    const u128 p = u128(q[c]) * ch.mul[c];
                    if (!ch.sub[c])
                        add2<false>(pend, cur, static_cast<u64>(p >> 64), static_cast<u64>(p), up);
                    else
                        add2<true>(pend, cur, static_cast<u64>(p >> 64), static_cast<u64>(p), up);
                }
            }
        }
        store_word(x + i, q[store]);
        if constexpr (accumulate) {
            if (up) [[unlikely]] {
                const bool down = up >> 63;
                add_at(acc, std::ptrdiff_t(i) - std::ptrdiff_t(per) - 1, u128(down ? 0 - up : up), down);
            }
            store_word(acc + i - per, pend);
            pend = cur;
        }
    }
    if constexpr (accumulate) store_word(acc + N - per, pend);
    for (int c = 0; c < C; ++c) rem[c] = r[c] >> ch.div[c].sh;
}

template <chain_kind kind, int C, class L>
inline void run_chains_n(int chains, const chain_set<C>& ch, L* x, L* acc, std::size_t first, std::size_t N,
                         u64* rem) {
    if constexpr (C > 1) {
        if (chains < C) {
            chain_set<C - 1> fewer{};
            for (int c = 0; c < C - 1; ++c) {
                fewer.div[c] = ch.div[c];
                fewer.r0[c] = ch.r0[c];
                fewer.mul[c] = ch.mul[c];
                fewer.sub[c] = ch.sub[c];
            }
            run_chains_n<kind, C - 1>(chains, fewer, x, acc, first, N, rem);
            return;
        }
    }
#if defined(MP_X86_64)
    if (use_bmi2)
        run_chains<kind, C, step_path::bmi2>(ch, x, acc, first, N, rem);
    else
        run_chains<kind, C, step_path::x86>(ch, x, acc, first, N, rem);
#else
    run_chains<kind, C, step_path::portable>(ch, x, acc, first, N, rem);
#endif
}

// Passes shorter than this many words are left to single steps.
inline constexpr std::size_t fuse_min_words = 8;

// Chains in one pass. Those of the arctangent all divide the power and run
// side by side within the latency of one; those of e divide each other's
// quotients, and past three each adds about what it saves.
inline constexpr int max_chains = 4;
inline constexpr int max_e_chains = 3;

}  // namespace mp_detail

// Whether every limb before position lead is zero, which the fused steps
// take for granted (every division keeps it once it holds).
template <class L>
inline bool mp_zero_above(const L* x, std::size_t lead, std::size_t N) {
    const std::size_t end = std::min(lead > 0 ? lead - 1 : 0, N);
    for (std::size_t i = 0; i < end; ++i)
        if (x[i] != 0) return false;
    return true;
}

// Up to max_terms steps of the e series in one pass:
//     mp_div_small(term, lead, k + i); mp_add(sum, term, lead, N)
// for i = 0, 1, ..., where every division leaves lead <= N. Returns the number
// of steps made (then term, sum and lead are as those steps leave them), or
// 0 with nothing changed when the pass is too short, a term would vanish
// within it, or a divisor would not fit a limb. Needs term zero above lead.
template <class L, class P>
inline unsigned mp_series_sweep(L* term, L* sum, P& lead, std::uint64_t k, unsigned max_terms, std::size_t N) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    constexpr u64 limb_max = ~u64(0) >> (64 - limb_traits<L>::bits);
    const std::size_t s = lead;
    if (s < 1 || s > N || s - 1 < per || (N - s + 1) / per < fuse_min_words || k < 2) return 0;
    // leads step by step, from the top limbs
    const top_value<L> top{term, s - 1};
    std::size_t leads[64];
    u128 K = 1;
    unsigned t = 0;
    std::size_t at = s;
    max_terms = std::min(max_terms, 63u);
    while (t < max_terms && k + t <= limb_max) {
        K = times(K, k + t);
        if (K == 0) break;
        const std::size_t next = at + (top.through(at - 1) < K ? 1 : 0);
        if (next > N) break;
        at = next;
        leads[++t] = at;
    }
    // groups of divisors with products below 2^63, one chain each
    chain_set<max_e_chains> ch{};
    unsigned first_term[max_e_chains + 1];
    int chains = 0;
    unsigned i = 0;
    while (i < t && chains < max_e_chains) {
        u64 D = 1;
        const unsigned from = i;
        while (i < t && D <= (chain_limit - 1) / (k + i)) D *= k + i++;
        if (D < 2) break;
        first_term[chains] = from;
        ch.div[chains] = divider64(D);
        u64 M = 1;  // 1 + a_g + a_g a_(g-1) + ... over the group
        for (unsigned j = from + 1; j < i; ++j) M = M * (k + j) + 1;
        ch.mul[chains] = M;
        ch.r0[chains] = 0;
        ch.sub[chains] = false;
        ++chains;
    }
    first_term[chains] = i;
    t = i;
    if (t < 2) return 0;
    u64 rem[max_e_chains];
    run_chains_n<chain_kind::series, max_e_chains>(chains, ch, term, sum, s - 1, N, rem);
    // what the remainders add: floor(R / a_1), floor(R / a_1 a_2), ...
    u128 c = 0;
    for (int g = 0; g < chains; ++g) {
        u64 a = 1;
        for (unsigned j = first_term[g]; j + 1 < first_term[g + 1]; ++j) {
            a *= k + j;
            c += rem[g] / a;
        }
    }
    add_at(sum, std::ptrdiff_t(N) - 1, c, false);
    lead = static_cast<P>(leads[t]);
    return t;
}

// Up to max_steps nested steps in one pass:
//     x[0] = 1; lead = 1; mp_div_small(x, lead, d - i)
// for i = 0, 1, ..., with divisors d, d-1, ... down to 2 at the least.
// Returns the number of steps made, or 0 with nothing changed when the
// number is too short to gain. d must fit a limb.
template <class L, class P>
inline unsigned mp_nested_sweep(L* x, P& lead, std::uint64_t d, unsigned max_steps, std::size_t N) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    if (N < 2 || (N - 1) / per < fuse_min_words || d < 3 || d > (~u64(0) >> (64 - limb_traits<L>::bits))) return 0;
    max_steps = unsigned(std::min<u64>(max_steps, d - 1));
    chain_set<max_e_chains> ch{};
    int chains = 0;
    unsigned t = 0;
    while (t < max_steps && chains < max_e_chains) {
        u64 D = 1, c = 0;
        const unsigned from = t;
        while (t < max_steps && D <= (chain_limit - 1) / (d - t)) {
            c += D;  // c = 1 + a_1 + a_1 a_2 + ...
            D *= d - t++;
        }
        if (t == from) break;
        ch.div[chains] = divider64(D);
        ch.r0[chains] = c;
        ch.mul[chains] = 0;
        ch.sub[chains] = false;
        ++chains;
    }
    if (t < 2) return 0;
    u64 rem[max_e_chains];
    run_chains_n<chain_kind::nested, max_e_chains>(chains, ch, x, static_cast<L*>(nullptr), 1, N, rem);
    x[0] = 0;
    lead = 2;
    return t;
}

// Up to max_terms passes of the arctangent loop in one pass over the power:
//     series_n += 2;
//     power step: mp_div_small by k*k, or for k >= 256 twice by k;
//     term = power / series_n (mp_div_wide), term_lead from lead;
//     target -= term or += term from term_lead by series_sign, which flips,
// where every pass leaves lead <= N and term_lead <= N. Returns the number of
// passes made (target, power, lead, term_lead, series_n and series_sign then
// as they leave them; no term number is written), or 0 with nothing changed.
// Needs power zero above lead.
template <class L, class P, class TL>
inline unsigned mp_atn_sweep(L* target, L* power, P& lead, TL& term_lead, std::uint32_t& series_n,
                             std::int32_t& series_sign, std::uint32_t k, unsigned max_terms, std::size_t N) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    constexpr u64 limb_max = ~u64(0) >> (64 - limb_traits<L>::bits);
    const std::size_t s = lead;
    if (s < 1 || s > N || s - 1 < per || (N - s + 1) / per < fuse_min_words || k < 2 || k > 0xFFFF) return 0;
    const bool twice = k >= 256;
    const top_value<L> top{power, s - 1};
    // leads step by step, from the top limbs
    std::size_t leads[32], term_leads[32];
    u128 kpow[32];  // k^2i
    kpow[0] = 1;
    unsigned t = 0;
    std::size_t at = s;
    max_terms = std::min(max_terms, 31u);
    while (t < max_terms) {
        const u64 n = u64(series_n) + 2 * (t + 1);
        if (n > 0xFFFFFFFFu) break;
        const u128 half = times(kpow[t], k);
        const u128 full = times(half, k);
        const u128 tk = times(full, n);
        if (tk == 0) break;
        std::size_t next = at;
        if (twice) {
            next += top.through(next - 1) < half ? 1 : 0;
            if (next > N) break;
        }
        next += top.through(next - 1) < full ? 1 : 0;
        if (next > N) break;
        std::size_t tl = next;
        if (n <= limb_max) {
            tl += top.through(tl - 1) < tk ? 1 : 0;
        } else {
            while (tl <= N && top.through(tl - 1) < tk) ++tl;
        }
        if (tl > N) break;
        at = next;
        ++t;
        kpow[t] = full;
        leads[t] = next;
        term_leads[t] = tl;
    }
    // chain 0: the power by k^2t; then groups of terms, power / (k^2b n_a..n_b)
    chain_set<max_chains> ch{};
    unsigned first_term[max_chains];
    int chains = 1;
    unsigned i = 0;
    while (i < t && chains < max_chains) {
        u128 D = 1;
        unsigned b = i;
        u128 prod_n = 1;
        while (b < t) {
            const u128 pn = times(prod_n, u64(series_n) + 2 * (b + 1));
            const u128 d = times(kpow[b + 1], pn);
            if (d == 0 || d >= chain_limit) break;
            prod_n = pn;
            D = d;
            ++b;
        }
        if (b == i) break;
        first_term[chains] = i;
        ch.div[chains] = divider64(static_cast<u64>(D));
        i = b;
        ++chains;
    }
    t = i;
    // one term still gains: two chains side by side for three divisions
    if (t < 1 || kpow[t] >= chain_limit) return 0;
    ch.div[0] = divider64(static_cast<u64>(kpow[t]));
    ch.mul[0] = 0;
    ch.sub[0] = false;
    // the multiple of each group's quotient: sum of sign * D / (k^2i n_i)
    std::int32_t sign = series_sign;
    bool subtract[32];
    for (unsigned j = 0; j < t; ++j) {
        subtract[j] = sign != 0;
        sign = sign ? 0 : 1;
    }
    for (int g = 1; g < chains; ++g) {
        const unsigned from = first_term[g], to = g + 1 < chains ? first_term[g + 1] : t;
        __int128 M = 0;
        for (unsigned j = from; j < to; ++j) {
            const u128 part = u128(ch.div[g].d) / (kpow[j + 1] * (u64(series_n) + 2 * (j + 1)));
            M += subtract[j] ? -static_cast<__int128>(part) : static_cast<__int128>(part);
        }
        ch.sub[g] = M < 0;
        ch.mul[g] = static_cast<u64>(M < 0 ? -M : M);
        ch.r0[g] = 0;
    }
    ch.r0[0] = 0;
    u64 rem[max_chains];
    run_chains_n<chain_kind::atn, max_chains>(chains, ch, power, target, s - 1, N, rem);
    __int128 c = 0;
    for (int g = 1; g < chains; ++g) {
        const unsigned from = first_term[g], to = g + 1 < chains ? first_term[g + 1] : t;
        for (unsigned j = from; j < to; ++j) {
            const u64 part = rem[g] / static_cast<u64>(kpow[j + 1] * (u64(series_n) + 2 * (j + 1)));
            c += subtract[j] ? -static_cast<__int128>(part) : static_cast<__int128>(part);
        }
    }
    add_at(target, std::ptrdiff_t(N) - 1, static_cast<u128>(c < 0 ? -c : c), c < 0);
    series_n += 2 * t;
    series_sign = sign;
    lead = static_cast<P>(leads[t]);
    term_lead = static_cast<TL>(term_leads[t]);
    return t;
}

namespace mp_detail {

// x[0..len) * m + c, least significant limb first, for any 64-bit m; returns
// the carry out of x[0].
template <class L>
inline u128 multiply_wide(L* x, std::size_t len, u64 m, u64 c) {
    constexpr std::size_t per = per_word<L>;
    constexpr unsigned bits = limb_traits<L>::bits;
    const std::size_t h = len % per;
    u128 carry = multiply_words(x + h, len / per, m, c);
    if (h) {
        const u128 t = u128(load_part(x, h)) * m + carry;
        store_part(x, h, static_cast<u64>(t));
        carry = t >> (bits * h);
    }
    return carry;
}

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
template <class L>
inline void mp_next_digits(L* x, std::size_t n, unsigned countdown, unsigned k, std::size_t N, unsigned j,
                           char* digits) {
    using namespace mp_detail;
    constexpr unsigned bits = limb_traits<L>::bits;
    if (k < 1 || countdown < 1 || countdown > k || j > mp_max_digits || n > N) {
        for (unsigned i = 0; i < j; ++i) {
            digits[i] = mp_next_digit(x, n, N);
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
            digits[i] = mp_next_digit(x, n - seg, N);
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
    u64 out = static_cast<u64>(multiply_wide(x + 1, n - tail - 1, pow10(j), carry_in));
    for (unsigned i = j; i-- > 0;) {
        digits[i] = static_cast<char>('0' + out % 10);
        out /= 10;
    }
}

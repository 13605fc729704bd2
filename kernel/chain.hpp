// Division chains: several steps of a loop in one pass over the limbs.
//
// A number from position s to N is an integer over the limb grid, and for
// positive integers floor(floor(x / a) / b) = floor(x / ab) and
// floor(x / a) + m = floor((x + ma) / a). So one division by the product of
// several divisors stands for several division steps, and a pass can run a
// few such chains side by side. The quotient words of all chains of a pass
// come out from the top; the sum they feed takes the low word at once and the
// high word into the word above, still held in a register, and the rare carry
// out of that goes up at once.
//
// This file holds the engine that runs the chains of one pass (run_range)
// and the planner that groups the steps of a pass into chains whose divisors
// stay below 2^63 (plan_chains); kernel/sweeps.hpp makes the passes of the
// three loops from them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernel/assert.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/divider.hpp"
#include "kernel/limb.hpp"
#include "kernel/words.hpp"

namespace mp_detail {

// Chains in one pass. Those of the arctangent all divide the power and run
// side by side within the latency of one; those of e divide each other's
// quotients, and past three each adds about what it saves.
inline constexpr int max_chains = 4;
inline constexpr int max_e_chains = 3;

// Passes shorter than this many words are left to single steps.
inline constexpr std::size_t fuse_min_words = 8;

// (pend, cur) += (hi, lo), or -= (hi, lo); the carry out of pend is added to
// up, the borrow taken from it.
template <cpu_path P, bool sub>
MP_INLINE void add2(u64& pend, u64& cur, u64 hi, u64 lo, u64& up) {
#if defined(MP_X86_64)
    if constexpr (P != cpu_path::portable) {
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
        return;
    }
#endif
    const u128 x = (u128(pend) << 64) | cur, y = (u128(hi) << 64) | lo;
    const u128 z = sub ? x - y : x + y;
    if (sub ? x < y : z < x) up += sub ? ~u64(0) : 1;
    pend = static_cast<u64>(z >> 64);
    cur = static_cast<u64>(z);
}

// x <- x + v with the lowest limb of v at index e, the carry or borrow going
// up through index `floor` at most; returns what is left for index floor - 1
// (past limb 0 it is dropped, as in mp_add). |v| stays below 2^120.
template <class L>
inline i128 add_signed(L* x, std::ptrdiff_t e, std::ptrdiff_t floor, i128 v) {
    constexpr unsigned bits = limb_traits<L>::bits;
    for (; v != 0 && e >= floor; --e) {
        v += x[e];
        x[e] = static_cast<L>(static_cast<u128>(v));
        v >>= bits;  // arithmetic: a borrow stays -1
    }
    return v;
}

// The limbs from index `from` through index `last` read as one integer; a
// value that would pass 2^127 is given as 2^127, above every divisor it is
// compared with (they stay below 2^120). Where the pass before may still be
// writing the number, gate.upto(i) waits until limb i is final and returns
// how far the limbs are final then.
struct no_gate {
    std::size_t upto(std::size_t) const { return ~std::size_t(0); }
};

template <class L, class Gate = no_gate>
struct top_value {
    const L* x;
    std::size_t from;
    Gate gate{};
    mutable std::size_t final_below = 0;
    u128 through(std::size_t last) const {
        constexpr unsigned bits = limb_traits<L>::bits;
        constexpr u128 big = u128(1) << 127;
        if (last >= final_below) final_below = gate.upto(last);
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
    u128 p;
    if (a == 0 || b == 0 || __builtin_mul_overflow(a, b, &p) || p > cap) return 0;
    return p;
}

// The steps 0..steps-1 of a pass, in order, grouped into at most max_groups
// runs of consecutive steps, one chain each: a run from step `from` takes
// steps as long as base(from) times the factors of its steps, factor(j) for
// step j (0: too large), stays below 2^63.
struct chain_plan {
    int groups = 0;
    unsigned ends[max_chains] = {};  // one past the last step of each group
    u64 divisors[max_chains] = {};

    unsigned steps() const { return groups ? ends[groups - 1] : 0; }
    unsigned begin(int g) const { return g ? ends[g - 1] : 0; }
};

template <class Base, class Factor>
inline chain_plan plan_chains(unsigned steps, int max_groups, Base base, Factor factor) {
    MP_ASSERT(max_groups >= 0 && max_groups <= max_chains);
    chain_plan plan;
    unsigned i = 0;
    while (i < steps && plan.groups < max_groups) {
        u128 D = base(i);
        unsigned b = i;
        for (; b < steps; ++b) {
            const u128 f = factor(b);
            if (f == 0 || f >= (u128(1) << 64) || D * f >= divider_limit) break;
            D *= f;
        }
        if (b == i) break;
        plan.ends[plan.groups] = b;
        plan.divisors[plan.groups] = static_cast<u64>(D);
        ++plan.groups;
        i = b;
    }
    return plan;
}

enum class chain_kind { series, nested, atn };

template <int C>
struct chain_set {
    divider div[C];
    u64 r0[C];    // initial remainders (nested)
    u64 mul[C];   // the multiple of the quotient that goes into the sum
    bool sub[C];  // ... subtracted from it
};

// Runs chains 0..C-1 of one pass over x[from, to), a range at a time from
// the pass's first index down to the end; rem holds the chains' remainders
// from the range above and for the one below.
//   series: chain c divides the quotient of chain c-1 (chain 0 divides x);
//           each adds its quotient times mul into acc; the last one's
//           quotient replaces x.
//   nested: as series with initial remainders and without acc.
//   atn:    every chain divides x; chain 0's quotient replaces x, the others
//           add or subtract theirs times mul in acc.
// Only a pass's first range may start off a word boundary counted from the
// end. acc is changed from index `floor` on; what goes above it is returned,
// for index floor - 1.
template <chain_kind kind, int C, cpu_path P, class L, int S>
inline i128 run_range(const chain_set<S>& ch, L* x, L* acc, std::size_t from, std::size_t to, std::size_t floor,
                      u64* rem) {
    static_assert(C >= 1 && C <= S);
    constexpr std::size_t per = per_word<L>;
    constexpr unsigned bits = limb_traits<L>::bits;
    constexpr bool pipelined = kind != chain_kind::atn;
    constexpr bool accumulate = kind != chain_kind::nested;
    constexpr int store = kind == chain_kind::atn ? 0 : C - 1;
    constexpr int acc_from = kind == chain_kind::atn ? 1 : 0;
    constexpr bool subtracts = kind == chain_kind::atn;  // the others only add
    MP_ASSERT(from < to && floor <= from);
    // the remainders in locals: the limb stores could alias rem, which would
    // keep them in memory through the whole loop
    u64 r[C], q[C];
    for (int c = 0; c < C; ++c) {
        r[c] = rem[c];
        MP_ASSERT(ch.div[c].d >= 1 && r[c] < ch.div[c].d);
    }
    i128 spill = 0;
    const std::size_t h = (to - from) % per;
    if (h) {
        // the top piece, shorter than a word
        const u64 w = load_part(x + from, h);
        for (int c = 0; c < C; ++c) {
            const u64 in = pipelined && c > 0 ? q[c - 1] : w;
            const u128 t = (u128(r[c]) << (bits * h)) | in;
            q[c] = static_cast<u64>(t / ch.div[c].d);
            r[c] = static_cast<u64>(t % ch.div[c].d);
        }
        store_part(x + from, h, q[store]);
        if constexpr (accumulate)
            for (int c = acc_from; c < C; ++c) {
                const i128 p = static_cast<i128>(u128(q[c]) * ch.mul[c]);
                spill += add_signed(acc, std::ptrdiff_t(from + h) - 1, std::ptrdiff_t(floor), ch.sub[c] ? -p : p);
            }
    }
    std::size_t i = from + h;
    if (i == to) {
        for (int c = 0; c < C; ++c) rem[c] = r[c];
        return spill;
    }
    for (int c = 0; c < C; ++c) r[c] <<= ch.div[c].sh;
    // One word: its quotients, and their multiples into (pend, cur), acc's
    // word above it and its own; returns the carries less borrows out of
    // pend, two's complement.
    auto word = [&](std::size_t at, u64& pend, u64& cur) __attribute__((always_inline)) {
        const u64 w = load_word<P>(x + at);
        u64 up = 0;
        if constexpr (accumulate) cur = load_word<P>(acc + at);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            q[c] = ch.div[c].template step<P>(r[c], pipelined && c > 0 ? q[c - 1] : w);
            if constexpr (accumulate) {
                if (c >= acc_from) {
                    const u128 p = u128(q[c]) * ch.mul[c];
                    if (!subtracts || !ch.sub[c])
                        add2<P, false>(pend, cur, static_cast<u64>(p >> 64), static_cast<u64>(p), up);
                    else
                        add2<P, true>(pend, cur, static_cast<u64>(p >> 64), static_cast<u64>(p), up);
                }
            }
        }
        store_word<P>(x + at, q[store]);
        return up;
    };
    constexpr i128 two64 = i128(1) << 64;
    // The word above the first one may lie above the range: what goes into
    // it is added afterwards rather than held.
    u64 pend = 0, cur = 0;
    const u64 first_up = word(i, pend, cur);
    if constexpr (accumulate) {
        const i128 above = static_cast<i128>(pend) + static_cast<i128>(static_cast<std::int64_t>(first_up)) * two64;
        spill += add_signed(acc, std::ptrdiff_t(i) - 1, std::ptrdiff_t(floor), above);
        pend = cur;
    }
    for (i += per; i < to; i += per) {
        const u64 up = word(i, pend, cur);
        if constexpr (accumulate) {
            if (up) [[unlikely]]
                spill += add_signed(acc, std::ptrdiff_t(i - per) - 1, std::ptrdiff_t(floor),
                                    static_cast<i128>(static_cast<std::int64_t>(up)));
            store_word<P>(acc + i - per, pend);
            pend = cur;
        }
    }
    if constexpr (accumulate) store_word<P>(acc + to - per, pend);
    for (int c = 0; c < C; ++c) rem[c] = r[c] >> ch.div[c].sh;
    return spill;
}

// f(std::integral_constant<int, c>{}) for 1 <= c <= S chains known at run time.
template <int S, class F>
inline decltype(auto) with_chains(int chains, F&& f) {
    MP_ASSERT(chains >= 1 && chains <= S);
    if constexpr (S > 1)
        if (chains < S) return with_chains<S - 1>(chains, f);
    return f(std::integral_constant<int, S>{});
}

// The chains of a whole pass over x from index `first` to N, from the
// initial remainders; rem gets the final ones.
template <chain_kind kind, int S, cpu_path P, class L>
inline void run_chains_n(int chains, const chain_set<S>& ch, L* x, L* acc, std::size_t first, std::size_t N,
                         u64* rem) {
    for (int c = 0; c < S; ++c) rem[c] = ch.r0[c];
    with_chains<S>(chains, [&](auto C) { run_range<kind, C(), P>(ch, x, acc, first, N, 0, rem); });
}

}  // namespace mp_detail

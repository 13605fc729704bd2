// Fused passes of the three compute loops: several e terms, nested divisions
// or arctangent terms per pass over the limbs (kernel/chain.hpp), with
// exactly the limbs, leads and counters of the single steps they stand for
// (kernel/reference.hpp composes those steps from the plain primitives).
//
// lead moves at most one limb per division and only by the top limbs, so
// the leads of every step are worked out from those before the pass. The
// routines fuse only where no step of the pass ends its loop, and otherwise
// return 0 with nothing changed, for the caller to take a single step.
//
// Each pass is a plan, made from the counters and the number's top limbs,
// and the chains it runs over the limbs a range at a time (one range for
// the whole pass here; kernel/loops.hpp gives threads a block each).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernel/assert.hpp"
#include "kernel/chain.hpp"
#include "kernel/cpu_path.hpp"

// Whether every limb before position lead is zero, which the fused steps
// take for granted (every division keeps it once it holds).
template <class L>
inline bool mp_zero_above(const L* x, std::size_t lead, std::size_t N) {
    const std::size_t end = std::min(lead > 0 ? lead - 1 : 0, N);
    for (std::size_t i = 0; i < end; ++i)
        if (x[i] != 0) return false;
    return true;
}

// The plan of a pass of the e series: `steps` steps from divisor k, the
// chains that stand for them, the lead after them.
struct series_plan {
    unsigned steps = 0;
    std::uint64_t k = 0;
    std::size_t first = 0;  // the index the pass starts at, lead - 1
    std::size_t lead = 0;   // after the pass
    mp_detail::chain_plan groups;
    mp_detail::chain_set<mp_detail::max_e_chains> ch{};
};

// Plans up to max_terms steps of the e series in one pass:
//     mp_div_small(term, lead, k + i); mp_add(sum, term, lead, N)
// for i = 0, 1, ..., where every division leaves lead <= N. False when the
// pass is too short, a term would vanish within it, or a divisor would not
// fit a limb. Reads only the term's top limbs, through the gate.
template <cpu_path P, class L, class Gate = mp_detail::no_gate>
inline bool plan_series_pass(const L* term, std::size_t s, std::uint64_t k, unsigned max_terms, std::size_t N,
                             series_plan& out, Gate gate = {}) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    constexpr u64 limb_max = ~u64(0) >> (64 - limb_traits<L>::bits);
    if (s < 1 || s > N || s - 1 < per || (N - s + 1) / per < fuse_min_words || k < 2) return false;
    // leads step by step, from the top limbs
    const top_value<L, Gate> top{term, s - 1, gate};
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
    // the divisors k, k+1, ... in chains, each dividing the quotient of the one before
    const chain_plan plan = plan_chains(
        t, max_e_chains, [](unsigned) { return u64(1); }, [&](unsigned j) { return u128(k + j); });
    t = plan.steps();
    if (t < 2) return false;
    out.steps = t;
    out.k = k;
    out.first = s - 1;
    out.lead = leads[t];
    out.groups = plan;
    out.ch = {};
    for (int g = 0; g < plan.groups; ++g) {
        out.ch.div[g] = divider(cpu_path_tag<P>{}, plan.divisors[g]);
        u64 M = 1;  // 1 + a_g + a_g a_(g-1) + ... over the group
        for (unsigned j = plan.begin(g) + 1; j < plan.ends[g]; ++j) M = M * (k + j) + 1;
        out.ch.mul[g] = M;
    }
    return true;
}

// The chains of a series pass over term[from, to); see run_range.
template <cpu_path P, class L>
inline mp_detail::i128 series_range(const series_plan& pl, L* term, L* sum, std::size_t from, std::size_t to,
                                    std::size_t floor, std::uint64_t* r) {
    using namespace mp_detail;
    return with_chains<max_e_chains>(pl.groups.groups, [&](auto C) {
        return run_range<chain_kind::series, C(), P>(pl.ch, term, sum, from, to, floor, r);
    });
}

// What the final remainders add at the last limb: floor(R / a_1),
// floor(R / a_1 a_2), ...
inline mp_detail::i128 series_remainders(const series_plan& pl, const std::uint64_t* rem) {
    using namespace mp_detail;
    u128 c = 0;
    for (int g = 0; g < pl.groups.groups; ++g) {
        u64 a = 1;
        for (unsigned j = pl.groups.begin(g); j + 1 < pl.groups.ends[g]; ++j) {
            a *= pl.k + j;
            c += rem[g] / a;
        }
    }
    return static_cast<i128>(c);
}

// The steps that plan_series_pass plans, made in one pass over the limbs.
// Returns the number of steps made (then term, sum and lead are as those
// steps leave them), or 0 with nothing changed. Needs term zero above lead.
template <cpu_path P, class L, class C>
inline unsigned mp_series_sweep(L* term, L* sum, C& lead, std::uint64_t k, unsigned max_terms, std::size_t N) {
    using namespace mp_detail;
    series_plan pl;
    if (!plan_series_pass<P>(term, lead, k, max_terms, N, pl)) return 0;
    MP_ASSERT(mp_zero_above(term, lead, N));
    u64 r[max_e_chains] = {};
    series_range<P>(pl, term, sum, pl.first, N, 0, r);
    add_signed(sum, std::ptrdiff_t(N) - 1, 0, series_remainders(pl, r));
    lead = static_cast<C>(pl.lead);
    return pl.steps;
}

// The plan of a pass of nested steps from divisor d down.
struct nested_plan {
    unsigned steps = 0;
    mp_detail::chain_plan groups;
    mp_detail::chain_set<mp_detail::max_e_chains> ch{};
};

// Plans up to max_steps nested steps in one pass:
//     x[0] = 1; lead = 1; mp_div_small(x, lead, d - i)
// for i = 0, 1, ..., with divisors d, d-1, ... down to 2 at the least. False
// when the number is too short to gain. d must fit a limb. Reads no limb.
template <cpu_path P, class L>
inline bool plan_nested_pass(std::uint64_t d, unsigned max_steps, std::size_t N, nested_plan& out) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    if (N < 2 || (N - 1) / per < fuse_min_words || d < 3 || d > (~u64(0) >> (64 - limb_traits<L>::bits)))
        return false;
    max_steps = unsigned(std::min<u64>(max_steps, d - 1));
    const chain_plan plan = plan_chains(
        max_steps, max_e_chains, [](unsigned) { return u64(1); }, [&](unsigned j) { return u128(d - j); });
    const unsigned t = plan.steps();
    if (t < 2) return false;
    out.steps = t;
    out.groups = plan;
    out.ch = {};
    for (int g = 0; g < plan.groups; ++g) {
        out.ch.div[g] = divider(cpu_path_tag<P>{}, plan.divisors[g]);
        u64 D = 1, c = 0;  // c = 1 + a_1 + a_1 a_2 + ..., the ones added on the way in
        for (unsigned j = plan.begin(g); j < plan.ends[g]; ++j) {
            c += D;
            D *= d - j;
        }
        out.ch.r0[g] = c;
    }
    return true;
}

// The chains of a nested pass over x[from, to), from index 1 to N.
template <cpu_path P, class L>
inline void nested_range(const nested_plan& pl, L* x, std::size_t from, std::size_t to, std::uint64_t* r) {
    using namespace mp_detail;
    with_chains<max_e_chains>(pl.groups.groups, [&](auto C) {
        run_range<chain_kind::nested, C(), P>(pl.ch, x, static_cast<L*>(nullptr), from, to, from, r);
    });
}

// The steps that plan_nested_pass plans, in one pass over the limbs; returns
// their number, or 0 with nothing changed.
template <cpu_path P, class L, class C>
inline unsigned mp_nested_sweep(L* x, C& lead, std::uint64_t d, unsigned max_steps, std::size_t N) {
    using namespace mp_detail;
    nested_plan pl;
    if (!plan_nested_pass<P, L>(d, max_steps, N, pl)) return 0;
    u64 r[max_e_chains];
    for (int g = 0; g < max_e_chains; ++g) r[g] = pl.ch.r0[g];
    nested_range<P>(pl, x, 1, N, r);
    x[0] = 0;
    lead = 2;
    return pl.steps;
}

// The plan of a pass of arctangent terms.
struct atn_plan {
    unsigned steps = 0;
    std::uint64_t n0 = 0;   // series_n before the pass
    std::size_t first = 0;  // lead - 1 before the pass
    std::size_t lead = 0, term_lead = 0;
    std::int32_t sign = 0;  // series_sign after the pass
    bool subtract[32] = {};
    mp_detail::u128 kpow[32] = {};  // k^2i
    mp_detail::chain_plan groups;   // the term chains, 1..groups of ch
    mp_detail::chain_set<mp_detail::max_chains> ch{};
    std::uint64_t n_of(unsigned j) const { return n0 + 2 * (std::uint64_t(j) + 1); }  // the divisor of term j
};

// Plans up to max_terms passes of the arctangent loop in one pass over the power:
//     series_n += 2;
//     power step: mp_div_small by k*k, or twice by k where k*k does not fit a limb;
//     term = power / series_n (mp_div_wide), term_lead from lead;
//     target -= term or += term from term_lead by series_sign, which flips,
// where every pass leaves lead <= N and term_lead <= N. False when none
// gains. Reads only the power's top limbs, through the gate.
template <cpu_path P, class L, class Gate = mp_detail::no_gate>
inline bool plan_atn_pass(const L* power, std::size_t s, std::uint64_t series_n, std::int32_t series_sign,
                          std::uint32_t k, unsigned max_terms, std::size_t N, atn_plan& out, Gate gate = {}) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    constexpr u64 limb_max = ~u64(0) >> (64 - limb_traits<L>::bits);
    if (s < 1 || s > N || s - 1 < per || (N - s + 1) / per < fuse_min_words || k < 2 || k > 0xFFFF) return false;
    const bool twice = u64(k) * k > limb_max;  // k*k does not fit a limb: two divisions by k
    const top_value<L, Gate> top{power, s - 1, gate};
    out.n0 = series_n;
    // leads step by step, from the top limbs
    std::size_t leads[32], term_leads[32];
    u128* kpow = out.kpow;
    kpow[0] = 1;
    unsigned t = 0;
    std::size_t at = s;
    max_terms = std::min(max_terms, 31u);
    while (t < max_terms) {
        const u64 n = out.n_of(t);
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
    // chain 0 divides the power by k^2t; the others take groups of terms,
    // power / (k^2b n_a..n_b), each group from k^2a on
    const u64 k2 = u64(k) * k;
    const chain_plan plan = plan_chains(
        t, max_chains - 1, [&](unsigned from) { return kpow[from]; },
        [&](unsigned j) { return u128(k2) * out.n_of(j); });
    t = plan.steps();
    // one term still gains: two chains side by side for three divisions
    if (t < 1 || kpow[t] >= divider_limit) return false;
    out.steps = t;
    out.first = s - 1;
    out.lead = leads[t];
    out.term_lead = term_leads[t];
    out.groups = plan;
    out.ch = {};
    out.ch.div[0] = divider(cpu_path_tag<P>{}, static_cast<u64>(kpow[t]));
    // the multiple of each group's quotient: sum of sign * D / (k^2i n_i)
    std::int32_t sign = series_sign;
    for (unsigned j = 0; j < t; ++j) {
        out.subtract[j] = sign != 0;
        sign = sign ? 0 : 1;
    }
    out.sign = sign;
    for (int g = 0; g < plan.groups; ++g) {
        out.ch.div[g + 1] = divider(cpu_path_tag<P>{}, plan.divisors[g]);
        i128 M = 0;
        for (unsigned j = plan.begin(g); j < plan.ends[g]; ++j) {
            // both below 2^63: the group's divisor is a multiple of this one
            const u64 part = plan.divisors[g] / static_cast<u64>(kpow[j + 1] * out.n_of(j));
            M += out.subtract[j] ? -static_cast<i128>(part) : static_cast<i128>(part);
        }
        out.ch.sub[g + 1] = M < 0;
        out.ch.mul[g + 1] = static_cast<u64>(M < 0 ? -M : M);
    }
    return true;
}

// The chains of an arctangent pass over power[from, to).
template <cpu_path P, class L>
inline mp_detail::i128 atn_range(const atn_plan& pl, L* power, L* target, std::size_t from, std::size_t to,
                                 std::size_t floor, std::uint64_t* r) {
    using namespace mp_detail;
    return with_chains<max_chains>(pl.groups.groups + 1, [&](auto C) {
        return run_range<chain_kind::atn, C(), P>(pl.ch, power, target, from, to, floor, r);
    });
}

// What the term chains' final remainders add at the last limb.
inline mp_detail::i128 atn_remainders(const atn_plan& pl, const std::uint64_t* rem) {
    using namespace mp_detail;
    i128 c = 0;
    for (int g = 0; g < pl.groups.groups; ++g) {
        for (unsigned j = pl.groups.begin(g); j < pl.groups.ends[g]; ++j) {
            const u64 part = rem[g + 1] / static_cast<u64>(pl.kpow[j + 1] * pl.n_of(j));
            c += pl.subtract[j] ? -static_cast<i128>(part) : static_cast<i128>(part);
        }
    }
    return c;
}

// The passes that plan_atn_pass plans, in one pass over the power. Returns
// their number (target, power, lead, term_lead, series_n and series_sign
// then as they leave them; no term number is written), or 0 with nothing
// changed. Needs power zero above lead.
template <cpu_path P, class L, class C, class TL, class Count>
inline unsigned mp_atn_sweep(L* target, L* power, C& lead, TL& term_lead, Count& series_n,
                             std::int32_t& series_sign, std::uint32_t k, unsigned max_terms, std::size_t N) {
    using namespace mp_detail;
    atn_plan pl;
    if (!plan_atn_pass<P>(power, lead, series_n, series_sign, k, max_terms, N, pl)) return 0;
    MP_ASSERT(mp_zero_above(power, lead, N));
    u64 r[max_chains] = {};
    atn_range<P>(pl, power, target, pl.first, N, 0, r);
    add_signed(target, std::ptrdiff_t(N) - 1, 0, atn_remainders(pl, r));
    series_n = static_cast<Count>(pl.n0 + 2 * u64(pl.steps));
    series_sign = pl.sign;
    lead = static_cast<C>(pl.lead);
    term_lead = static_cast<TL>(pl.term_lead);
    return pl.steps;
}

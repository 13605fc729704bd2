// Fused passes of the three compute loops: several e terms, nested divisions
// or arctangent terms per pass over the limbs (kernel/chain.hpp), with
// exactly the limbs, leads and counters of the single steps they stand for
// (kernel/reference.hpp composes those steps from the plain primitives).
//
// lead moves at most one limb per division and only by the top limbs, so
// the leads of every step are worked out from those before the pass. The
// routines fuse only where no step of the pass ends its loop, and otherwise
// return 0 with nothing changed, for the caller to take a single step.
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

// Up to max_terms steps of the e series in one pass:
//     mp_div_small(term, lead, k + i); mp_add(sum, term, lead, N)
// for i = 0, 1, ..., where every division leaves lead <= N. Returns the number
// of steps made (then term, sum and lead are as those steps leave them), or
// 0 with nothing changed when the pass is too short, a term would vanish
// within it, or a divisor would not fit a limb. Needs term zero above lead.
template <cpu_path P, class L, class C>
inline unsigned mp_series_sweep(L* term, L* sum, C& lead, std::uint64_t k, unsigned max_terms, std::size_t N) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    constexpr u64 limb_max = ~u64(0) >> (64 - limb_traits<L>::bits);
    const std::size_t s = lead;
    if (s < 1 || s > N || s - 1 < per || (N - s + 1) / per < fuse_min_words || k < 2) return 0;
    MP_ASSERT(mp_zero_above(term, s, N));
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
    // the divisors k, k+1, ... in chains, each dividing the quotient of the one before
    const chain_plan plan = plan_chains(
        t, max_e_chains, [](unsigned) { return u64(1); }, [&](unsigned j) { return u128(k + j); });
    t = plan.steps();
    if (t < 2) return 0;
    chain_set<max_e_chains> ch{};
    for (int g = 0; g < plan.groups; ++g) {
        ch.div[g] = divider(cpu_path_tag<P>{}, plan.divisors[g]);
        u64 M = 1;  // 1 + a_g + a_g a_(g-1) + ... over the group
        for (unsigned j = plan.begin(g) + 1; j < plan.ends[g]; ++j) M = M * (k + j) + 1;
        ch.mul[g] = M;
    }
    u64 rem[max_e_chains];
    run_chains_n<chain_kind::series, max_e_chains, P>(plan.groups, ch, term, sum, s - 1, N, rem);
    // what the remainders add: floor(R / a_1), floor(R / a_1 a_2), ...
    u128 c = 0;
    for (int g = 0; g < plan.groups; ++g) {
        u64 a = 1;
        for (unsigned j = plan.begin(g); j + 1 < plan.ends[g]; ++j) {
            a *= k + j;
            c += rem[g] / a;
        }
    }
    add_at(sum, std::ptrdiff_t(N) - 1, c, false);
    lead = static_cast<C>(leads[t]);
    return t;
}

// Up to max_steps nested steps in one pass:
//     x[0] = 1; lead = 1; mp_div_small(x, lead, d - i)
// for i = 0, 1, ..., with divisors d, d-1, ... down to 2 at the least.
// Returns the number of steps made, or 0 with nothing changed when the
// number is too short to gain. d must fit a limb.
template <cpu_path P, class L, class C>
inline unsigned mp_nested_sweep(L* x, C& lead, std::uint64_t d, unsigned max_steps, std::size_t N) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    if (N < 2 || (N - 1) / per < fuse_min_words || d < 3 || d > (~u64(0) >> (64 - limb_traits<L>::bits))) return 0;
    max_steps = unsigned(std::min<u64>(max_steps, d - 1));
    const chain_plan plan = plan_chains(
        max_steps, max_e_chains, [](unsigned) { return u64(1); }, [&](unsigned j) { return u128(d - j); });
    const unsigned t = plan.steps();
    if (t < 2) return 0;
    chain_set<max_e_chains> ch{};
    for (int g = 0; g < plan.groups; ++g) {
        ch.div[g] = divider(cpu_path_tag<P>{}, plan.divisors[g]);
        u64 D = 1, c = 0;  // c = 1 + a_1 + a_1 a_2 + ..., the ones added on the way in
        for (unsigned j = plan.begin(g); j < plan.ends[g]; ++j) {
            c += D;
            D *= d - j;
        }
        ch.r0[g] = c;
    }
    u64 rem[max_e_chains];
    run_chains_n<chain_kind::nested, max_e_chains, P>(plan.groups, ch, x, static_cast<L*>(nullptr), 1, N, rem);
    x[0] = 0;
    lead = 2;
    return t;
}

// Up to max_terms passes of the arctangent loop in one pass over the power:
//     series_n += 2;
//     power step: mp_div_small by k*k, or twice by k where k*k does not fit a limb;
//     term = power / series_n (mp_div_wide), term_lead from lead;
//     target -= term or += term from term_lead by series_sign, which flips,
// where every pass leaves lead <= N and term_lead <= N. Returns the number of
// passes made (target, power, lead, term_lead, series_n and series_sign then
// as they leave them; no term number is written), or 0 with nothing changed.
// Needs power zero above lead.
template <cpu_path P, class L, class C, class TL, class Count>
inline unsigned mp_atn_sweep(L* target, L* power, C& lead, TL& term_lead, Count& series_n,
                             std::int32_t& series_sign, std::uint32_t k, unsigned max_terms, std::size_t N) {
    using namespace mp_detail;
    constexpr std::size_t per = per_word<L>;
    constexpr u64 limb_max = ~u64(0) >> (64 - limb_traits<L>::bits);
    const std::size_t s = lead;
    if (s < 1 || s > N || s - 1 < per || (N - s + 1) / per < fuse_min_words || k < 2 || k > 0xFFFF) return 0;
    MP_ASSERT(mp_zero_above(power, s, N));
    const bool twice = u64(k) * k > limb_max;  // k*k does not fit a limb: two divisions by k
    const top_value<L> top{power, s - 1};
    const u64 n0 = series_n;
    auto n_of = [&](unsigned j) { return n0 + 2 * (u64(j) + 1); };  // the divisor of term j
    // leads step by step, from the top limbs
    std::size_t leads[32], term_leads[32];
    u128 kpow[32];  // k^2i
    kpow[0] = 1;
    unsigned t = 0;
    std::size_t at = s;
    max_terms = std::min(max_terms, 31u);
    while (t < max_terms) {
        const u64 n = n_of(t);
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
        [&](unsigned j) { return u128(k2) * n_of(j); });
    t = plan.steps();
    // one term still gains: two chains side by side for three divisions
    if (t < 1 || kpow[t] >= divider_limit) return 0;
    const int chains = plan.groups + 1;
    chain_set<max_chains> ch{};
    ch.div[0] = divider(cpu_path_tag<P>{}, static_cast<u64>(kpow[t]));
    // the multiple of each group's quotient: sum of sign * D / (k^2i n_i)
    std::int32_t sign = series_sign;
    bool subtract[32];
    for (unsigned j = 0; j < t; ++j) {
        subtract[j] = sign != 0;
        sign = sign ? 0 : 1;
    }
    for (int g = 0; g < plan.groups; ++g) {
        ch.div[g + 1] = divider(cpu_path_tag<P>{}, plan.divisors[g]);
        __int128 M = 0;
        for (unsigned j = plan.begin(g); j < plan.ends[g]; ++j) {
            const u128 part = u128(plan.divisors[g]) / (kpow[j + 1] * n_of(j));
            M += subtract[j] ? -static_cast<__int128>(part) : static_cast<__int128>(part);
        }
        ch.sub[g + 1] = M < 0;
        ch.mul[g + 1] = static_cast<u64>(M < 0 ? -M : M);
    }
    u64 rem[max_chains];
    run_chains_n<chain_kind::atn, max_chains, P>(chains, ch, power, target, s - 1, N, rem);
    __int128 c = 0;
    for (int g = 0; g < plan.groups; ++g) {
        for (unsigned j = plan.begin(g); j < plan.ends[g]; ++j) {
            const u64 part = rem[g + 1] / static_cast<u64>(kpow[j + 1] * n_of(j));
            c += subtract[j] ? -static_cast<__int128>(part) : static_cast<__int128>(part);
        }
    }
    add_at(target, std::ptrdiff_t(N) - 1, static_cast<u128>(c < 0 ? -c : c), c < 0);
    series_n = static_cast<Count>(n0 + 2 * u64(t));
    series_sign = sign;
    lead = static_cast<C>(leads[t]);
    term_lead = static_cast<TL>(term_leads[t]);
    return t;
}

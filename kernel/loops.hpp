// The compute loops of both programs as pure functions of their numbers and
// counters. After every pass (one step, or several fused into one pass over
// the limbs) they call after_pass(), where a program makes its refresh test;
// so a refresh point always falls between whole steps, with the numbers,
// leads and counters as the single steps leave them there. after_pass()
// returns false to stop the loop there (ESC), and the loop returns false.
// Without `fuse` every step is its own pass.
//
// Given a team of threads, fused passes run on it (kernel/wavefront.hpp) in
// rounds that end where due() says a refresh point is due; after_pass() is
// then called with every number as the single thread leaves it at that pass.
// Single steps run on the caller's thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kernel/cpu_path.hpp"
#include "kernel/mp.hpp"
#include "kernel/sweeps.hpp"
#include "kernel/wavefront.hpp"

// Steps fused into one pass at the most. A refresh point may come that many
// steps late, which is as if the clock had been read a little later.
inline constexpr unsigned e_pass_steps = 64;
inline constexpr unsigned atn_pass_terms = 31;

namespace mp_detail {

// What the passes of a round put above their blocks, one sum per block,
// and where it goes once the round is over: into the number, at the limb
// above each block, with the carries run out (past limb 0 they are dropped).
struct block_spills {
    // a cache line each: neighbouring blocks are worked on by different
    // threads at once
    struct alignas(64) slot {
        i128 v = 0;
    };
    std::vector<slot> above;

    // What a pass's chains put above block b, which starts at limb floor:
    // up, and where the block ends the number, the share of their final
    // remainders, from rest().
    template <class L, class Rest>
    void take(L* acc, std::size_t b, std::size_t floor, bool at_end, std::size_t N, i128 up, Rest rest) {
        if (at_end) up += add_signed(acc, std::ptrdiff_t(N) - 1, std::ptrdiff_t(floor), rest());
        if (b > 0) above[b].v += up;
    }

    // A round on the team whose passes spill above their blocks into acc,
    // of N limbs; returns the passes made, their spills in acc.
    template <class Round, class L>
    std::size_t run(wave_team& team, Round& round, L* acc, std::size_t N) {
        above.resize(team.most_blocks<Round>(N, per_word<L>));
        const std::size_t made = team.run(round, N, per_word<L>);
        settle(acc, team.blocks());
        return made;
    }

    template <class L>
    void settle(L* x, const wave_blocks& blocks) {
        for (std::size_t b = blocks.count; b-- > 1;) {
            if (above[b].v == 0) continue;
            add_signed(x, std::ptrdiff_t(blocks.start(b)) - 1, 0, above[b].v);
            above[b].v = 0;
        }
    }
};

template <cpu_path P, class L, class C, class Due>
struct series_round {
    static constexpr wave_order order = wave_order::down;
    static constexpr std::size_t least_block_words = 128;
    struct pass {
        series_plan plan;
        u64 r[max_e_chains];
    };
    L* term;
    L* sum;
    C& lead;
    C& term_number;
    std::size_t N;
    const Due& due;
    const wave_team& team;
    block_spills& spills;

    template <class G>
    bool plan(std::size_t i, pass& p, const G& g) {
        if (i > 0 && due()) return false;
        if (!plan_series_pass<P>(term, lead, term_number, e_pass_steps, N, p.plan, g)) return false;
        lead = static_cast<C>(p.plan.lead);
        term_number = static_cast<C>(term_number + p.plan.steps);
        for (u64& r : p.r) r = 0;
        return true;
    }
    std::pair<std::size_t, std::size_t> range(const pass& p) const { return {p.plan.first, N}; }
    template <class G>
    void block(pass& p, std::size_t b, std::size_t lo, std::size_t hi, const G&) {
        const std::size_t floor = team.blocks().start(b);
        spills.take(sum, b, floor, hi == N, N, series_range<P>(p.plan, term, sum, lo, hi, floor, p.r),
                    [&] { return series_remainders(p.plan, p.r); });
    }
};

template <cpu_path P, class L, class C, class Due>
struct nested_round {
    static constexpr wave_order order = wave_order::down;
    static constexpr std::size_t least_block_words = 128;
    struct pass {
        nested_plan plan;
        u64 r[max_e_chains];
    };
    L* x;
    C& lead;
    C& nested_divisor;
    std::size_t N;
    const Due& due;

    template <class G>
    bool plan(std::size_t i, pass& p, const G&) {
        if (i > 0 && due()) return false;
        if (nested_divisor <= 2) return false;
        const unsigned most = nested_divisor - 2u < e_pass_steps ? unsigned(nested_divisor - 2u) : e_pass_steps;
        if (!plan_nested_pass<P, L>(nested_divisor - 1u, most, N, p.plan)) return false;
        nested_divisor = static_cast<C>(nested_divisor - p.plan.steps);
        lead = 2;
        for (int g = 0; g < max_e_chains; ++g) p.r[g] = p.plan.ch.r0[g];
        return true;
    }
    std::pair<std::size_t, std::size_t> range(const pass&) const { return {1, N}; }
    template <class G>
    void block(pass& p, std::size_t, std::size_t lo, std::size_t hi, const G&) {
        nested_range<P>(p.plan, x, lo, hi, p.r);
        if (lo == 1) x[0] = 0;  // the pass's first block; limb 0 may be a block of its own
    }
};

template <cpu_path P, class L, class C, class Count, class Due>
struct atn_round {
    static constexpr wave_order order = wave_order::down;
    static constexpr std::size_t least_block_words = 128;
    struct pass {
        atn_plan plan;
        u64 r[max_chains];
    };
    L* target;
    L* power;
    C& lead;
    C& term_lead;
    Count& series_n;
    std::int32_t& series_sign;
    std::uint32_t k;
    std::size_t N;
    const Due& due;
    const wave_team& team;
    block_spills& spills;

    template <class G>
    bool plan(std::size_t i, pass& p, const G& g) {
        if (i > 0 && due()) return false;
        if (!plan_atn_pass<P>(power, lead, series_n, series_sign, k, atn_pass_terms, N, p.plan, g)) return false;
        series_n = static_cast<Count>(p.plan.n0 + 2 * u64(p.plan.steps));
        series_sign = p.plan.sign;
        lead = static_cast<C>(p.plan.lead);
        term_lead = static_cast<C>(p.plan.term_lead);
        for (u64& r : p.r) r = 0;
        return true;
    }
    std::pair<std::size_t, std::size_t> range(const pass& p) const { return {p.plan.first, N}; }
    template <class G>
    void block(pass& p, std::size_t b, std::size_t lo, std::size_t hi, const G&) {
        const std::size_t floor = team.blocks().start(b);
        spills.take(target, b, floor, hi == N, N, atn_range<P>(p.plan, power, target, lo, hi, floor, p.r),
                    [&] { return atn_remainders(p.plan, p.r); });
    }
};

}  // namespace mp_detail

// The e series: term /= k, sum += term from lead, for k = term_number, ...
// until the term has vanished.
template <cpu_path P, class L, class C, class After, class Due = never_due>
bool series_loop(L* e_term, L* e_sum, C& lead, C& term_number, std::size_t limb_count, bool fuse,
                 After after_pass, wave_team* team = nullptr, Due due = {}) {
    // a term that is not zero above lead (a damaged context) goes step by step
    fuse = fuse && mp_zero_above(e_term, lead, limb_count);
    mp_detail::block_spills spills;
    while (lead <= limb_count) {
        if (team && fuse) {
            mp_detail::series_round<P, L, C, Due> round{e_term,     e_sum, lead,  term_number,
                                                        limb_count, due,   *team, spills};
            if (spills.run(*team, round, e_sum, limb_count)) {
                if (!after_pass()) return false;
                continue;
            }
        }
        const C k = term_number;
        const unsigned fused = fuse ? mp_series_sweep<P>(e_term, e_sum, lead, k, e_pass_steps, limb_count) : 0;
        if (fused) {
            term_number = C(k + fused);
        } else {
            term_number = C(k + 1);
            mp_div_small<P>(e_term, lead, L(k), limb_count);
            if (lead <= limb_count) mp_add<P>(e_sum, e_term, lead, limb_count);
        }
        if (!after_pass()) return false;
    }
    return true;
}

// The nested division: sum = (sum + 1) / d over the whole number, for
// d = nested_divisor - 1 down to 2.
template <cpu_path P, class L, class C, class After, class Due = never_due>
bool nested_loop(L* e_sum, C& lead, C& nested_divisor, std::size_t limb_count, bool fuse, After after_pass,
                 wave_team* team = nullptr, Due due = {}) {
    while (nested_divisor > 2) {
        if (team && fuse) {
            mp_detail::nested_round<P, L, C, Due> round{e_sum, lead, nested_divisor, limb_count, due};
            if (team->run(round, limb_count, mp_detail::per_word<L>)) {
                if (!after_pass()) return false;
                continue;
            }
        }
        const unsigned most = nested_divisor - 2u < e_pass_steps ? unsigned(nested_divisor - 2u) : e_pass_steps;
        const unsigned fused = fuse ? mp_nested_sweep<P>(e_sum, lead, nested_divisor - 1u, most, limb_count) : 0;
        if (fused) {
            nested_divisor = C(nested_divisor - fused);
        } else {
            lead = 1;
            e_sum[0] = 1;
            nested_divisor = C(nested_divisor - 1);
            mp_div_small<P>(e_sum, lead, L(nested_divisor), limb_count);
        }
        if (!after_pass()) return false;
    }
    return true;
}

// A fresh arctangent series: power = 1/k (lead its lead), target = 1/k,
// the first term; the next, 1/(3k^3), is subtracted.
template <cpu_path P, class L, class C, class Count>
void atn_start(L* target, L* power, C& lead, Count& series_n, std::int32_t& series_sign, std::uint32_t k,
               std::size_t N) {
    std::memset(power, 0, N * sizeof(L));
    power[0] = 1;
    lead = 1;
    mp_div_small<P>(power, lead, L(k), N);
    std::memcpy(target, power, N * sizeof(L));
    series_sign = 1;
    series_n = 1;
}

// The passes of one arctangent series atn(1/k) = 1/k - 1/(3k^3) + ... into
// target, from the state a fresh series or a save left: power = 1/k^n for
// the odd n = series_n, lead its lead, series_sign 1 when the next term is
// subtracted. Ends after the pass in which the power or the term became
// zero. term is scratch.
template <cpu_path P, class L, class C, class Count, class After, class Due = never_due>
bool atn_passes(L* target, L* power, L* term, C& lead, Count& series_n, std::int32_t& series_sign, std::uint32_t k,
                std::size_t N, bool fuse, After after_pass, wave_team* team = nullptr, Due due = {}) {
    constexpr std::uint64_t limb_max = static_cast<L>(~L(0));
    // where k*k fits a limb the power needs one division per pass
    const bool wide_k = std::uint64_t(k) * k > limb_max;
    const L k_squared = wide_k ? L(0) : L(k * k);
    // a power that is not zero above lead (a damaged context) goes term by term
    fuse = fuse && mp_zero_above(power, lead, N);
    C term_lead = 0;
    mp_detail::block_spills spills;
    do {
        if (team && fuse) {
            mp_detail::atn_round<P, L, C, Count, Due> round{target, power, lead, term_lead, series_n, series_sign,
                                                           k,      N,     due,  *team,     spills};
            if (spills.run(*team, round, target, N)) {
                if (!after_pass()) return false;
                continue;
            }
        }
        const unsigned fused =
            fuse ? mp_atn_sweep<P>(target, power, lead, term_lead, series_n, series_sign, k, atn_pass_terms, N) : 0;
        if (!fused) {
            series_n += 2;
            if (wide_k) {
                if (lead <= N) mp_div_small<P>(power, lead, L(k), N);
                if (lead <= N) mp_div_small<P>(power, lead, L(k), N);
            } else if (lead <= N) {
                mp_div_small<P>(power, lead, k_squared, N);
            }
            if (lead <= N) {
                std::memcpy(term, power, N * sizeof(L));
                term_lead = lead;
                // series_n passes a 16-bit limb from about 45,800 decimals on, a
                // 32-bit one near the top of the decimals range: divide by it whole
                mp_div_wide<P>(term, term_lead, std::uint64_t(series_n), N);
                if (term_lead <= N) {
                    if (series_sign)
                        mp_sub<P>(target, term, term_lead, N);
                    else
                        mp_add<P>(target, term, term_lead, N);
                    series_sign = series_sign ? 0 : 1;
                }
            }
        }
        if (!after_pass()) return false;
    } while (lead <= N && term_lead <= N);
    return true;
}

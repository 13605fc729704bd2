// The compute loops of both programs as pure functions of their numbers and
// counters. After every pass (one step, or several fused into one pass over
// the limbs) they call after_pass(), where a program makes its refresh test;
// so a refresh point always falls between whole steps, with the numbers,
// leads and counters as the single steps leave them there. after_pass()
// returns false to stop the loop there (ESC), and the loop returns false.
// Without `fuse` every step is its own pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/cpu_path.hpp"
#include "kernel/mp.hpp"
#include "kernel/sweeps.hpp"

// Steps fused into one pass at the most. A refresh point may come that many
// steps late, which is as if the clock had been read a little later.
inline constexpr unsigned e_pass_steps = 64;
inline constexpr unsigned atn_pass_terms = 31;

// The e series: term /= k, sum += term from lead, for k = term_number, ...
// until the term has vanished.
template <cpu_path P, class L, class C, class After>
bool series_loop(L* e_term, L* e_sum, C& lead, C& term_number, std::size_t limb_count, bool fuse,
                 After after_pass) {
    // a term that is not zero above lead (a damaged context) goes step by step
    fuse = fuse && mp_zero_above(e_term, lead, limb_count);
    while (lead <= limb_count) {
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
template <cpu_path P, class L, class C, class After>
bool nested_loop(L* e_sum, C& lead, C& nested_divisor, std::size_t limb_count, bool fuse, After after_pass) {
    while (nested_divisor > 2) {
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
template <cpu_path P, class L, class C, class Count, class After>
bool atn_passes(L* target, L* power, L* term, C& lead, Count& series_n, std::int32_t& series_sign, std::uint32_t k,
                std::size_t N, bool fuse, After after_pass) {
    constexpr std::uint64_t limb_max = static_cast<L>(~L(0));
    // where k*k fits a limb the power needs one division per pass
    const bool wide_k = std::uint64_t(k) * k > limb_max;
    const L k_squared = wide_k ? L(0) : L(k * k);
    // a power that is not zero above lead (a damaged context) goes term by term
    fuse = fuse && mp_zero_above(power, lead, N);
    C term_lead = 0;
    do {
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

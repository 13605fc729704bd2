// The two compute loops of vorla, apart from the console: after every pass,
// one term or division or several fused into one pass over the limbs, they
// call after_pass, where the driver makes its refresh test. So a refresh point
// always falls between whole steps, with the numbers, lead and counters as the
// single steps leave them there.
#pragma once
#include <cstddef>

#include "kernel/fused.hpp"
#include "kernel/mp.hpp"

// Steps fused into one pass at the most. A refresh point may come that many
// steps late, which is as if the clock had been read a little later.
inline constexpr unsigned e_pass_steps = 64;

// Method 1: term /= k, sum += term from lead, for k = term_number, ...
// until the term has vanished. Without fuse every term is its own pass.
template <class L, class C, class After>
void series_loop(L* e_term, L* e_sum, C& lead, C& term_number, std::size_t limb_count, bool fuse, After after_pass) {
    // a context file whose term is not zero above lead goes step by step
    fuse = fuse && mp_zero_above(e_term, lead, limb_count);
    while (lead <= limb_count) {
        const C k = term_number;
        const unsigned fused = fuse ? mp_series_sweep(e_term, e_sum, lead, k, e_pass_steps, limb_count) : 0;
        if (fused) {
            term_number = C(k + fused);
        } else {
            term_number = C(k + 1);
            mp_div_small(e_term, lead, L(k), limb_count);
            if (lead <= limb_count) mp_add(e_sum, e_term, lead, limb_count);
        }
        after_pass();
    }
}

// Method 2: sum = (sum + 1) / d over the whole number, for d = nested_divisor
// - 1 down to 2.
template <class L, class C, class After>
void nested_loop(L* e_sum, C& lead, C& nested_divisor, std::size_t limb_count, bool fuse, After after_pass) {
    while (nested_divisor > 2) {
        const unsigned most = nested_divisor - 2u < e_pass_steps ? unsigned(nested_divisor - 2u) : e_pass_steps;
        const unsigned fused = fuse ? mp_nested_sweep(e_sum, lead, nested_divisor - 1u, most, limb_count) : 0;
        if (fused) {
            nested_divisor = C(nested_divisor - fused);
        } else {
            lead = 1;
            e_sum[0] = 1;
            nested_divisor = C(nested_divisor - 1);
            mp_div_small(e_sum, lead, L(nested_divisor), limb_count);
        }
        after_pass();
    }
}

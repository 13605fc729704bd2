// The steps that the fused routines of fused.hpp stand for, one at a time on
// the plain primitives of mp_ref.hpp: the reference they are tested against.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/mp_ref.hpp"

namespace fused_ref {

// count steps of the e series: term / (k + i), added into sum from lead.
template <class L, class P>
void series_steps(L* term, L* sum, P& lead, std::uint64_t k, unsigned count, std::size_t N) {
    for (unsigned i = 0; i < count; ++i) {
        ref::mp_div_small(term, lead, static_cast<L>(k + i), N);
        if (lead <= N) ref::mp_add(sum, term, lead, N);
    }
}

// count nested steps: x = (x with limb 0 set to 1) / (d - i), lead from 1.
template <class L, class P>
void nested_steps(L* x, P& lead, std::uint64_t d, unsigned count, std::size_t N) {
    for (unsigned i = 0; i < count; ++i) {
        x[0] = 1;
        lead = 1;
        ref::mp_div_small(x, lead, static_cast<L>(d - i), N);
    }
}

// count passes of the arctangent loop, the term in its own number.
template <class L, class P, class TL>
void atn_passes(L* target, L* power, L* term, P& lead, TL& term_lead, std::uint32_t& series_n,
                std::int32_t& series_sign, std::uint32_t k, unsigned count, std::size_t N) {
    const bool twice = k >= 256;
    for (unsigned i = 0; i < count; ++i) {
        series_n += 2;
        if (twice) {
            if (lead <= N) ref::mp_div_small(power, lead, static_cast<L>(k), N);
            if (lead <= N) ref::mp_div_small(power, lead, static_cast<L>(k), N);
        } else if (lead <= N) {
            ref::mp_div_small(power, lead, static_cast<L>(k * k), N);
        }
        if (lead <= N) {
            for (std::size_t p = 0; p < N; ++p) term[p] = power[p];
            term_lead = static_cast<TL>(lead);
            ref::mp_div_wide(term, term_lead, series_n, N);
            if (term_lead <= N) {
                if (series_sign)
                    ref::mp_sub(target, term, term_lead, N);
                else
                    ref::mp_add(target, term, term_lead, N);
                series_sign = series_sign ? 0 : 1;
            }
        }
    }
}

// j digits as the writer draws them: n lowered after every k digits, the
// first time after countdown digits.
template <class L>
void next_digits(L* x, std::size_t n, unsigned countdown, unsigned k, std::size_t N, unsigned j, char* digits) {
    for (unsigned i = 0; i < j; ++i) {
        digits[i] = ref::mp_next_digit(x, n, N);
        if (--countdown == 0) {
            countdown = k;
            --n;
        }
    }
}

}  // namespace fused_ref

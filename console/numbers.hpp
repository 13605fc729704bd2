// The numbers of a run: zero-filled at start-up, all of one size, freed with
// the run state.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "console/output.hpp"
#include "kernel/sizing.hpp"

struct free_number {
    void operator()(void* p) const { std::free(p); }
};

template <class L>
using number = std::unique_ptr<L[], free_number>;

// Every number gets `limbs` zero limbs, all asked for before any is tested;
// false when one did not come, or when `limbs` passes `most`.
template <class L>
bool allocate_numbers(std::initializer_list<number<L>*> numbers, std::uint64_t limbs, std::uint64_t most) {
    const bool fits = limbs <= most;
    bool all = true;
    for (number<L>* x : numbers) {
        x->reset(fits ? static_cast<L*>(std::calloc(limbs, sizeof(L))) : nullptr);
        all = all && *x;
    }
    return all;
}

// The program of a configuration whose numbers have a size limit below
// memory, and the program of the wider one.
struct program_names {
    const char* self;
    const char* wider;
};

// A run's numbers sized from its decimals count by the configuration's rule
// and allocated; false after "Insufficient memory." when the count needs more
// limbs than the configuration counts, or a number does not come. Past the
// configuration's own limit (names given) a second line says so, as no
// memory freed would help.
template <class Cfg>
bool size_numbers(std::uint32_t decimals_count, std::initializer_list<number<typename Cfg::limb>*> numbers,
                  double& digits_per_limb, typename Cfg::counter& limb_count, const program_names* limited = nullptr) {
    digits_per_limb = digits_per_limb_of(Cfg::limb_bits);
    const std::uint64_t limbs = limbs_for(decimals_count, digits_per_limb);
    if (limbs > Cfg::max_limb_count || !allocate_numbers(numbers, limbs, Cfg::max_alloc_limbs)) {
        line_write("Insufficient memory.");
        if (limited && limbs > Cfg::max_alloc_limbs) {
            char text[128];
            std::snprintf(text, sizeof text, "%s computes at most %lu decimals; %s computes more.", limited->self,
                          static_cast<unsigned long>(most_decimals(Cfg::max_alloc_limbs, digits_per_limb)),
                          limited->wider);
            line_write(text);
        }
        return false;
    }
    limb_count = static_cast<typename Cfg::counter>(limbs);
    return true;
}

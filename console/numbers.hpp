// The numbers of a run: zero-filled at start-up, all of one size, freed with
// the run state.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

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

// Two independent halves of a split at once: the first on a thread of its
// own while the second runs on the caller's. `spread` is how many threads
// the two may use together; below two, both run here, one after the other.
// A thread starts with its creator's signal mask, so none takes a signal
// that the caller's thread does not. Where no thread can be had, the two
// run one after the other.
#pragma once
#include <system_error>
#include <thread>

#include "split/memory.hpp"

namespace split {

template <class A, class B>
void both(unsigned spread, A first, B second) {
    if (spread < 2) {
        first();
        second();
        return;
    }
    std::thread other;
    try {
        other = std::thread([&first] {
            try {
                first();
            } catch (...) {  // bad_alloc, as GMP's memory would have failed
                out_of_memory();
            }
        });
    } catch (const std::system_error&) {  // no thread to be had: one after the other
        first();
        second();
        return;
    }
    second();
    other.join();
}

// Below this many terms (or steps, or digits' limbs) a split's halves are
// less work than starting a thread.
inline constexpr unsigned long long thread_least = 4096;

// spread where `size` is worth threads, else 1
inline unsigned spread_for(unsigned long long size, unsigned spread) { return size >= thread_least ? spread : 1; }

// The threads each half of `spread` gets.
inline unsigned half_of(unsigned spread) { return spread / 2; }
inline unsigned rest_of(unsigned spread) { return spread - spread / 2; }

}  // namespace split

// Two independent halves of a split at once: the first on a thread of its
// own while the second runs on the caller's. `spread` is how many threads
// the two may use together; below two, both run here, one after the other.
// A thread starts with its creator's signal mask, so none takes a signal
// that the caller's thread does not.
#pragma once
#include <thread>

namespace split {

template <class A, class B>
void both(unsigned spread, A first, B second) {
    if (spread < 2) {
        first();
        second();
        return;
    }
    std::thread other(first);
    second();
    other.join();
}

// The threads each half of `spread` gets.
inline unsigned half_of(unsigned spread) { return spread / 2; }
inline unsigned rest_of(unsigned spread) { return spread - spread / 2; }

}  // namespace split

// The progress and final lines of every compute loop, and the time figures
// they share. Progress lines begin with "\r" and end without a line feed, so
// that each one overwrites the one before.
#pragma once
#include <cstdint>

#include "console/clock.hpp"

// "\r%5.2f%%  Terms:...  Term/sec:...  Time:...s": the series and nested loops.
void terms_progress_line(double percent, unsigned long terms, unsigned long rate, double seconds);
void terms_final_line(unsigned long terms, unsigned long rate, double seconds);

// "\r%5.2f%%  Decimal/sec:... Time:...s": the decimals writer.
void decimals_progress_line(double percent, unsigned long rate, double seconds);
void decimals_final_line(unsigned long rate, double seconds);

template <class T>
inline double seconds_of(T ticks) {
    return double(ticks) / double(ticks_per_second);
}

// A count per second over a number of ticks, in the tick type's arithmetic
// (a negative refresh time of the signed configuration gives what it gives).
template <class T, class C>
inline unsigned long per_second(C count, T ticks) {
    if (ticks == 0) return 0;
    return static_cast<std::uint32_t>(T(count) * T(ticks_per_second) / ticks);
}

// The ticks since base for a final line: at least one, never zero.
template <class T>
inline T ticks_since_at_least_one(T base) {
    T d = tick_diff(run_clock<T>(), base);
    if (d < 1) d = 1;
    return d;
}

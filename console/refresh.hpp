// The refresh test that every compute loop makes once per pass.
#pragma once
#include <cstdint>

#include "console/clock.hpp"
#include "console/keys.hpp"

// ESC and the periodic saves are looked at this often, whatever the refresh
// time: a user who presses ESC should not wait for the next progress line.
constexpr std::uint32_t poll_interval = ticks_per_second / 10;

// Whether the keyboard (and the save timer) is due for a look at `now`; the
// time of the last look is kept for the whole run, so that loops shorter than
// the interval still get theirs.
bool poll_due(std::uint32_t now);

// Whether poll_due(now) would say so, without taking the look.
bool poll_pending(std::uint32_t now);

// none: nothing to do. poll: a look at the keys (and the save timer) with no
// line due. due: a refresh point; last_display is a fresh clock reading and
// *interval the ticks since the line before. escape: ESC was read, or a signal
// asks the run to stop; last_display is untouched, the caller saves and exits.
// At most one key is taken per look. A negative refresh_time makes every pass
// a refresh point, also where clock values are unsigned.
enum class refresh_result { none, poll, due, escape };

template <class T>
inline refresh_result refresh_test(T& last_display, T refresh_time, T* interval = nullptr) {
    if (stop_requested()) return refresh_result::escape;
    const std::uint32_t now = run_clock_ms();
    const T elapsed = static_cast<T>(now - static_cast<std::uint32_t>(last_display));
    const bool line = static_cast<std::int32_t>(refresh_time) < 0 || elapsed > refresh_time;
    if (!line && !poll_due(now)) return refresh_result::none;
    if (key_waiting() && read_key() == key_escape) return refresh_result::escape;
    if (!line) return refresh_result::poll;
    const T before = last_display;
    last_display = run_clock<T>();
    if (interval) *interval = tick_diff(last_display, before);
    return refresh_result::due;
}

// Whether refresh_test would do anything now: what the threads of a run ask
// between passes, to stop there for it. Changes nothing.
template <class T>
inline bool refresh_due(T last_display, T refresh_time) {
    if (stop_requested()) return true;
    const std::uint32_t now = run_clock_ms();
    const T elapsed = static_cast<T>(now - static_cast<std::uint32_t>(last_display));
    return static_cast<std::int32_t>(refresh_time) < 0 || elapsed > refresh_time || poll_pending(now);
}

// What a rate figure divides by: the refresh time, or with a negative one
// (a line after every pass) the interval measured, at least one tick.
template <class T>
inline T rate_ticks(T refresh_time, T interval) {
    if (static_cast<std::int32_t>(refresh_time) >= 0) return refresh_time;
    return static_cast<std::int32_t>(interval) < 1 ? T(1) : interval;
}

// Whether a periodic save is due: an interval of 0 or below means none. The
// caller saves and sets last_save to the clock after the save.
template <class T>
inline bool periodic_save_due(T last_save, T save_interval) {
    return static_cast<std::int32_t>(save_interval) > 0 && tick_diff(run_clock<T>(), last_save) > save_interval;
}

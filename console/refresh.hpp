// The refresh test that every compute loop makes once per pass.
#pragma once
#include <cstdint>

#include "console/clock.hpp"
#include "console/keys.hpp"

enum class refresh_result { none, due, escape };

// Not a refresh point unless more than refresh_time has passed since
// last_display. At a refresh point one key at most is taken: ESC gives
// `escape` (last_display untouched, the caller saves and exits), otherwise
// last_display becomes a fresh clock reading and the caller shows its line.
// A negative refresh_time makes every pass a refresh point, also where clock
// values are unsigned.
template <class T>
inline refresh_result refresh_test(T& last_display, T refresh_time) {
    const T elapsed = static_cast<T>(run_clock_ms() - static_cast<std::uint32_t>(last_display));
    if (static_cast<std::int32_t>(refresh_time) >= 0 && !(elapsed > refresh_time))
        return refresh_result::none;
    if (key_waiting() && read_key() == key_escape) return refresh_result::escape;
    last_display = run_clock<T>();
    return refresh_result::due;
}

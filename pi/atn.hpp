// The arctangent engine's console side: atn(1/k) into a number by the
// kernel's series loop, with the progress lines, ESC, periodic saves, and
// the time bookkeeping of a series across interrupted runs.
#pragma once
#include <cstdint>

#include "console/clock.hpp"
#include "console/progress.hpp"
#include "console/refresh.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/loops.hpp"
#include "kernel/mp.hpp"

// Returns false after ESC and the save. State is pi_state<Cfg>.
template <class State>
bool atn_series(State& s, typename State::limb* target, std::uint32_t k) {
    using ticks = typename State::ticks;
    using series_counter = typename State::series_counter;
    const std::size_t N = s.limb_count;
    const ticks series_start = run_clock<ticks>();
    ticks last_display = series_start;
    series_counter n_at_display;
    auto series_ticks = [&] { return tick_add(s.series_elapsed, tick_diff(run_clock<ticks>(), series_start)); };

    if (s.resumed) {
        n_at_display = s.series_n;
        s.resumed = false;
    } else {
        n_at_display = 0;
        with_cpu_path(s.path, [&](auto p) {
            atn_start<decltype(p)::value>(target, s.series_power.get(), s.lead, s.series_n, s.series_sign, k, N);
        });
    }

    auto refresh_point = [&] {
        ticks interval = 0;
        switch (refresh_test(last_display, s.refresh_time, &interval)) {
            case refresh_result::none:
                return true;
            case refresh_result::escape:
                s.elapsed_at_save = series_ticks();
                s.save_context();
                return false;
            case refresh_result::poll:
                break;
            case refresh_result::due: {
                // in 64 bits, which gives the 32-bit figures wherever those do not wrap
                const std::uint64_t terms = (std::uint64_t(s.series_n) + 1) >> 1;
                const std::uint32_t per = std::uint32_t(rate_ticks(s.refresh_time, interval));
                const std::uint64_t rate =
                    per == 0 ? 0 : ((std::uint64_t(s.series_n - n_at_display) * ticks_per_second) / per) >> 1;
                terms_progress_line(double(s.lead) / 0.01 / double(N), terms, rate,
                                    seconds_of(tick_add(tick_diff(last_display, series_start), s.series_elapsed)));
                n_at_display = s.series_n;
                break;
            }
        }
        if (periodic_save_due(s.last_save, s.save_interval)) {
            s.elapsed_at_save = series_ticks();
            s.save_context();
            s.last_save = run_clock<ticks>();
        }
        return true;
    };
    // several terms to a pass only while refresh points are due by the clock
    const bool fuse = static_cast<std::int32_t>(s.refresh_time) >= 0;
    const bool done = with_cpu_path(s.path, [&](auto p) {
        return atn_passes<decltype(p)::value>(target, s.series_power.get(), s.series_term.get(), s.lead, s.series_n,
                                              s.series_sign, k, N, fuse, refresh_point, s.team.get(),
                                              [&] { return refresh_due(last_display, s.refresh_time); });
    });
    if (!done) return false;

    const ticks elapsed = tick_add(ticks_since_at_least_one(series_start), s.series_elapsed);
    const std::uint64_t terms = (std::uint64_t(s.series_n) + 1) >> 1;
    const std::uint64_t total = std::uint64_t(s.series_n) * ticks_per_second + ticks_per_second;
    const std::uint64_t rate = elapsed == 0 ? 0 : (total / std::uint32_t(elapsed)) >> 1;
    terms_final_line(terms, rate, seconds_of(elapsed));
    s.total_time = tick_add(s.total_time, s.series_elapsed);
    s.series_elapsed = 0;
    return true;
}

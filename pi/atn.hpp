// The arctangent engine: atn(1/k) = 1/k - 1/(3k^3) + 1/(5k^5) - ... into a
// number, one term per pass, with progress lines, ESC and periodic saves.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/clock.hpp"
#include "console/output.hpp"
#include "console/refresh.hpp"
#include "kernel/fused.hpp"
#include "kernel/mp.hpp"
#include "pi/state.hpp"

// Terms fused into one pass over the power at the most. A refresh point may
// come that many terms late, which is as if the clock had been read later.
inline constexpr unsigned atn_pass_terms = 31;

// The passes of one series, apart from the console: after every pass, one
// term or several fused into one pass over the power, after_pass is called,
// where the engine makes its refresh point. Without fuse every term is its
// own pass. term is scratch.
template <class L, class P, class After>
void atn_passes(L* target, L* power, L* term, P& lead, std::uint32_t& series_n, std::int32_t& series_sign,
                std::uint16_t k, std::size_t N, bool fuse, After after_pass) {
    // k*k fits one limb below 256, so the power needs one division per pass.
    const bool wide_k = k >= 256;
    const L k_squared = wide_k ? L(0) : L(k * k);
    // a context file whose power is not zero above lead goes term by term
    fuse = fuse && mp_zero_above(power, lead, N);
    P term_lead = 0;
    do {
        const unsigned fused =
            fuse ? mp_atn_sweep(target, power, lead, term_lead, series_n, series_sign, k, atn_pass_terms, N) : 0;
        if (!fused) {
            series_n += 2;
            if (wide_k) {
                if (lead <= N) mp_div_small(power, lead, L(k), N);
                if (lead <= N) mp_div_small(power, lead, L(k), N);
            } else if (lead <= N) {
                mp_div_small(power, lead, k_squared, N);
            }
            if (lead <= N) {
                std::memcpy(term, power, N * sizeof(L));
                term_lead = lead;
                // series_n passes 65535 from about 45,800 decimals on: divide by it whole.
                mp_div_wide(term, term_lead, series_n, N);
                if (term_lead <= N) {
                    if (series_sign)
                        mp_sub(target, term, term_lead, N);
                    else
                        mp_add(target, term, term_lead, N);
                    series_sign = series_sign ? 0 : 1;
                }
            }
        }
        after_pass();
    } while (lead <= N && term_lead <= N);
}

// Ticks of the running series, for the save.
inline ticks series_ticks(ticks series_start) {
    return tick_add(series_elapsed, tick_diff(run_clock<ticks>(), series_start));
}

inline void atn_series(limb* target, std::uint16_t k) {
    const std::size_t N = limb_count;
    const std::size_t bytes = N * sizeof(limb);
    const ticks series_start = run_clock<ticks>();
    ticks last_display = series_start;
    ticks last_save = series_start;
    std::uint32_t n_at_display;

    if (resumed) {
        n_at_display = series_n;
        resumed = false;
    } else {
        n_at_display = 0;
        std::memset(series_power, 0, bytes);
        series_power[0] = 1;
        lead = 1;
        mp_div_small(series_power, lead, limb(k), N);
        std::memcpy(target, series_power, bytes);
        series_sign = 1;
        series_n = 1;
    }

    // several terms to a pass only while refresh points are due by the clock
    const bool fuse = refresh_time >= 0;
    atn_passes(target, series_power, series_term, lead, series_n, series_sign, k, N, fuse, [&] {
        switch (refresh_test(last_display, refresh_time)) {
            case refresh_result::none:
                break;
            case refresh_result::escape:
                elapsed_at_save = series_ticks(series_start);
                save_context();
                std::exit(255);
            case refresh_result::due: {
                const std::uint32_t terms = (series_n + 1) >> 1;
                const std::uint32_t rate =
                    refresh_time == 0
                        ? 0
                        : ((series_n - n_at_display) * ticks_per_second / std::uint32_t(refresh_time)) >> 1;
                status_write("\r%5.2f%%  Terms:%lu  Term/sec:%lu  Time:%.0fs", double(lead) / 0.01 / double(N),
                             static_cast<unsigned long>(terms), static_cast<unsigned long>(rate),
                             double(tick_add(tick_diff(last_display, series_start), series_elapsed)) /
                                 double(ticks_per_second));
                n_at_display = series_n;
                if (save_interval > 0 && tick_diff(run_clock<ticks>(), last_save) > save_interval) {
                    elapsed_at_save = series_ticks(series_start);
                    save_context();
                    last_save = run_clock<ticks>();
                }
                break;
            }
        }
    });

    ticks d = tick_diff(run_clock<ticks>(), series_start);
    if (d < 1) d = 1;
    const ticks elapsed = tick_add(d, series_elapsed);
    const std::uint32_t terms = (series_n + 1) >> 1;
    const std::uint32_t total = series_n * ticks_per_second + ticks_per_second;
    const std::uint32_t rate = elapsed == 0 ? 0 : (total / std::uint32_t(elapsed)) >> 1;
    status_write("\r100.00%%  Terms:%lu  Term/sec:%lu  Time:%.2fs", static_cast<unsigned long>(terms),
                 static_cast<unsigned long>(rate), double(elapsed) / double(ticks_per_second));
    total_time = tick_add(total_time, series_elapsed);
    series_elapsed = 0;
}

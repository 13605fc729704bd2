// The decimals writer: draws the fraction of a number digit by digit into a
// decimals file (or standard output) in numbered lines of ten groups of five.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/clock.hpp"
#include "console/output.hpp"
#include "console/refresh.hpp"
#include "kernel/fused.hpp"
#include "kernel/mp.hpp"

template <class Cfg>
struct decimals_job {
    using limb = typename Cfg::limb;
    limb* x;                 // consumed: the digits are drawn from it
    const limb* s;           // the value; copied into x first when copy_first
    bool copy_first;
    std::size_t limb_count;
    double digits_per_limb;
    bool raw_output;
    bool console_output;
    typename Cfg::ticks refresh_time;
    typename Cfg::counter* lead;  // holds the writer's limb count n
    void (*save_context)();
    const char* word;  // "decimals" or "decimales"
};

// The count that the entry message announces; one digit more is written.
inline std::uint64_t announced_decimals(std::size_t limb_count, double digits_per_limb) {
    return static_cast<std::uint64_t>(std::floor(double(limb_count - 1) * digits_per_limb));
}

// Ends the run when a decimals file could not be written.
[[noreturn]] inline void decimals_file_failed(const char* file_name) {
    char text[128];
    std::snprintf(text, sizeof text, "\nError writing decimals file %s...", file_name);
    line_write(text);
    std::exit(255);
}

template <class Cfg>
void write_decimals(const char* file_name, const decimals_job<Cfg>& job) {
    using ticks = typename Cfg::ticks;
    const double T = ticks_per_second;
    const ticks start = run_clock<ticks>();

    std::FILE* out = stdout;
    if (!job.console_output) {
        out = std::fopen(file_name, "w");
        if (!out) decimals_file_failed(file_name);
    }

    const std::uint32_t k = static_cast<std::uint32_t>(std::ceil(job.digits_per_limb));
    std::uint32_t countdown = k;
    const std::size_t N = job.limb_count;
    const std::uint64_t D = announced_decimals(N, job.digits_per_limb);
    status_write("\n\rWriting %lu %s to file %s...\n\r", static_cast<unsigned long>(D), job.word, file_name);

    std::uint64_t r = D, r_prev = D, j = 0;
    std::size_t n = N;
    *job.lead = static_cast<typename Cfg::counter>(n);
    char group[6];
    int group_len = 0;
    ticks last = run_clock<ticks>();

    if (!job.raw_output) std::fputs("     1: ", out);
    if (job.copy_first) std::memcpy(job.x, job.s, N * sizeof(typename Cfg::limb));

    // Several digits to a pass only while refresh points are due by the
    // clock: with a negative refresh time every digit gets its own test.
    const bool fuse = static_cast<std::int32_t>(job.refresh_time) >= 0;
    char drawn[mp_max_digits];
    for (bool last_digit = false; !last_digit;) {
        const unsigned pass = fuse ? unsigned(std::min<std::uint64_t>(r + 1, mp_max_digits)) : 1;
        if (pass > 1)
            mp_next_digits(job.x, n, countdown, k, N, pass, drawn);
        else
            drawn[0] = mp_next_digit(job.x, n, N);
        for (unsigned i = 0; i < pass; ++i) {
            group[group_len++] = drawn[i];
            ++j;
            if (j % 5 == 0 || r == 0) {
                group[group_len] = '\0';
                std::fprintf(out, job.raw_output ? "%s" : " %s", group);
                group_len = 0;
                if (j % 50 == 0) {
                    std::fputc('\n', out);
                    if (!job.raw_output) std::fprintf(out, "%6llu: ", static_cast<unsigned long long>(j + 1));
                }
            }
            // the clock is read once a pass, after its last digit
            switch (i + 1 < pass ? refresh_result::none : refresh_test(last, job.refresh_time)) {
                case refresh_result::none:
                    break;
                case refresh_result::escape:
                    if (job.console_output)
                        std::fflush(out);
                    else
                        std::fclose(out);
                    job.save_context();
                    std::exit(255);
                case refresh_result::due:
                    if (!job.console_output) {
                        if (std::ferror(out)) decimals_file_failed(file_name);
                        const double pct = double(D - r) / 0.01 / double(D);
                        const double rate = double(r_prev - r) * T / double(job.refresh_time);
                        status_write("\r%5.2f%%  Decimal/sec:%lu Time:%.0fs", pct,
                                     static_cast<unsigned long>(static_cast<std::uint32_t>(static_cast<std::int64_t>(rate))),
                                     double(tick_diff(last, start)) / T);
                    }
                    r_prev = r;
                    break;
            }
            if (--countdown == 0) {
                countdown = k;
                --n;
                *job.lead = static_cast<typename Cfg::counter>(n);
            }
            if (r == 0) {
                last_digit = true;
                break;
            }
            --r;
        }
    }

    if (job.console_output) {
        std::fputc('\n', out);
        std::fflush(out);
        console_line_ended();
        return;
    }
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) decimals_file_failed(file_name);
    ticks elapsed = tick_diff(run_clock<ticks>(), start);
    if (elapsed < 1) elapsed = 1;
    const std::uint64_t rate = static_cast<std::uint64_t>(double(D) * T / double(elapsed));
    status_write("\r100.00%%  Decimal/sec:%lu Time:%.2fs", static_cast<unsigned long>(rate), double(elapsed) / T);
}

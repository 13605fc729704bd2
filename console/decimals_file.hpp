// The decimals writer on the console's side: the decimals file (or standard
// output), the entry message, the progress and final lines, ESC, write
// failures, and the count of decimals proven, around the kernel's digit loop.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "console/clock.hpp"
#include "console/output.hpp"
#include "console/progress.hpp"
#include "console/refresh.hpp"
#include "console/safe_file.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/decimals.hpp"
#include "kernel/proven.hpp"
#include "kernel/sizing.hpp"
#include "kernel/wavefront.hpp"

// Digits made by another engine: the count digits the writer would draw,
// made while poll() is called between looks at the work; none as soon as
// poll() returns false.
using digit_source = std::function<std::shared_ptr<const char[]>(std::uint64_t count, const std::function<bool()>& poll)>;

template <class Cfg>
struct decimals_job {
    using limb = typename Cfg::limb;
    limb* x;          // consumed: the digits are drawn from it
    const limb* s;    // the value; copied into x first when copy_first
    bool copy_first;
    std::size_t limb_count;
    double digits_per_limb;
    bool raw_output;
    bool console_output;
    typename Cfg::ticks refresh_time;
    const char* word;  // "decimals" or "decimales"
    cpu_path path;
    std::uint32_t asked;  // the decimals count of the run
    error_range error;    // of s, in units of its last limb
    wave_team* team = nullptr;  // the run's threads, if it has more than one
    const digit_source* source = nullptr;  // none: the passes draw the digits from x
};

// Digits made whole are laid out this many at a time, with a refresh test
// after each run of them, as after a pass.
inline constexpr std::uint64_t laid_out_at_once = 1 << 16;

enum class write_outcome { done, escape, failed };

// How many of the decimals written are certain, and which of those asked
// for may not be.
inline void proven_lines(std::uint64_t proven, std::uint32_t asked) {
    status_write("\nProven decimals: %lu", static_cast<unsigned long>(proven));
    if (proven < asked)
        status_write("\nDecimals %lu to %lu may be wrong; ask for a few more to prove them.",
                     static_cast<unsigned long>(proven + 1), static_cast<unsigned long>(asked));
}

// The file, or standard output under -c, could not take the decimals; error
// is why.
inline void decimals_file_failed(const char* file_name, bool console_output, int error = 0) {
    if (console_output) {
        line_write("Error writing decimals to standard output.");
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "\nError writing decimals file %s...", file_name);
    line_write(text);
    failure_reason(file_name, error);
}

// The digits of a source, laid out as the passes lay out theirs, with
// after_pass(r) between runs of them; while they are made, poll() makes the
// refresh tests. n ends as the passes leave it. False when the source gave
// no digits.
template <class C, class Put, class After, class Poll>
bool lay_out_digits(const digit_source& source, std::size_t N, double digits_per_limb, bool raw, C& n,
                    digit_tail& tail, Put& put, After& after_pass, Poll poll) {
    const std::uint64_t count = announced_decimals(N, digits_per_limb) + 1;
    const unsigned k = static_cast<unsigned>(std::ceil(digits_per_limb));
    n = static_cast<C>(N);
    const std::shared_ptr<const char[]> digits = source(count, poll);
    if (!digits) return false;
    decimals_layout<Put> layout{put, raw, tail};
    layout.begin();
    std::uint64_t r = count - 1;  // after the first digit of the run
    for (std::uint64_t at = 0; at < count;) {
        const std::uint64_t run = std::min(laid_out_at_once, count - at);
        layout.take(digits.get() + at, unsigned(run), r);
        at += run;
        r -= run - 1;
        if (!after_pass(r)) return true;
        if (r == 0) break;
        --r;
    }
    n = static_cast<C>(N - count / k);
    return true;
}

// Writes the decimals of job.s into file_name. lead holds the writer's limb
// count as it goes (a save on ESC stores it). On ESC the unfinished file is
// dropped and save_context() called. A file that cannot be written is
// reported, and then saved for as well, as the writer stood before its first
// digit, so that a later run writes it whole.
template <class Cfg, class Save>
write_outcome write_decimals(const char* file_name, const decimals_job<Cfg>& job, typename Cfg::counter& lead,
                             Save save_context) {
    using ticks = typename Cfg::ticks;
    const ticks start = run_clock<ticks>();
    const std::size_t N = job.limb_count;

    // The number is whole in memory: hours of work that a full disk must not
    // take. A resume in this phase starts the writer again from it.
    auto keep_work = [&] {
        std::memcpy(job.x, job.s, N * sizeof(typename Cfg::limb));
        lead = typename Cfg::counter(N);
        save_context();
        return write_outcome::failed;
    };

    // The file is written beside its name and takes the name only when
    // whole: the older file, or none, stays until then.
    safe_file file(file_name);
    if (!job.console_output && (is_directory(file_name) || !file.open())) {
        decimals_file_failed(file_name, false, is_directory(file_name) ? EISDIR : file.error());
        return keep_work();
    }
    const std::uint64_t D = announced_decimals(N, job.digits_per_limb);
    status_write("\n\rWriting %lu %s to file %s...\n\r", static_cast<unsigned long>(D), job.word, file_name);

    std::uint64_t r_prev = D;
    ticks last = run_clock<ticks>();
    if (job.copy_first) std::memcpy(job.x, job.s, N * sizeof(typename Cfg::limb));
    // Several digits to a pass only while refresh points are due by the clock:
    // with a negative refresh time every digit gets its own test.
    const bool fuse = static_cast<std::int32_t>(job.refresh_time) >= 0;
    write_outcome outcome = write_outcome::done;
    digit_tail tail;
    auto put = [&](const char* text, std::size_t len) {
        if (job.console_output)
            std::fwrite(text, 1, len, stdout);
        else
            file.write(text, len);
    };
    auto after_pass = [&](std::uint64_t r) {
        ticks interval = 0;
        switch (refresh_test(last, job.refresh_time, &interval)) {
            case refresh_result::none:
            case refresh_result::poll:
                return true;
            case refresh_result::escape:
                outcome = write_outcome::escape;
                return false;
            case refresh_result::due:
                break;
        }
        if (job.console_output ? std::ferror(stdout) != 0 : file.failed()) {
            outcome = write_outcome::failed;
            return false;
        }
        if (!job.console_output) {
            const double rate = double(r_prev - r) * double(ticks_per_second) /
                                double(rate_ticks(job.refresh_time, interval));
            decimals_progress_line(double(D - r) / 0.01 / double(D),
                                   static_cast<std::uint32_t>(static_cast<std::int64_t>(rate)),
                                   seconds_of(tick_diff(last, start)));
        }
        r_prev = r;
        return true;
    };
    // a source that gives no digits, and was not stopped, leaves them to the passes
    if (!(job.source && lay_out_digits(*job.source, N, job.digits_per_limb, job.raw_output, lead, tail, put,
                                       after_pass, [&] { return after_pass(D); })) &&
        outcome == write_outcome::done) {
        with_cpu_path(job.path, [&](auto p) {
            mp_write_decimals<decltype(p)::value>(job.x, N, job.digits_per_limb, job.raw_output, fuse, lead, tail,
                                                  put, after_pass, job.team,
                                                  [&] { return refresh_due(last, job.refresh_time); });
        });
    }

    switch (outcome) {
        case write_outcome::escape:
            if (job.console_output) std::fflush(stdout);
            file.discard();
            if (job.source) {
                // another engine made the digits: the number and the limb
                // count as the passes leave them after their first pass, which
                // a resume restarts from
                std::memcpy(job.x, job.s, N * sizeof(typename Cfg::limb));
                const unsigned k = static_cast<unsigned>(std::ceil(job.digits_per_limb));
                const unsigned pass = unsigned(std::min<std::uint64_t>(D + 1, mp_max_digits));
                std::size_t n = N;
                with_cpu_path(job.path, [&](auto p) {
                    for (unsigned j = 1; j <= pass; ++j) {
                        mp_next_digit<decltype(p)::value>(job.x, n, N);
                        if (j % k == 0 && j < pass) --n;
                    }
                });
                lead = typename Cfg::counter(n);
            }
            save_context();
            return outcome;
        case write_outcome::failed:
            decimals_file_failed(file_name, job.console_output, file.error());
            if (job.console_output) return outcome;
            file.discard();
            return keep_work();
        case write_outcome::done:
            break;
    }
    const std::uint64_t proven =
        proven_decimals(tail, job.error + error_range{0, writer_loss(Cfg::limb_bits)},
                        digit_scale(N, Cfg::limb_bits, D));
    if (job.console_output) {
        std::fputc('\n', stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            decimals_file_failed(file_name, true);
            return write_outcome::failed;
        }
        proven_lines(proven, job.asked);
        return write_outcome::done;
    }
    if (!file.commit()) {
        decimals_file_failed(file_name, false, file.error());
        return keep_work();
    }
    const ticks elapsed = ticks_since_at_least_one(start);
    const std::uint64_t rate = static_cast<std::uint64_t>(double(D) * double(ticks_per_second) / double(elapsed));
    decimals_final_line(static_cast<unsigned long>(rate), seconds_of(elapsed));
    proven_lines(proven, job.asked);
    return write_outcome::done;
}

// vorla: the decimals of e, by the series of 1/n! and by nested division,
// in either configuration. The run state is one object; main() calls run().
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "console/clock.hpp"
#include "console/cmdline.hpp"
#include "console/context_file.hpp"
#include "console/decimals_file.hpp"
#include "console/engine.hpp"
#include "console/keys.hpp"
#include "console/numbers.hpp"
#include "console/output.hpp"
#include "console/progress.hpp"
#include "console/refresh.hpp"
#include "console/startup.hpp"
#include "console/threads.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/loops.hpp"
#include "kernel/proven.hpp"
#include "kernel/wavefront.hpp"
#include "split/big.hpp"
#include "split/digits.hpp"
#include "split/e_series.hpp"
#include "split/memory.hpp"
#include "vorla/context.hpp"

// From this many decimals on the split engine is the faster.
inline constexpr std::uint32_t vorla_split_from = 20000;

// Chunks of method 1 on the split engine, each ending at a state a save
// can store.
inline constexpr unsigned vorla_split_chunks = 4;

// Up to this many decimals the split engine computes method 2 while E.1 is
// written: beside the writer's, its memory is small.
inline constexpr std::uint32_t vorla_ahead_until = 4000000;

template <class Cfg>
struct vorla_state {
    using limb = typename Cfg::limb;
    using counter = typename Cfg::counter;
    using ticks = typename Cfg::ticks;

    static constexpr context_texts context{
        "vorla.$$$",
        "\nReading previous context from file vorla.$$$...",
        "\rSaving context...                                             ",
        "Context file vorla.$$$ is damaged; run with -i to start afresh.",
        vorla_build<Cfg>::foreign,
    };

    cpu_path path = best_cpu_path();

    // Settings, from the command line, the prompts or the context file.
    std::uint32_t decimals_count = 0;
    // The option scanner and the prompts write here, and run() casts the value into refresh_time,
    // the copy that the rest of the code uses.
    std::uint32_t refresh_setting = 0;  // ticks, as the scanner and the prompts give them
    std::uint32_t save_setting = 0;     // -s, in ticks
    std::uint32_t thread_setting = 0;   // -j; 0: not given. Not kept in the context file
    bool raw_output = false;
    bool console_output = false;

    // A loaded context file overwrites the command line's value. Zero becomes two seconds in
    // run(), and a value that is negative as a signed 32-bit number turns fusing off.
    ticks refresh_time = 0;
    ticks save_interval = 0;
    double digits_per_limb = 0;
    counter limb_count = 0;
    // phase is 0 until run() sets it or a context file gives it, and run() treats 0 like 1.
    // term_number is the next divisor of the series, so it stands one above the last one used; the
    // nested method then starts from it and counts nested_divisor down.
    counter phase = 0, lead = 0, term_number = 0, nested_divisor = 0;
    // The counters as they stood at the last progress line; the difference to the current ones
    // gives the steps for the next rate.
    counter n_at_display = 0, divisor_at_display = 0;
    // resumed says that the phase about to run continues saved work, and is cleared once that
    // phase is finished. context_loaded stays set to the end, because run() needs it to decide
    // whether to remove the file.
    bool resumed = false, context_loaded = false;
    bool context_saved = false;  // a periodic save of this run made the file
    // method_elapsed holds the ticks that earlier runs spent in the current method.
    // elapsed_at_save is the total that header() stores, so it must be set before save_context()
    // is called.
    ticks method_elapsed = 0, elapsed_at_save = 0;
    ticks run_start = 0, nested_start = 0, last_display = 0;
    ticks last_save = 0;  // the periodic saves' clock, across both methods

    bool split = false;  // the split engine computes, else the passes
    number<limb> e_term, e_sum;
    std::unique_ptr<wave_team> team;  // none: one thread, the caller's
    context_reader context_in;

    const option_spec options[7] = {
        {'n', option_kind::count, &decimals_count, nullptr, 32, nullptr, "Decimals count"},
        {'t', option_kind::seconds, &refresh_setting, nullptr, Cfg::limb_bits, nullptr, "Refresh time"},
        {'s', option_kind::seconds, &save_setting, nullptr, 32, nullptr, "Save interval"},
        {'r', option_kind::flag, nullptr, &raw_output},
        {'i', option_kind::remove, nullptr, nullptr, 32, context.file},
        {'c', option_kind::flag, nullptr, &console_output},
        {'j', option_kind::threads, &thread_setting},
    };
    const prompt_spec prompts[2] = {
        {"Decimal number ? ", option_kind::count, &decimals_count},
        {"Refresh time ? ", option_kind::seconds, &refresh_setting},
    };
    static constexpr const char* usage_lines[] = {
        "\n\r   mandatory parameter:",
        " -n:x to compute x decimals",
        "   optionnal parameters:",
        " -t:x to display the percentage every x seconds (default=2s)",
        " -s:x to save the data every x seconds",
        " -j:x to use x threads (default: all CPUs)",
        " -r   to display a raw output",
        " -i   ignore saved data",
        " -c   output to console",
    };
    static constexpr const char* version =
        Cfg::limb_bits == 16 ? "vorla16 " PROJECT_VERSION : "vorla " PROJECT_VERSION;
    // Must stay below options and prompts, since members are initialised in the order of their
    // declaration.
    const command_line cmdline{"Syntax: %s [parameters]", usage_lines, resume_note, options, prompts,
                               nullptr,                   nullptr,     version};

    // Zero until size_numbers has set limb_count, so it is of use only after that call.
    std::size_t number_bytes() const { return std::size_t(limb_count) * sizeof(limb); }

    // The numbers the context file holds, in its order.
    std::array<void*, 2> saved_numbers() const { return {e_term.get(), e_sum.get()}; }

    vorla_header<Cfg> header() const {
        vorla_header<Cfg> h;
        h.decimals_count = decimals_count;
        h.refresh_time = refresh_time;
        h.phase = phase;
        h.lead = lead;
        h.term_number = term_number;
        h.nested_divisor = nested_divisor;
        h.elapsed = elapsed_at_save;
        return h;
    }

    // Method 2 from its start, made while E.1 is written: what the engine
    // hands over from it, kept in order for nested_split to take as it
    // would take it from its own run.
    struct nested_ahead {
        std::mutex lock;
        std::condition_variable changed;
        std::uint64_t m = 0;  // the nested_divisor it starts from
        big first;
        std::uint64_t first_at = 0;  // 0 until the first pass is made
        std::vector<std::pair<std::uint64_t, split::run_products>> runs;
        big x;
        bool done = false, failed = false;
    };
    std::shared_ptr<nested_ahead> ahead;
    unsigned ahead_threads = 0;  // of the writer's, while it runs

    // Where the numbers of the latest boundary are made only when a save
    // asks for them: makes them, and sets the counters to theirs.
    std::function<void()> state_on_demand;

    void save_context() {
        vorla_header<Cfg> h = header();
        const auto numbers = saved_numbers();
        if (save_context_file(context, h.fields(), {numbers.begin(), numbers.end()}, number_bytes(), [&] {
                if (!state_on_demand) return;
                state_on_demand();
                h = header();
            }))
            context_saved = true;
    }

    // Stage one: the header, which replaces the command line's values.
    context_probe probe_context() {
        // The fields are read into a local header, so a refused file leaves the settings and
        // counters as they were. limbs only satisfies the check; run() derives limb_count again
        // from the decimals count.
        vorla_header<Cfg> h;
        std::uint64_t limbs = 0;
        const context_probe got = context_in.probe(context, h.fields(), [&](long long length) {
            return vorla_context_check(h, length, &limbs);
        });
        // With no file both flags stay false, and run() may still prompt for a count.
        if (got == context_probe::absent) return got;
        resumed = context_loaded = true;
        if (got == context_probe::refused) return got;
        decimals_count = h.decimals_count;
        refresh_time = h.refresh_time;
        phase = h.phase;
        lead = h.lead;
        term_number = h.term_number;
        nested_divisor = h.nested_divisor;
        // Times shown after a resume go on from here: 30 seconds saved and 10 in this run show as
        // 40.
        method_elapsed = h.elapsed;
        return got;
    }

    // The ticks of the running method so far, earlier runs included.
    ticks method_ticks(ticks base) const { return tick_add(method_elapsed, tick_diff(run_clock<ticks>(), base)); }

    // The refresh test after a pass of a method; false after ESC and the save.
    // progress_line(rate divisor) writes the line.
    template <class Line>
    bool refresh_point(ticks base, Line progress_line) {
        ticks interval = 0;
        // Only poll and due reach the periodic save test below; poll does so without writing a
        // line.
        switch (refresh_test(last_display, refresh_time, &interval)) {
            case refresh_result::none:
                return true;
            case refresh_result::escape:
                elapsed_at_save = method_ticks(base);
                save_context();
                return false;
            case refresh_result::poll:
                break;
            case refresh_result::due:
                progress_line(rate_ticks(refresh_time, interval));
                break;
        }
        if (periodic_save_due(last_save, save_interval)) {
            // The elapsed time has to be set first, as the save copies it. last_save is read after
            // the save, so the time spent writing does not count towards the next interval.
            elapsed_at_save = method_ticks(base);
            save_context();
            last_save = run_clock<ticks>();
        }
        return true;
    }

    // What the threads ask between passes: whether refresh_point would act.
    auto refresh_due_now() const {
        return [this] { return refresh_due(last_display, refresh_time); };
    }

    // Measured up to last_display and not to the present clock.
    double time_since(ticks base) const { return seconds_of(tick_add(tick_diff(last_display, base), method_elapsed)); }

    // The final line's end time is the clock, but at least base + 1 tick.
    void final_line(ticks base) {
        // At least one tick, so that a method finished within a single tick does not give
        // per_second a time of zero.
        const ticks d = ticks_since_at_least_one(base);
        last_display = tick_add(base, d);
        const ticks E = tick_add(d, method_elapsed);
        // term_number is the next divisor, so the count is one less: after dividing by 2 it is 3,
        // and the terms 1/1! and 1/2! make two.
        const counter terms = counter(term_number - 1);
        terms_final_line(terms, per_second(terms, E), seconds_of(E));
    }

    // Several steps to a pass only while refresh points are due by the clock: a
    // negative refresh time makes every step one, with its own line.
    bool fuse_steps() const { return static_cast<std::int32_t>(refresh_time) >= 0; }

    bool series_refresh() {
        return refresh_point(run_start, [&](ticks per) {
            terms_progress_line(double(lead) / 0.01 / double(limb_count), term_number,
                                per_second(counter(term_number - n_at_display), per), time_since(run_start));
            n_at_display = term_number;
        });
    }

    bool nested_refresh() {
        return refresh_point(nested_start, [&](ticks per) {
            terms_progress_line(double(term_number - nested_divisor) / 0.01 / double(term_number),
                                counter(term_number - nested_divisor + 1),
                                per_second(counter(divisor_at_display - nested_divisor), per),
                                time_since(nested_start));
            divisor_at_display = nested_divisor;
        });
    }

    bool method_series() {
        if (!resumed) {
            e_term[0] = 1;
            term_number = 2;
            lead = 1;
        }
        line_write("Starting computing of e=1+1/1!+1/2!+1/3!+...");
        n_at_display = resumed ? term_number : 0;
        // a term that is not zero above its lead, or zero at it, is not one a
        // save writes: the passes take it as it is
        const bool on_split =
            split && lead <= limb_count && mp_zero_above(e_term.get(), lead, limb_count) && e_term[lead - 1] != 0;
        engine_ran(on_split);
        bool done = on_split && series_split();
        // stopped, or out of memory: then the passes go on from where it was
        if (!done && (!on_split || fell_back()))
            done = with_cpu_path(path, [&](auto p) {
                return series_loop<decltype(p)::value>(e_term.get(), e_sum.get(), lead, term_number, limb_count,
                                                       fuse_steps(), [&] { return series_refresh(); }, team.get(),
                                                       refresh_due_now());
            });
        if (!done) return false;
        final_line(run_start);
        method_elapsed = 0;
        std::memcpy(e_term.get(), e_sum.get(), number_bytes());
        resumed = false;
        return true;
    }

    bool method_nested() {
        nested_start = run_clock<ticks>();
        last_display = nested_start;
        line_write("\n\nStarting 2nd methode e=(...(1/n+1)+1)/(n-1)...+1)/5+1)/4+1)/3+1)/2+1)/1+1");
        if (!resumed) {
            std::memset(e_sum.get(), 0, number_bytes());
            nested_divisor = term_number;
        }
        divisor_at_display = nested_divisor;
        engine_ran(split);
        const bool on_split = split;
        bool done = on_split && nested_split();
        if (!done && (!on_split || fell_back()))
            done = with_cpu_path(path, [&](auto p) {
                return nested_loop<decltype(p)::value>(e_sum.get(), lead, nested_divisor, limb_count, fuse_steps(),
                                                       [&] { return nested_refresh(); }, team.get(),
                                                       refresh_due_now());
            });
        if (!done) return false;
        final_line(nested_start);
        std::memcpy(e_term.get(), e_sum.get(), number_bytes());
        resumed = false;
        return true;
    }

    std::size_t fraction_bits() const { return std::size_t(Cfg::limb_bits) * (limb_count - 1); }

    // The split engine where it is faster, never under a negative refresh
    // time (only passes give a line at every one); a test may force it.
    bool split_engine() const {
        if (static_cast<std::int32_t>(refresh_time) < 0) return false;
        switch (forced_engine()) {
            case engine_choice::passes:
                return false;
            case engine_choice::split:
                return true;
            case engine_choice::automatic:
                break;
        }
        return decimals_count >= vorla_split_from;
    }

    // The split engine where split_engine() says so and its memory is there.
    bool split_engine_ready() const {
        if (!split_engine()) return false;
        if (!split::memory_available(split::engine_peak(fraction_bits()))) return false;
        split::engine_memory_begin();
        return true;
    }

    // After the split engine ran out of memory: the passes go on from the
    // state of the latest boundary, for the rest of the run.
    bool fell_back() {
        if (!split::memory_failed().load()) return false;
        split = false;
        return true;
    }

    // the computing threads of the split engine: -j, or every CPU
    unsigned split_spread() const { return thread_setting != 0 ? thread_setting : cpus_available(); }

    // A job's state for the engine's threads; none where its memory cannot
    // be had, which counts as the engine running out.
    template <class T>
    static std::shared_ptr<T> engine_job() {
        try {
            return std::make_shared<T>();
        } catch (...) {
            split::memory_failed().store(true);
            return nullptr;
        }
    }

    // Runs work beside the refresh tests; false after a stop, and after the
    // engine ran out of memory, which fell_back() then tells. What the
    // engine allocates it does on its own threads; here a failure to start
    // it counts as running out.
    template <class Work, class Poll>
    bool beside(Work work, Poll poll) {
        try {
            return run_beside(
                [work](const std::function<void()>& wake) {
                    try {
                        work(wake);
                    } catch (...) {  // bad_alloc, or no thread to be had
                        split::memory_failed().store(true);
                    }
                },
                [&] { return !split::memory_failed().load() && poll(); });
        } catch (...) {
            split::memory_failed().store(true);
            return false;
        }
    }

    // Method 1 on the split engine, from the state the passes would go on
    // from. A save holds the state at the latest chunk's end.
    bool series_split() {
        struct job {
            const limb* term;  // read before the first chunk's end, written after it
            const limb* sum;
            std::size_t N;
            split::series_point at;
            std::mutex lock;
            std::condition_variable taken;
            split::series_point latest;
            bool fresh = false;
            bool first = true;  // the first chunk's end waits for a refresh test, as a first pass does
        };
        const std::shared_ptr<job> work = engine_job<job>();
        if (!work) return false;
        work->term = e_term.get();
        work->sum = e_sum.get();
        work->N = limb_count;
        work->at.term_number = term_number;
        const unsigned spread = split_spread();
        const bool boundaries = engine_boundaries();
        const bool done = beside(
            [work, spread, boundaries](const std::function<void()>& wake) {
                work->at.term = big_of_limbs(work->term, work->N);
                work->at.sum = big_of_limbs(work->sum, work->N);
                if (!boundaries) {
                    split::series_rest(work->at, 1, [](const split::series_point&) {}, spread, false);
                    return;
                }
                split::series_rest(work->at, vorla_split_chunks, [&](const split::series_point& b) {
                    split::series_point copy = b;
                    std::unique_lock<std::mutex> hold(work->lock);
                    work->latest = std::move(copy);
                    work->fresh = true;
                    engine_boundary();
                    if (!work->first) return;
                    wake();
                    work->taken.wait(hold, [&] { return !work->fresh; });
                    work->first = false;
                }, spread);
            },
            [&] {
                {
                    std::lock_guard<std::mutex> hold(work->lock);
                    if (work->fresh) {
                        limbs_of_big(e_term.get(), limb_count, work->latest.term);
                        limbs_of_big(e_sum.get(), limb_count, work->latest.sum);
                        term_number = counter(work->latest.term_number);
                        lead = counter(limb_count + 1 - mpz_size_in_limbs(work->latest.term));
                        work->fresh = false;
                        work->taken.notify_all();
                    }
                }
                return series_refresh();
            });
        if (!done) return false;
        std::memset(e_term.get(), 0, number_bytes());
        limbs_of_big(e_sum.get(), limb_count, work->at.sum);
        term_number = counter(work->at.term_number);
        lead = counter(limb_count + 1);
        // the refresh test after the last pass, as the passes make it
        return series_refresh();
    }

    // the number of limbs v takes, at least 1
    static std::size_t mpz_size_in_limbs(mpz_srcptr v) {
        const std::size_t bits = mpz_sgn(v) == 0 ? 1 : mpz_sizeinbase(v, 2);
        return (bits + Cfg::limb_bits - 1) / Cfg::limb_bits;
    }

    // Method 2 on the split engine: the passes' first pass, whose end waits
    // for a refresh test as theirs does, then the products of the divisors
    // in runs from the top and one floor. After each run a save can have the
    // state at its end, which costs a floor: it is made only for a save.
    bool nested_split() {
        struct job {
            const limb* sum;  // read before the first pass's end, written after it
            std::size_t N;
            big x;
            std::mutex lock;
            std::condition_variable taken;
            big first;                   // the state after the first pass
            std::uint64_t first_at = 0;  // its nested_divisor; 0 once taken
            split::run_products latest;  // of latest_at..first's divisor - 1
            std::uint64_t latest_at = 0;
        };
        const std::shared_ptr<job> work = engine_job<job>();
        if (!work) return false;
        work->sum = e_sum.get();
        work->N = limb_count;
        const std::uint64_t m = nested_divisor;
        const std::uint64_t steps = std::min<std::uint64_t>(m > 2 ? m - 2 : 0, e_pass_steps);
        const std::size_t F = fraction_bits();
        const unsigned spread = split_spread();
        std::uint64_t shown = 0;  // the run's end whose counters the state has
        std::uint64_t first_divisor = m;
        state_on_demand = [&, work] {
            if (shown == 0) return;
            shown = 0;
            // the latest run's end, which may be later than the one shown
            struct made_state {
                big x;
                std::uint64_t at = 0;
            };
            std::shared_ptr<made_state> state;
            try {
                state = std::make_shared<made_state>();
            } catch (...) {
            }
            const bool made = state && beside(
                                           [work, state, F](const std::function<void()>&) {
                                               std::lock_guard<std::mutex> hold(work->lock);
                                               split::nested_at(state->x, work->first, work->latest, F);
                                               state->at = work->latest_at;
                                           },
                                           [] { return true; });
            if (made) {
                limbs_of_big(e_sum.get(), limb_count, state->x);
                nested_divisor = counter(state->at);
            } else {
                // the first pass's state, which e_sum holds
                nested_divisor = counter(first_divisor);
            }
            lead = 2;
        };
        const bool boundaries = engine_boundaries();
        // the method computed ahead, where it starts where this one does
        std::shared_ptr<nested_ahead> made;
        if (ahead && !resumed && ahead->m == m) made = ahead;
        ahead.reset();
        const bool done = beside(
            [work, made, m, steps, F, spread, boundaries](const std::function<void()>& wake) {
                auto first = [&](const big& x, std::uint64_t at) {
                    std::unique_lock<std::mutex> hold(work->lock);
                    work->first = x;
                    work->first_at = at;
                    engine_boundary();
                    wake();
                    work->taken.wait(hold, [&] { return work->first_at == 0; });
                };
                auto run = [&](std::uint64_t at, split::run_products pc) {
                    std::lock_guard<std::mutex> hold(work->lock);
                    work->latest = std::move(pc);
                    work->latest_at = at;
                    engine_boundary();
                };
                if (made) {
                    take_ahead(*made, work->x, first, run);
                    return;
                }
                work->x = big_of_limbs(work->sum, work->N);
                if (!boundaries) {
                    split::nested_rest(work->x, m, F, spread);
                    return;
                }
                split::nested_in_runs_after_first(
                    work->x, m, steps, F, vorla_split_chunks, first,
                    [&](std::uint64_t at, const split::run_products& pc) { run(at, pc); },
                    spread);
            },
            [&] {
                {
                    std::lock_guard<std::mutex> hold(work->lock);
                    if (work->first_at != 0) {
                        limbs_of_big(e_sum.get(), limb_count, work->first);
                        first_divisor = work->first_at;
                        nested_divisor = counter(work->first_at);
                        lead = 2;
                        work->first_at = 0;
                        work->taken.notify_all();
                    }
                    if (work->latest_at != 0 && work->latest_at < nested_divisor) {
                        nested_divisor = counter(work->latest_at);
                        shown = work->latest_at;
                    }
                }
                return nested_refresh();
            });
        state_on_demand = nullptr;
        if (!done) return false;
        limbs_of_big(e_sum.get(), limb_count, work->x);
        if (nested_divisor > 2 || m > 2) {
            nested_divisor = 2;
            lead = 2;
        }
        // the refresh test after the last pass, as the passes make it
        return nested_refresh();
    }

    // Method 2 from its start (x = 0 at nested_divisor m, where method 1
    // ended) on threads of its own while E.1 is written, where its memory
    // is small beside the run's and the writer keeps threads of its own.
    void nested_ahead_begin() {
        const unsigned spread = split_spread();
        if (!split || spread < 2 || decimals_count > vorla_ahead_until) return;
        const unsigned threads = split::half_of(spread);
        const std::uint64_t m = term_number;
        const std::uint64_t steps = std::min<std::uint64_t>(m > 2 ? m - 2 : 0, e_pass_steps);
        const std::size_t F = fraction_bits();
        const bool boundaries = engine_boundaries();
        try {
            auto job = std::make_shared<nested_ahead>();
            job->m = m;
            start_unwatched([job, m, steps, F, threads, boundaries] {
                try {
                    big x;
                    if (!boundaries) {
                        split::nested_rest(x, m, F, threads);
                    } else {
                        split::nested_in_runs_after_first(
                            x, m, steps, F, vorla_split_chunks,
                            [&](const big& f, std::uint64_t at) {
                                std::lock_guard<std::mutex> hold(job->lock);
                                job->first = f;
                                job->first_at = at;
                                job->changed.notify_all();
                            },
                            [&](std::uint64_t at, const split::run_products& pc) {
                                std::pair<std::uint64_t, split::run_products> r(at, pc);
                                std::lock_guard<std::mutex> hold(job->lock);
                                job->runs.push_back(std::move(r));
                                job->changed.notify_all();
                            },
                            threads);
                    }
                    std::lock_guard<std::mutex> hold(job->lock);
                    job->x = std::move(x);
                    job->done = true;
                    job->changed.notify_all();
                } catch (...) {  // bad_alloc
                    split::memory_failed().store(true);
                    std::lock_guard<std::mutex> hold(job->lock);
                    job->failed = true;
                    job->changed.notify_all();
                }
            });
            ahead = std::move(job);
            ahead_threads = threads;
        } catch (...) {  // no thread or no memory for it: method 2 in its turn
        }
    }

    // What the method computed ahead hands over, in its order, as its own
    // run would: first(x, d) once, run(d, pc) for each run; x its end.
    template <class First, class Run>
    static void take_ahead(nested_ahead& job, big& x, First first, Run run) {
        bool first_taken = false;
        std::size_t next = 0;
        std::unique_lock<std::mutex> hold(job.lock);
        for (;;) {
            job.changed.wait(hold, [&] {
                return job.failed || job.done || (!first_taken && job.first_at != 0) || next < job.runs.size();
            });
            if (job.failed) throw std::bad_alloc();
            if (!first_taken && job.first_at != 0) {
                first_taken = true;
                const big f = job.first;
                const std::uint64_t at = job.first_at;
                hold.unlock();
                first(f, at);
                hold.lock();
            } else if (next < job.runs.size()) {
                auto r = std::move(job.runs[next++]);
                hold.unlock();
                run(r.first, std::move(r.second));
                hold.lock();
            } else {
                x = std::move(job.x);
                return;
            }
        }
    }

    // The writer's digits on the split engine, from the value s.
    digit_source split_digits(const limb* s) {
        const std::size_t N = limb_count;
        const unsigned k = static_cast<unsigned>(std::ceil(digits_per_limb));
        const unsigned spread = split_spread() - ahead_threads;
        return [this, s, N, k, spread](std::uint64_t count,
                                       const std::function<bool()>& poll) -> std::shared_ptr<const char[]> {
            struct job {
                const limb* s;
                std::size_t N;
                std::shared_ptr<char[]> digits;
            };
            const std::shared_ptr<job> work = engine_job<job>();
            if (!work) return nullptr;
            try {
                work->digits = std::shared_ptr<char[]>(new char[count]);
            } catch (...) {
                split::memory_failed().store(true);
                return nullptr;
            }
            work->s = s;
            work->N = N;
            const bool done = beside(
                [work, k, count, spread](const std::function<void()>&) {
                    const big value = big_of_limbs(work->s, work->N);
                    split::writer_digits(work->digits.get(), value, work->N, Cfg::limb_bits, k, count, spread);
                },
                poll);
            if (!done) return nullptr;
            return work->digits;
        };
    }

    // error: the bound of the method that gave the number
    bool write_file(const char* name, error_range error) {
        const digit_source source = split_digits(e_term.get());
        engine_ran(split);
        const decimals_job<Cfg> job{e_sum.get(),     e_term.get(), resumed,    limb_count, digits_per_limb,
                                    raw_output,      console_output, refresh_time, "decimals", path,
                                    decimals_count, error,        team.get(), split ? &source : nullptr};
        // a save while a file is written stores no method time
        const write_outcome got = write_decimals<Cfg>(name, job, lead, [&] {
            elapsed_at_save = 0;
            save_context();
        });
        fell_back();  // the passes wrote the file if the engine ran out of memory
        return got == write_outcome::done;
    }

    // The files this program replaces, and its lock beside them.
    static constexpr const char* targets[] = {context.file, "E.1", "E.2"};
    static constexpr run_directory directory{".vorla.lock", "Another run of vorla or vorla16 is using this directory.",
                                             targets, "E.1"};

    int run(int argc, char** argv) {
        const bool output_closed = standard_streams_begin();
        const scan_outcome scan = parse_command_line(argc, argv, cmdline);
        if (!scan.go_on) return scan.status;
        if (!claim_directory(directory, console_output, output_closed)) return 255;
        const bool afresh = scan.removal != nullptr;
        refresh_time = ticks(refresh_setting);
        line_write("Computing decimals of E using two different methods");
        line_write("---------------------------------------------------");
        line_write(Cfg::limb_bits == 16 ? "Fixed-point arithmetic on 16-bit limbs."
                                        : "Fixed-point arithmetic on 32-bit limbs.");
        line_write("The decimals go to E.1 and E.2.");
        if (!afresh && probe_context() == context_probe::refused) return 255;
        if (decimals_count == 0 && !context_loaded) {
            refresh_setting = std::uint32_t(refresh_time);
            const prompts_outcome answers = usage_and_prompts(argv, cmdline);
            if (answers.refused) return 255;
            if (answers.input_ended && !answers.count_read) {
                line_write("No decimals count given, and the input has ended.");
                return 255;
            }
            refresh_time = ticks(refresh_setting);
        }
        // A resume past E.1 writes E.2 alone.
        const std::span<const char* const> files{phase <= 2 ? targets + 1 : targets + 2, targets + 3};
        if (!decimals_names_free(files, console_output)) return 255;
        if (afresh && !remove_context_file_afresh(context)) return 255;
        status_write("\nDecimals count=%lu\n\r", static_cast<unsigned long>(decimals_count));
        if (refresh_time == 0) refresh_time = ticks(2 * ticks_per_second);
        save_interval = ticks(save_setting);

        static constexpr program_names limited{"vorla16", "vorla"};
        if (!size_numbers<Cfg>(decimals_count, {&e_term, &e_sum}, digits_per_limb, limb_count,
                               Cfg::limb_bits == 16 ? &limited : nullptr))
            return 255;
        if (resumed) {
            if (!context_in.read_numbers(context, saved_numbers(), number_bytes())) return 255;
        }

        split = split_engine_ready();
        team = run_team(thread_setting, decimals_count);
        keys_begin();
        line_write("(Press ESC to save context and exit...)");
        run_start = run_clock<ticks>();
        last_display = run_start;
        last_save = run_start;

        if (phase <= 1) {
            phase = 1;
            if (!method_series()) return 255;
        }
        if (phase <= 2) {
            phase = 2;
            nested_ahead_begin();
            if (!write_file("E.1", e_series_error(limb_count, Cfg::limb_bits))) return 255;
            ahead_threads = 0;
            resumed = false;
        }
        if (phase <= 3) {
            phase = 3;
            if (!method_nested()) return 255;
        }
        phase = 4;
        if (!write_file("E.2", e_nested_error())) return 255;
        if ((context_loaded || context_saved) && !remove_context_file(context)) return 255;
        return 0;
    }
};

template <class Cfg>
int vorla_run(int argc, char** argv) {
    vorla_state<Cfg> state;
    return state.run(argc, argv);
}

// pi: the decimals of pi by one of three arctangent formulas. The run state
// is one object over the configuration; main() calls run().
#pragma once
#include <array>
#include <memory>
#include <cstdint>
#include <cstring>

#include "console/clock.hpp"
#include "console/cmdline.hpp"
#include "console/context_file.hpp"
#include "console/decimals_file.hpp"
#include "console/keys.hpp"
#include "console/numbers.hpp"
#include "console/output.hpp"
#include "console/progress.hpp"
#include "console/startup.hpp"
#include "console/threads.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/mp.hpp"
#include "kernel/pi_bits.hpp"
#include "kernel/proven.hpp"
#include "kernel/wavefront.hpp"
#include "pi/atn.hpp"
#include "pi/context.hpp"

template <class Cfg>
struct pi_state {
    using limb = typename Cfg::limb;
    using counter = typename Cfg::counter;
    using ticks = typename Cfg::ticks;
    using series_counter = typename Cfg::series_counter;

    static constexpr context_texts context{
        "pi.$$$",
        "\nReading previous data from file pi.$$$...",
        "\rSaving data...                                             ",
        "Context file pi.$$$ is damaged; run with -i to start afresh.",
        pi_build<Cfg>::foreign,
    };

    cpu_path path = best_cpu_path();

    // Parameters: the command line, the prompts or the context file.
    std::uint32_t decimals_count = 0;
    std::uint32_t refresh_setting = 0;  // ticks, as the scanner and the prompts give them
    std::uint32_t formula = 0;
    std::uint32_t save_setting = 0;     // -s, in ticks
    std::uint32_t thread_setting = 0;   // -j; 0: not given. Not kept in the context file
    bool raw_output = false;
    bool console_output = false;

    // Taken from refresh_setting in run(), with 0 replaced by two seconds. The context file stores
    // this value, so a resumed run keeps the interval of the saved one.
    ticks refresh_time = 0;
    ticks save_interval = 0;
    double digits_per_limb = 0;
    counter limb_count = 0;

    // Phase machine and time bookkeeping.
    std::uint32_t phase = 0;
    bool resumed = false;          // the context file was read; the first series consumes it
    bool context_touched = false;  // this run read the context file or tried to save it
    ticks formula_start = 0;
    ticks total_time = 0;
    ticks last_save = 0;  // the periodic saves' clock, across the series of the run

    // The six working numbers, in the order of their allocation.
    using number = ::number<limb>;
    // A formula's first series runs straight into pi_sum; the later ones run into atn_work and are
    // then added or subtracted. The caches hold arctangents before scaling, and an all-zero cache
    // means that its series has not finished. series_term is not in the context file, so a resumed
    // series starts without its old contents.
    number atn_work, pi_sum, atn239_cache, atn57_cache, series_power, series_term;
    std::unique_ptr<wave_team> team;  // none: one thread, the caller's

    // The running series.
    counter lead = 0;  // lead of series_power; the decimals writer borrows it
    series_counter series_n = 0;
    std::int32_t series_sign = 0;  // 1: the next term is subtracted
    ticks series_elapsed = 0;      // ticks of this series in earlier runs
    ticks elapsed_at_save = 0;

    context_reader context_in;

    const option_spec options[9] = {
        {'n', option_kind::count, &decimals_count, nullptr, 32, nullptr, "Decimals count"},
        {'t', option_kind::seconds, &refresh_setting, nullptr, Cfg::limb_bits, nullptr, "Refresh time"},
        {'r', option_kind::flag, nullptr, &raw_output},
        {'i', option_kind::remove, nullptr, nullptr, 32, context.file},
        {'c', option_kind::flag, nullptr, &console_output},
        {'f', option_kind::number, &formula, nullptr, 16, nullptr, "Formula"},
        {'s', option_kind::seconds, &save_setting, nullptr, 32, nullptr, "Save interval"},
        {'h', option_kind::usage},
        {'j', option_kind::threads, &thread_setting},
    };
    const prompt_spec prompts[3] = {
        {"Decimal number ? ", option_kind::count, &decimals_count},
        {"Refresh time ? ", option_kind::seconds, &refresh_setting},
        {"Formula (1,2,3) ? ", option_kind::number, &formula, 16},
    };
    static constexpr const char* usage_lines[] = {
        "\n\r   mandatory parameters:",
        " -n:x to compute x decimals",
        " -f:x formula used to compute Pi:",
        "   :1 16*atn(1/5) - 4*atn(1/239)",
        "   :2 48*atn(1/18) + 32*atn(1/57) - 20*atn(1/239)",
        "   :3 176*atn(1/57) + 28*atn(1/239)- 48atn(1/682) + 96*atn(1/12943)",
        "   optionnal parameters:",
        " -t:x to display the percentage every x seconds (default=2s)",
        " -s:x to save the data every x seconds",
        " -j:x to use x threads (default: all CPUs)",
        " -i   ignore saved data",
        " -r   to display a raw output",
        " -c   output to console",
    };
    static constexpr const char* version = Cfg::limb_bits == 16 ? "pi " PROJECT_VERSION : "pi32 " PROJECT_VERSION;
    const command_line cmdline{"\n\rSyntax: %s [parameters]",         usage_lines,
                               resume_note,                         options,
                               prompts,                             "parameter must start with / or -",
                               "unrecognized parameter",            version};

    std::size_t number_bytes() const { return std::size_t(limb_count) * sizeof(limb); }

    // The numbers the context file holds, in its order.
    std::array<void*, 5> saved_numbers() const {
        // Both save_context() and read_numbers() take this array, so its order is the file's
        // order. Its length has to match pi_header::numbers, from which pi_context_size computes
        // the only file length accepted on resume.
        return {atn_work.get(), pi_sum.get(), atn239_cache.get(), atn57_cache.get(), series_power.get()};
    }

    void save_context() {
        // Set before the write, so that run() also removes the file at the end when a save was
        // only attempted.
        context_touched = true;
        pi_header<Cfg> h;
        h.decimals_count = decimals_count;
        h.refresh_time = refresh_time;
        h.formula = formula;
        h.phase = phase;
        h.lead = lead;
        h.series_sign = series_sign;
        h.series_n = series_n;
        h.total_time = total_time;
        // series_elapsed itself stays as it is, because the run may go on after a periodic save
        // and atn_series adds this run's ticks to it afresh each time. With 100 ticks from earlier
        // runs and 40 in this one, the file gets 140 while the member remains 100; storing 140 in
        // it would count the 40 twice at the next save.
        h.series_elapsed = elapsed_at_save;
        const auto numbers = saved_numbers();
        save_context_file(context, h.fields(), {numbers.begin(), numbers.end()}, number_bytes());
    }

    // Stage one: the header, before the parameters are complete. A file that no
    // save could have written is refused and left as it is.
    context_probe probe_context() {
        pi_header<Cfg> h;
        std::uint64_t limbs = 0;
        const context_probe got = context_in.probe(context, h.fields(), [&](long long length) {
            return pi_context_check(h, length, &limbs);
        });
        if (got == context_probe::absent) return got;
        resumed = true;
        context_touched = true;
        if (got == context_probe::refused) return got;
        // The saved values replace whatever -n, -t and -f gave, since the saved limbs fit only the
        // count and formula they were computed for. The -s and -j settings are not in the header
        // and still come from the command line.
        decimals_count = h.decimals_count;
        refresh_setting = std::uint32_t(h.refresh_time);
        formula = h.formula;
        phase = h.phase;
        lead = h.lead;
        series_sign = h.series_sign;
        series_n = h.series_n;
        total_time = h.total_time;
        series_elapsed = h.series_elapsed;
        return got;
    }

    // atn(1/k) is never zero, so one non-zero limb is enough to show a finished value. This relies
    // on a cache staying all zero until its series is done.
    static bool cache_valid(const limb* cache, std::size_t N) {
        for (std::size_t i = 0; i < N; ++i)
            if (cache[i] != 0) return true;
        return false;
    }

    // atn(1/k) into target, taken from the cache when it holds one already.
    bool atn_through_cache(number& target, number& cache, std::uint32_t k, const char* message) {
        // A save inside the series leaves the cache zero, so a resumed run falls through to
        // atn_series, which carries on from the partial sum in target.
        if (cache_valid(cache.get(), limb_count)) {
            std::memcpy(target.get(), cache.get(), number_bytes());
            return true;
        }
        line_write(message);
        if (!atn_series(*this, target.get(), k)) return false;
        // Copied before the caller scales target, so that the cache holds plain atn(1/k) and not a
        // multiple of it.
        std::memcpy(cache.get(), target.get(), number_bytes());
        return true;
    }

    // The multipliers in use go up to 176, so the cast to a limb loses nothing even at 16 bits.
    void scale(number& x, unsigned m) {
        with_cpu_path(path, [&](auto p) { mp_mul_small<decltype(p)::value>(x.get(), limb(m), limb_count); });
    }

    // pi_sum +/- atn_work, the whole numbers, limb 0 included.
    void combine(bool subtract) {
        // The finished series left lead where series_power had shrunk to, but atn_work is a full
        // number, so the start goes back to 1.
        lead = 1;
        with_cpu_path(path, [&](auto p) {
            constexpr cpu_path P = decltype(p)::value;
            if (subtract)
                mp_sub<P>(pi_sum.get(), atn_work.get(), lead, limb_count);
            else
                mp_add<P>(pi_sum.get(), atn_work.get(), lead, limb_count);
        });
    }

    // The arctangents that the phases of each formula combine into pi_sum:
    // c atn(1/k), subtracted when c < 0.
    struct formula_part {
        std::uint32_t k;
        int c;
    };
    // The factors and signs have to match the scale() and combine() calls in run_phases(), or the
    // error bound belongs to another sum. Shorter rows are filled up with zeros, and k == 0 ends
    // them.
    static constexpr formula_part formula_parts[3][4] = {
        {{5, 16}, {239, -4}},
        {{18, 48}, {57, 32}, {239, -20}},
        {{57, 176}, {239, 28}, {682, -48}, {12943, 96}},
    };

    // The error of pi_sum: the series' bounds combined as the formula
    // combines them, then narrowed by pi's own bits at the last limbs.
    error_range pi_error() const {
        error_range sum{};
        for (const formula_part& part : formula_parts[formula - 1]) {
            if (part.k == 0) break;
            // The factor is applied without its sign, which then picks addition or subtraction.
            // Formula 1 gives 16 times the bound for k = 5, minus 4 times the bound for k = 239.
            const error_range e = double(part.c < 0 ? -part.c : part.c) * atn_error(limb_count, Cfg::limb_bits, part.k);
            sum = part.c < 0 ? sum - e : sum + e;
        }
        return pi_error_checked(pi_sum.get(), limb_count, Cfg::limb_bits, sum, team.get());
    }

    bool write_pi(const char* file_name) {
        const decimals_job<Cfg> job{series_term.get(), pi_sum.get(),   true,         limb_count,  digits_per_limb,
                                    raw_output,        console_output, refresh_time, "decimales", path,
                                    decimals_count,    pi_error(),     team.get()};
        // The writer saves through the same save_context(), with phase already set to the writing
        // phase, so a resume skips the series and comes straight back here.
        if (write_decimals<Cfg>(file_name, job, lead, [&] { save_context(); }) != write_outcome::done) return false;
        status_write("\r\nTotal time: %.2fs          ",
                     seconds_of(tick_add(total_time, tick_diff(run_clock<ticks>(), formula_start))));
        return true;
    }

    // Whether phase p of formula f is due; if so it becomes the current phase.
    bool enter_phase(std::uint32_t p, std::uint32_t f) {
        // A fresh run has phase 0 and enters each phase of its formula. Resumed with phase 5 and
        // formula 2, it skips 4, enters 5 again and then goes on to 6.
        if (phase > p || formula != f) return false;
        phase = p;
        return true;
    }

    bool run_phases() {
        if (enter_phase(1, 1)) {
            formula_start = run_clock<ticks>();
            line_write("\nPi = 16*atn(1/5) - 4*atn(1/239)");
            line_write("\nComputing atn(1/5)");
            // On a resume atn_series does not restart the series but continues the partial sum
            // read back into pi_sum. False means that it has saved after ESC, so the phases stop
            // with everything as saved.
            if (!atn_series(*this, pi_sum.get(), 5)) return false;
            // Saves happen only inside a series or the decimals writer, so none can record the
            // scaled pi_sum under phase 1, where a resume would take it for a partial sum.
            scale(pi_sum, 16);
        }
        if (enter_phase(2, 1)) {
            if (!atn_through_cache(atn_work, atn239_cache, 239, "\nComputing atn(1/239)...")) return false;
            scale(atn_work, 4);
            combine(true);
        }
        if (enter_phase(3, 1) && !write_pi("PI.1")) return false;

        if (enter_phase(4, 2)) {
            formula_start = run_clock<ticks>();
            line_write("\nPi = 48*atn(1/18) + 32*atn(1/57) - 20*atn(1/239)");
            line_write("\nComputing atn(1/18)");
            if (!atn_series(*this, pi_sum.get(), 18)) return false;
            scale(pi_sum, 48);
        }
        // Two series share this phase, so its number alone does not tell where a save fell;
        // atn57_cache does. Saved during atn(1/57), the cache is zero and pi_sum holds
        // 48*atn(1/18). Saved during atn(1/239), the cache is filled and 32*atn(1/57) is already
        // in; adding it again would make it 64.
        if (enter_phase(5, 2)) {
            // A save in the second series finds atn(1/57) cached and already
            // added into pi_sum: that resume starts with the second half.
            if (!(resumed && cache_valid(atn57_cache.get(), limb_count))) {
                if (!atn_through_cache(atn_work, atn57_cache, 57, "\nComputing atn(1/57)...")) return false;
                scale(atn_work, 32);
                combine(false);
            }
            // When the first half was skipped, resumed is still set, and this series consumes it
            // to continue the partial sum in atn_work.
            if (!atn_through_cache(atn_work, atn239_cache, 239, "\nComputing atn(1/239)...")) return false;
            scale(atn_work, 20);
            combine(true);
        }
        if (enter_phase(6, 2) && !write_pi("PI.2")) return false;

        if (enter_phase(7, 3)) {
            formula_start = run_clock<ticks>();
            line_write("\nPi = 176*atn(1/57) + 28*atn(1/239)- 48atn(1/682) + 96*atn(1/12943)");
            if (!atn_through_cache(pi_sum, atn57_cache, 57, "\nComputing atn(1/57)...")) return false;
            scale(pi_sum, 176);
        }
        if (enter_phase(8, 3)) {
            if (!atn_through_cache(atn_work, atn239_cache, 239, "\nComputing atn(1/239)...")) return false;
            scale(atn_work, 28);
            combine(false);
        }
        if (enter_phase(9, 3)) {
            line_write("\nComputing atn(1/682)...");
            // No cache is needed: the phase has this one series, so the phase number is enough to
            // resume it.
            if (!atn_series(*this, atn_work.get(), 682)) return false;
            scale(atn_work, 48);
            combine(true);
        }
        if (enter_phase(10, 3)) {
            line_write("\nComputing atn(1/12943)...");
            if (!atn_series(*this, atn_work.get(), 12943)) return false;
            scale(atn_work, 96);
            combine(false);
        }
        if (enter_phase(11, 3) && !write_pi("PI.3")) return false;
        return true;
    }

    bool parameters_missing() const { return decimals_count == 0 || formula < 1 || formula > 3; }

    // The files this program replaces, and its lock beside them.
    static constexpr const char* targets[] = {context.file, "PI.1", "PI.2", "PI.3"};
    static constexpr run_directory directory{".pi.lock", "Another run of pi or pi32 is using this directory.", targets,
                                             "PI.1"};

    int run(int argc, char** argv) {
        const bool output_closed = standard_streams_begin();
        const scan_outcome scan = parse_command_line(argc, argv, cmdline);
        if (!scan.go_on) return scan.status;
        if (!claim_directory(directory, console_output, output_closed)) return 255;
        bool input_ended = scan.input_ended;
        const bool afresh = scan.removal != nullptr;
        line_write("\nComputing decimals of PI using different formulas");
        line_write("-------------------------------------------------");
        line_write(Cfg::limb_bits == 16 ? "Arctangent series on 16-bit limbs." : "Arctangent series on 32-bit limbs.");
        line_write("The decimals go to PI.1, PI.2 or PI.3.");
        if (!afresh && probe_context() == context_probe::refused) return 255;
        while (parameters_missing()) {
            const prompts_outcome answers = usage_and_prompts(argv, cmdline);
            if (answers.refused) return 255;
            if (answers.input_ended) input_ended = true;
            if (input_ended && parameters_missing()) {
                line_write("No decimals count or formula given, and the input has ended.");
                return 255;
            }
        }
        // The formula names the file, and the context or the prompts may give it.
        const char* const file[] = {targets[formula]};
        if (!decimals_names_free(file, console_output)) return 255;
        if (afresh && !remove_context_file_afresh(context)) return 255;
        status_write("\nDecimals count=%lu\n\r", static_cast<unsigned long>(decimals_count));
        refresh_time = ticks(refresh_setting);
        if (refresh_time == 0) refresh_time = ticks(2 * ticks_per_second);
        save_interval = ticks(save_setting);

        static constexpr program_names limited{"pi", "pi32"};
        if (!size_numbers<Cfg>(decimals_count,
                               {&atn_work, &pi_sum, &atn239_cache, &atn57_cache, &series_power, &series_term},
                               digits_per_limb, limb_count, Cfg::limb_bits == 16 ? &limited : nullptr))
            return 255;
        if (resumed) {
            if (!context_in.read_numbers(context, saved_numbers(), number_bytes())) return 255;
        }

        team = run_team(thread_setting, decimals_count);
        keys_begin();
        line_write("(Press ESC to exit and save data to continue later...)");
        last_save = run_clock<ticks>();
        if (!run_phases()) return 255;
        if ((context_touched) && !remove_context_file(context)) return 255;
        return 0;
    }
};

// The result is the process exit status: 0 after the decimals are written, 255 for a refused,
// failed or interrupted run, or the scanner's own status when the command line ends the run.
template <class Cfg>
int pi_run(int argc, char** argv) {
    pi_state<Cfg> state;
    return state.run(argc, argv);
}

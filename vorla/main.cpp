// vorla: the decimals of e, by the series of 1/n! and by nested division.
// Built twice: VORLA_CFG16 selects 16-bit limbs, else 32-bit limbs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/clock.hpp"
#include "console/cmdline.hpp"
#include "console/keys.hpp"
#include "console/output.hpp"
#include "console/refresh.hpp"
#include "console/safe_file.hpp"
#include "kernel/config.hpp"
#include "kernel/decimals.hpp"
#include "kernel/mp.hpp"
#include "kernel/sizing.hpp"
#include "vorla/context.hpp"
#include "vorla/methods.hpp"

#ifdef VORLA_CFG16
using cfg = cfg16;
#else
using cfg = cfg32;
#endif
using limb = cfg::limb;
using counter = cfg::counter;
using ticks = cfg::ticks;

namespace {

const char* const context_name = "vorla.$$$";
const program_info vorla_program{program_kind::vorla, cfg::limb_bits, context_name};

// The run state.
settings opts;
ticks refresh_time;
double digits_per_limb;
counter limb_count;
counter phase, lead, term_number, nested_divisor;
counter n_at_display, divisor_at_display;
bool resumed, context_loaded;
ticks method_elapsed, elapsed_at_save;
ticks run_start, nested_start, last_display;
limb* e_term;
limb* e_sum;
std::FILE* context_in;

void save_context() {
    status_write("\rSaving context...                                             ");
    safe_file f(context_name);
    if (f.open()) {
        vorla_header<cfg> h;
        h.decimals_count = opts.decimals_count;
        h.refresh_time = refresh_time;
        h.phase = phase;
        h.lead = lead;
        h.term_number = term_number;
        h.nested_divisor = nested_divisor;
        h.elapsed = elapsed_at_save;
        unsigned char bytes[vorla_header<cfg>::size];
        h.encode(bytes);
        f.write(bytes, sizeof bytes);
        f.write(e_term, std::size_t(limb_count) * sizeof(limb));
        f.write(e_sum, std::size_t(limb_count) * sizeof(limb));
        if (f.commit()) return;
    }
    line_write("Error writing context...");
}

[[noreturn]] void refuse_context() {
    line_write("Context file vorla.$$$ is damaged; run with -i to start afresh.");
    std::exit(255);
}

[[noreturn]] void insufficient_memory() {
    line_write("Insufficient memory.");
    std::exit(255);
}

// Reads the header; refuses a file that no save could have written.
void probe_context() {
    long long length = -1;
    context_in = open_regular_file(context_name, &length);
    if (!context_in) return;
    line_write("\nReading previous context from file VORLA.$$$...");
    line_write("(Erase this file first to restart from beginning)");
    resumed = context_loaded = true;
    unsigned char bytes[vorla_header<cfg>::size];
    vorla_header<cfg> h;
    std::uint64_t limbs = 0;
    if (std::fread(bytes, 1, sizeof bytes, context_in) != sizeof bytes) refuse_context();
    h.decode(bytes);
    if (!vorla_context_valid(h, length, &limbs)) refuse_context();
    opts.decimals_count = h.decimals_count;
    refresh_time = h.refresh_time;
    phase = h.phase;
    lead = h.lead;
    term_number = h.term_number;
    nested_divisor = h.nested_divisor;
    method_elapsed = h.elapsed;
}

void read_context_numbers() {
    const std::size_t n = limb_count;
    const bool ok = std::fread(e_term, sizeof(limb), n, context_in) == n &&
                    std::fread(e_sum, sizeof(limb), n, context_in) == n;
    std::fclose(context_in);
    context_in = nullptr;
    if (!ok) refuse_context();
}

[[noreturn]] void on_escape(ticks base) {
    elapsed_at_save = tick_add(method_elapsed, tick_diff(run_clock<ticks>(), base));
    save_context();
    std::exit(255);
}

// Term/sec: the counter difference over the refresh time, in 32-bit integers.
unsigned long per_second(counter difference, ticks divisor) {
    if (divisor == 0) return 0;
    return static_cast<std::uint32_t>(ticks(difference) * ticks(ticks_per_second) / divisor);
}

// The final line's end time: the clock, but at least base + 1 tick.
ticks method_total(ticks base) {
    ticks d = tick_diff(run_clock<ticks>(), base);
    if (d < 1) d = 1;
    last_display = tick_add(base, d);
    return tick_add(d, method_elapsed);
}

void final_line(ticks base) {
    const ticks E = method_total(base);
    const counter terms = counter(term_number - 1);
    status_write("\r100.00%%  Terms:%u  Term/sec:%lu  Time:%.2fs", unsigned(terms), per_second(terms, E),
                 double(E) / ticks_per_second);
}

// Several steps to a pass only while refresh points are due by the clock: a
// negative refresh time makes every step one, with its own line.
bool fuse_steps() { return static_cast<std::int32_t>(refresh_time) >= 0; }

void method_series() {
    if (!resumed) {
        e_term[0] = 1;
        term_number = 2;
        lead = 1;
    }
    line_write("Starting computing of e=1+1/1!+1/2!+1/3!+...");
    n_at_display = resumed ? term_number : 0;
    series_loop(e_term, e_sum, lead, term_number, limb_count, fuse_steps(), [] {
        switch (refresh_test(last_display, refresh_time)) {
            case refresh_result::none:
                break;
            case refresh_result::escape:
                on_escape(run_start);
            case refresh_result::due:
                status_write("\r%5.2f%%  Terms:%u  Term/sec:%lu  Time:%.0fs", double(lead) / 0.01 / double(limb_count),
                             unsigned(term_number), per_second(counter(term_number - n_at_display), refresh_time),
                             double(tick_add(tick_diff(last_display, run_start), method_elapsed)) / ticks_per_second);
                n_at_display = term_number;
                break;
        }
    });
    final_line(run_start);
    method_elapsed = 0;
    std::memcpy(e_term, e_sum, std::size_t(limb_count) * sizeof(limb));
    resumed = false;
}

void method_nested() {
    nested_start = run_clock<ticks>();
    last_display = nested_start;
    line_write("\n\nStarting 2nd methode e=(...(1/n+1)+1)/(n-1)...+1)/5+1)/4+1)/3+1)/2+1)/1+1");
    if (!resumed) {
        std::memset(e_sum, 0, std::size_t(limb_count) * sizeof(limb));
        nested_divisor = term_number;
    }
    divisor_at_display = nested_divisor;
    nested_loop(e_sum, lead, nested_divisor, limb_count, fuse_steps(), [] {
        switch (refresh_test(last_display, refresh_time)) {
            case refresh_result::none:
                break;
            case refresh_result::escape:
                on_escape(nested_start);
            case refresh_result::due:
                status_write("\r%5.2f%%  Terms:%u  Term/sec:%lu  Time:%.0fs",
                             double(term_number - nested_divisor) / 0.01 / double(term_number),
                             unsigned(counter(term_number - nested_divisor + 1)),
                             per_second(counter(divisor_at_display - nested_divisor), refresh_time),
                             double(tick_add(tick_diff(last_display, nested_start), method_elapsed)) / ticks_per_second);
                divisor_at_display = nested_divisor;
                break;
        }
    });
    final_line(nested_start);
    std::memcpy(e_term, e_sum, std::size_t(limb_count) * sizeof(limb));
    resumed = false;
}

void write_file(const char* name) {
    decimals_job<cfg> job{e_sum,          e_term,         resumed,           limb_count,
                          digits_per_limb, opts.raw_output, opts.console_output, refresh_time,
                          &lead,          save_context,   "decimals"};
    write_decimals<cfg>(name, job);
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse_command_line(argc, argv, opts, vorla_program)) return 255;
    refresh_time = ticks(opts.refresh_time);
    line_write("Computing decimals of E using two different methods");
    line_write("---------------------------------------------------");
    line_write(cfg::limb_bits == 16 ? "Fixed-point arithmetic on 16-bit limbs."
                                    : "Fixed-point arithmetic on 32-bit limbs.");
    line_write("The decimals go to E.1 and E.2.");
    probe_context();
    if (opts.decimals_count == 0 && !context_loaded) {
        opts.refresh_time = std::uint32_t(refresh_time);
        usage_and_prompts(argv, opts, vorla_program);
        refresh_time = ticks(opts.refresh_time);
    }
    status_write("\nDecimals count=%lu\n\r", static_cast<unsigned long>(opts.decimals_count));
    if (refresh_time == 0) refresh_time = ticks(2 * ticks_per_second);

    digits_per_limb = std::log10(2.0) * cfg::limb_bits;
    const std::uint64_t limbs = limbs_for(opts.decimals_count, digits_per_limb);
    if (limbs > cfg::max_limb_count) insufficient_memory();
    limb_count = counter(limbs);
    const bool fits = limbs <= cfg::max_alloc_limbs;
    e_term = fits ? static_cast<limb*>(std::calloc(limbs, sizeof(limb))) : nullptr;
    e_sum = fits ? static_cast<limb*>(std::calloc(limbs, sizeof(limb))) : nullptr;
    if (!e_term || !e_sum) insufficient_memory();
    if (resumed) read_context_numbers();

    keys_begin();
    line_write("(Press ESC to save context and exit...)");
    run_start = run_clock<ticks>();
    last_display = run_start;

    if (phase <= 1) {
        phase = 1;
        method_series();
    }
    if (phase <= 2) {
        phase = 2;
        write_file("E.1");
        resumed = false;
    }
    if (phase <= 3) {
        phase = 3;
        method_nested();
    }
    phase = 4;
    write_file("E.2");
    if (context_loaded) unlink(context_name);
    return 0;
}

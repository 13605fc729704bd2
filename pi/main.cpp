// pi: the decimals of pi by one of three arctangent formulas, on 16-bit limbs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console/clock.hpp"
#include "console/cmdline.hpp"
#include "console/keys.hpp"
#include "console/output.hpp"
#include "console/safe_file.hpp"
#include "kernel/decimals.hpp"
#include "kernel/mp.hpp"
#include "kernel/sizing.hpp"
#include "pi/atn.hpp"
#include "pi/context.hpp"
#include "pi/state.hpp"

namespace {

const char* const context_name = "pi.$$$";
const program_info pi_program{program_kind::pi, cfg::limb_bits, context_name};

std::FILE* context_in;

std::size_t number_bytes() { return std::size_t(limb_count) * sizeof(limb); }

[[noreturn]] void refuse_context() {
    line_write("Context file pi.$$$ is damaged; run with -i to start afresh.");
    std::exit(255);
}

[[noreturn]] void insufficient_memory() {
    line_write("Insufficient memory.");
    std::exit(255);
}

// Stage one: the header, before the parameters are complete. A file that no
// save could have written is refused and left as it is.
void probe_context() {
    long long length = -1;
    context_in = open_regular_file(context_name, &length);
    if (!context_in) return;
    line_write("\nReading previous data from file PI.$$$...");
    line_write("(Erase this file first to restart from beginning)");
    resumed = true;
    context_touched = true;
    unsigned char bytes[pi_header::size];
    if (std::fread(bytes, 1, sizeof bytes, context_in) != sizeof bytes) refuse_context();
    pi_header h;
    h.decode(bytes);
    std::uint64_t limbs = 0;
    if (!pi_context_valid(h, length, &limbs)) refuse_context();
    opts.decimals_count = h.decimals_count;
    opts.refresh_time = std::uint32_t(h.refresh_time);
    opts.formula = h.formula;
    phase = h.phase;
    lead = h.lead;
    series_sign = h.series_sign;
    series_n = h.series_n;
    total_time = h.total_time;
    series_elapsed = h.series_elapsed;
}

// Stage two: the five saved numbers, once they are allocated.
void read_context_numbers() {
    const std::size_t n = limb_count;
    bool ok = true;
    for (limb* x : {atn_work, pi_sum, atn239_cache, atn57_cache, series_power})
        ok = ok && std::fread(x, sizeof(limb), n, context_in) == n;
    std::fclose(context_in);
    context_in = nullptr;
    if (!ok) refuse_context();
}

bool cache_valid(const limb* cache) {
    for (std::size_t i = 0; i < limb_count; ++i)
        if (cache[i] != 0) return true;
    return false;
}

// atn(1/k) into target, taken from the cache when it holds one already.
void atn_through_cache(limb* target, limb* cache, std::uint16_t k, const char* message) {
    if (cache_valid(cache)) {
        std::memcpy(target, cache, number_bytes());
        return;
    }
    line_write(message);
    atn_series(target, k);
    std::memcpy(cache, target, number_bytes());
}

void add_work() {
    lead = 1;
    mp_add(pi_sum, atn_work, lead, limb_count);
}

void subtract_work() {
    lead = 1;
    mp_sub(pi_sum, atn_work, lead, limb_count);
}

void write_pi(const char* file_name) {
    decimals_job<cfg> job{series_term,     pi_sum,          true,         limb_count,
                          digits_per_limb, opts.raw_output, opts.console_output, refresh_time,
                          &lead,           save_context,    "decimales"};
    write_decimals<cfg>(file_name, job);
    status_write("\r\nTotal time: %.2fs          ",
                 double(tick_add(total_time, tick_diff(run_clock<ticks>(), formula_start))) / double(ticks_per_second));
}

// Whether phase p of formula f is due; if so it becomes the current phase.
bool enter_phase(std::uint32_t p, std::uint16_t f) {
    if (phase > p || opts.formula != f) return false;
    phase = p;
    return true;
}

void run_phases() {
    if (enter_phase(1, 1)) {
        formula_start = run_clock<ticks>();
        line_write("\nPi = 16*atn(1/5) - 4*atn(1/239)");
        line_write("\nComputing atn(1/5)");
        atn_series(pi_sum, 5);
        mp_mul_small(pi_sum, limb(16), limb_count);
    }
    if (enter_phase(2, 1)) {
        atn_through_cache(atn_work, atn239_cache, 239, "\nComputing atn(1/239)...");
        mp_mul_small(atn_work, limb(4), limb_count);
        subtract_work();
    }
    if (enter_phase(3, 1)) write_pi("PI.1");

    if (enter_phase(4, 2)) {
        formula_start = run_clock<ticks>();
        line_write("\nPi = 48*atn(1/18) + 32*atn(1/57) - 20*atn(1/239)");
        line_write("\nComputing atn(1/18)");
        atn_series(pi_sum, 18);
        mp_mul_small(pi_sum, limb(48), limb_count);
    }
    if (enter_phase(5, 2)) {
        // A save in the second series finds atn(1/57) cached and already
        // added into pi_sum: that resume starts with the second half.
        if (!(resumed && cache_valid(atn57_cache))) {
            atn_through_cache(atn_work, atn57_cache, 57, "\nComputing atn(1/57)...");
            mp_mul_small(atn_work, limb(32), limb_count);
            add_work();
        }
        atn_through_cache(atn_work, atn239_cache, 239, "\nComputing atn(1/239)...");
        mp_mul_small(atn_work, limb(20), limb_count);
        subtract_work();
    }
    if (enter_phase(6, 2)) write_pi("PI.2");

    if (enter_phase(7, 3)) {
        formula_start = run_clock<ticks>();
        line_write("\nPi = 176*atn(1/57) + 28*atn(1/239)- 48atn(1/682) + 96*atn(1/12943)");
        atn_through_cache(pi_sum, atn57_cache, 57, "\nComputing atn(1/57)...");
        mp_mul_small(pi_sum, limb(176), limb_count);
    }
    if (enter_phase(8, 3)) {
        atn_through_cache(atn_work, atn239_cache, 239, "\nComputing atn(1/239)...");
        mp_mul_small(atn_work, limb(28), limb_count);
        add_work();
    }
    if (enter_phase(9, 3)) {
        line_write("\nComputing atn(1/682)...");
        atn_series(atn_work, 682);
        mp_mul_small(atn_work, limb(48), limb_count);
        subtract_work();
    }
    if (enter_phase(10, 3)) {
        line_write("\nComputing atn(1/12943)...");
        atn_series(atn_work, 12943);
        mp_mul_small(atn_work, limb(96), limb_count);
        add_work();
    }
    if (enter_phase(11, 3)) write_pi("PI.3");
}

bool parameters_missing() { return opts.decimals_count == 0 || opts.formula < 1 || opts.formula > 3; }

}  // namespace

void save_context() {
    status_write("\rSaving data...                                             ");
    context_touched = true;
    safe_file f(context_name);
    if (f.open()) {
        pi_header h;
        h.decimals_count = opts.decimals_count;
        h.refresh_time = refresh_time;
        h.formula = opts.formula;
        h.phase = phase;
        h.lead = lead;
        h.series_sign = series_sign;
        h.series_n = series_n;
        h.total_time = total_time;
        h.series_elapsed = elapsed_at_save;
        unsigned char bytes[pi_header::size];
        h.encode(bytes);
        f.write(bytes, sizeof bytes);
        for (const limb* x : {atn_work, pi_sum, atn239_cache, atn57_cache, series_power}) f.write(x, number_bytes());
        if (f.commit()) return;
    }
    line_write("Error writing context...");
}

int main(int argc, char** argv) {
    parse_command_line(argc, argv, opts, pi_program);
    line_write("\nComputing decimals of PI using different formulas");
    line_write("-------------------------------------------------");
    line_write("Arctangent series on 16-bit limbs.");
    line_write("The decimals go to PI.1, PI.2 or PI.3.");
    probe_context();
    while (parameters_missing()) {
        usage_and_prompts(argv, opts, pi_program);
        if (prompt_input_ended && parameters_missing()) {
            line_write("No decimals count or formula given, and the input has ended.");
            return 255;
        }
    }
    status_write("\nDecimals count=%lu\n\r", static_cast<unsigned long>(opts.decimals_count));
    refresh_time = ticks(opts.refresh_time);
    if (refresh_time == 0) refresh_time = ticks(2 * ticks_per_second);
    save_interval = opts.save_interval;

    digits_per_limb = pi_digits_per_limb();
    const std::uint64_t limbs = limbs_for(opts.decimals_count, digits_per_limb);
    if (limbs > cfg::max_limb_count) insufficient_memory();
    limb_count = std::uint16_t(limbs);
    // One number may take at most 65535 bytes; all six are asked for first.
    const bool fits = limbs <= cfg::max_alloc_limbs;
    for (limb** x : {&atn_work, &pi_sum, &atn239_cache, &atn57_cache, &series_power, &series_term})
        *x = fits ? static_cast<limb*>(std::calloc(limbs, sizeof(limb))) : nullptr;
    for (limb* x : {atn_work, pi_sum, atn239_cache, atn57_cache, series_power, series_term})
        if (!x) insufficient_memory();
    if (resumed) read_context_numbers();

    keys_begin();
    line_write("(Press ESC to exit and save data to continue later...)");
    run_phases();
    if (context_touched) unlink(context_name);
    return 0;
}

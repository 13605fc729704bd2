// Fuzz target: pi's context file, in the 16-bit layout (pi_context) or, with
// PI_CFG32, the 32-bit one (pi32_context). The input is written as pi.$$$
// and a run of pi or pi32 goes on it. Either the file is refused (the damage message, exit
// status 255, nothing sized or allocated, the file untouched) or the run goes
// on from the stored phase and series to its normal end and writes the
// decimals file of the stored formula whole; the sanitizers watch every
// access of the arithmetic on the way.
#include <cmath>
#include <cstring>

#include "fuzz/harness.hpp"
#include "kernel/config.hpp"
#include "pi/run.hpp"

namespace {

#ifdef PI_CFG32
using cfg = cfg32;
#else
using cfg = cfg16;
#endif
using state = pi_state<cfg>;
constexpr std::size_t header_bytes = cfg::limb_bits == 16 ? 32 : 40;
constexpr std::size_t limb_bytes = cfg::limb_bits / 8;

// What a file must be for the run to go on from it, stated from the layout
// alone: a decimals count, the length of the header and five numbers, a
// formula of 1 to 3 and one of its phases, a lead within the number or just
// past it, a sign of 0 or 1, an odd divisor that the division takes.
bool plausible(const pi_header<cfg>& h, std::size_t size, std::uint64_t* limbs) {
    static const std::uint32_t first[] = {0, 1, 4, 7}, last[] = {0, 3, 6, 11};
    const double per_limb = std::log10(2.0) * cfg::limb_bits;
    const std::uint64_t N = std::uint64_t(std::floor(double(h.decimals_count) / per_limb + 2.5));
    *limbs = N;
    if (h.decimals_count == 0) return false;
    if (size != header_bytes + 5 * limb_bytes * N) return false;
    if (h.formula < 1 || h.formula > 3) return false;
    if (h.phase < first[h.formula] || h.phase > last[h.formula]) return false;
    if (h.lead < 1 || h.lead > N + 1) return false;
    if (h.series_sign != 0 && h.series_sign != 1) return false;
    if (h.series_n % 2 != 1 || std::uint64_t(h.series_n) >> 63) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::enter_private_dir("fuzz-pi");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const files[] = {"PI.1", "PI.2", "PI.3"};
    for (const char* f : files) std::remove(f);
    const char* const context_name = state::context.file;
    fz::write_file(context_name, data, size);

    pi_header<cfg> h;
    FZ_CHECK(header_size(h.fields()) == header_bytes, "the header's size");
    std::uint64_t limbs = 0;
    bool accepted = false;
    if (size >= header_bytes) {
        decode_header(h.fields(), data);
        accepted = pi_context_valid(h, static_cast<long long>(size), &limbs);
    }
    if (accepted) {
        std::uint64_t N = 0;
        FZ_CHECK(plausible(h, size, &N), "the validator accepts a file that no save writes");
        FZ_CHECK(N == limbs, "the validator sizes the numbers differently");
    }

    char arg0[] = "pi";
    char arg1[] = "-r";  // a raw file: its digits can be counted
    char* argv[] = {arg0, arg1, nullptr};
    state run_state;
    // The plain C++ loops, whose every access the address sanitizer sees; it
    // cannot look into the assembly ones.
    run_state.path = cpu_path::portable;
    const fz::program_run run = fz::run_program(run_state, 2, argv, !accepted);
    const int status = run.status;
    const std::string& console = run.console;

    if (accepted) {
        FZ_CHECK(status == 0, "an accepted context did not run to its end");
        FZ_CHECK(run_state.limb_count == limbs, "the run sized the numbers differently from the validator");
        FZ_CHECK(!fz::exists(context_name), "the context file stays after a complete run");
        const long long digits = static_cast<long long>(std::floor(double(limbs - 1) * run_state.digits_per_limb)) + 1;
        for (unsigned f = 1; f <= 3; ++f) {
            bool found = false;
            const std::string text = fz::read_file(files[f - 1], &found);
            FZ_CHECK(found == (f == h.formula), "only the stored formula's file is written");
            if (found) FZ_CHECK(fz::raw_digits(text) == digits, "the decimals file lacks digits");
        }
    } else {
        FZ_CHECK(status == 255, "a refused context must end the run with status 255");
        for (const auto* x : {&run_state.atn_work, &run_state.pi_sum, &run_state.atn239_cache, &run_state.atn57_cache,
                              &run_state.series_power, &run_state.series_term})
            FZ_CHECK(!*x, "a refused context reached the allocation");
        FZ_CHECK(fz::occurrences(console, "Decimals count=") == 0, "a refused context reached the sizing");
        const std::string why = fz::last_line(console);
        FZ_CHECK(why.find("pi.$$$") != std::string::npos && why.find("-i") != std::string::npos,
                 "the refusal names the file and -i");
        bool found = false;
        const std::string kept = fz::read_file(context_name, &found);
        FZ_CHECK(found && kept.size() == size && (size == 0 || std::memcmp(kept.data(), data, size) == 0),
                 "a refused context file is left as it was");
    }
    return 0;
}

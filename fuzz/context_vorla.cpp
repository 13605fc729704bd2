// Fuzz target: vorla's context file (the 16-bit layout with VORLA_CFG16).
// The input is written as vorla.$$$ and a run of vorla goes on it. Either
// the file is refused (the damage message, exit status 255, nothing sized or
// allocated, the file untouched) or the run goes on from the stored state to
// its normal end, writing both decimals files whole; the sanitizers watch
// every access of the arithmetic on the way.
#include <cmath>
#include <cstring>

#include "fuzz/harness.hpp"
#include "kernel/config.hpp"
#include "vorla/run.hpp"

namespace {

#ifdef VORLA_CFG16
using cfg = cfg16;
#else
using cfg = cfg32;
#endif
using limb = cfg::limb;
using state = vorla_state<cfg>;

constexpr std::size_t header_bytes = cfg::limb_bits == 16 ? 20 : 28;

// What a file must be for the run to go on from it, stated from the layout
// alone: the length of its header and two numbers, a phase of 1 to 4, a lead
// within the number or just past it, a next divisor of at least 2, and in
// method 2 a divisor between 2 and that of method 1.
bool plausible(const vorla_header<cfg>& h, std::size_t size, std::uint64_t* limbs) {
    const double per_limb = std::log10(2.0) * cfg::limb_bits;
    const std::uint64_t N = std::uint64_t(std::floor(double(h.decimals_count) / per_limb + 2.5));
    *limbs = N;
    if (size != header_bytes + 2 * N * sizeof(limb)) return false;
    if (h.phase < 1 || h.phase > 4) return false;
    if (h.lead < 1 || h.lead > N + 1) return false;
    if (h.term_number < 2) return false;
    if (h.phase == 3 && (h.nested_divisor < 2 || h.nested_divisor > h.term_number)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::enter_private_dir(cfg::limb_bits == 16 ? "fuzz-vorla16" : "fuzz-vorla");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* const context_name = state::context.file;
    std::remove("E.1");
    std::remove("E.2");
    fz::write_file(context_name, data, size);

    vorla_header<cfg> h;
    FZ_CHECK(header_size(h.fields()) == header_bytes, "the header's size");
    std::uint64_t limbs = 0;
    bool accepted = false;
    if (size >= header_bytes) {
        decode_header(h.fields(), data);
        accepted = vorla_context_valid(h, static_cast<long long>(size), &limbs);
    }
    if (accepted) {
        std::uint64_t N = 0;
        FZ_CHECK(plausible(h, size, &N), "the validator accepts a file that no save writes");
        FZ_CHECK(N == limbs, "the validator sizes the numbers differently");
    }

    char arg0[] = "vorla";
    char arg1[] = "-r";  // raw files: their digits can be counted
    char* argv[] = {arg0, arg1, nullptr};
    state run_state;
    // The plain C++ loops, whose every access the address sanitizer sees; it
    // cannot look into the assembly ones.
    run_state.path = cpu_path::portable;
    const fz::program_run run = fz::run_program(run_state, 2, argv, !accepted);

    if (accepted) {
        FZ_CHECK(run.status == 0, "an accepted context did not run to its end");
        FZ_CHECK(run_state.limb_count == limbs, "the run sized the numbers differently from the validator");
        FZ_CHECK(!fz::exists(context_name), "the context file stays after a complete run");
        const long long digits = static_cast<long long>(std::floor(double(limbs - 1) * run_state.digits_per_limb)) + 1;
        bool found = false;
        const std::string e1 = fz::read_file("E.1", &found);
        FZ_CHECK(found == (h.phase <= 2), "E.1 is written exactly when the run resumes before method 2");
        if (found) FZ_CHECK(fz::raw_digits(e1) == digits, "E.1 lacks digits");
        const std::string e2 = fz::read_file("E.2", &found);
        FZ_CHECK(found && fz::raw_digits(e2) == digits, "E.2 lacks digits");
    } else {
        FZ_CHECK(run.status == 255, "a refused context must end the run with status 255");
        FZ_CHECK(!run_state.e_term && !run_state.e_sum, "a refused context reached the allocation");
        FZ_CHECK(fz::occurrences(run.console, "Decimals count=") == 0, "a refused context reached the sizing");
        const std::string why = fz::last_line(run.console);
        FZ_CHECK(why.find("vorla.$$$") != std::string::npos && why.find("-i") != std::string::npos,
                 "the refusal names the file and -i");
        bool found = false;
        const std::string kept = fz::read_file(context_name, &found);
        FZ_CHECK(found && kept.size() == size && (size == 0 || std::memcmp(kept.data(), data, size) == 0),
                 "a refused context file is left as it was");
    }
    return 0;
}

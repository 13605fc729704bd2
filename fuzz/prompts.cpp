// Fuzz target: the prompt reader. The input is what the user types.
//
// Read after read, read_prompt_number must give what the reference reader of
// the harness gives, consume at least one character or report the end of the
// input (so that pi's prompt loop always ends), and keep reporting the end
// once it has. Then usage_and_prompts of each program, on the same input,
// must store exactly the answers that could be read.
#include <string>

#include "console/cmdline.hpp"
#include "fuzz/harness.hpp"
#include "tests/program_tables.hpp"

namespace {

std::FILE* open_input(const std::uint8_t* data, std::size_t size) {
    static const char empty = 0;
    std::FILE* in = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r")
                             : fmemopen(const_cast<char*>(&empty), 1, "r");
    FZ_CHECK(in != nullptr, "fmemopen");
    if (size == 0) std::fgetc(in);  // at its end from the start
    return in;
}

void check_reads(const std::uint8_t* data, std::size_t size) {
    std::FILE* in = open_input(data, size);
    prompt_in = in;
    fz::reference_reader ref(data, size);
    long consumed = size == 0 ? 0 : std::ftell(in);
    // Every read takes a character or ends the input: size + 1 reads suffice.
    bool ended = false;
    for (std::size_t reads = 0; reads <= size + 1 && !ended; ++reads) {
        std::uint32_t got = 0xDEADBEEF, want = 0xDEADBEEF;
        const prompt_read read = read_prompt_number(got);
        const bool ref_ok = ref.read(want);
        ended = read == prompt_read::ended;
        FZ_CHECK((read == prompt_read::number) == ref_ok, "whether an answer is read");
        FZ_CHECK(got == want, "the answer (or the value kept when none is read)");
        FZ_CHECK(ended == ref.ended, "the end of the input");
        const long now = size == 0 ? 0 : std::ftell(in);
        FZ_CHECK(now > consumed || ended, "a read that neither consumes nor ends");
        consumed = now;
    }
    FZ_CHECK(ended, "the reads never reach the end of the input");
    std::uint32_t kept = 7;
    FZ_CHECK(read_prompt_number(kept) == prompt_read::ended && kept == 7, "reading past the end");
    prompt_in = stdin;
    std::fclose(in);
}

void check_usage_and_prompts(const std::uint8_t* data, std::size_t size, const program_info& prog) {
    const program_kind kind = prog.kind;
    std::FILE* in = open_input(data, size);
    prompt_in = in;
    settings s;
    s.decimals_count = 11;  // kept where no answer is read
    s.refresh_time = 22;
    s.formula = 33;
    bool ended = false;
    {
        fz::console_capture capture(false);
        char name[] = "prog";
        char* argv[] = {name, nullptr};
        ended = prompts(argv, s, prog);
    }
    prompt_in = stdin;
    std::fclose(in);

    fz::reference_reader ref(data, size);
    std::uint32_t v[3] = {11, 22, 33};
    bool have[3] = {false, false, false};
    for (int q = 0; q < (kind == program_kind::pi ? 3 : 2); ++q) have[q] = ref.read(v[q]);
    FZ_CHECK(s.decimals_count == (have[0] ? v[0] : 11u), "Decimal number");
    FZ_CHECK(s.refresh_time == (have[1] ? v[1] * 1000u : 22u), "Refresh time, in ticks");
    if (kind == program_kind::pi) FZ_CHECK(s.formula == (have[2] ? std::uint16_t(v[2]) : 33u), "Formula, its low 16 bits");
    FZ_CHECK(ended == ref.ended, "whether the prompts found the end of the input");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::enter_private_dir("fuzz-prompts");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_reads(data, size);
    check_usage_and_prompts(data, size, vorla32);
    check_usage_and_prompts(data, size, vorla16);
    check_usage_and_prompts(data, size, pi16);
    return 0;
}

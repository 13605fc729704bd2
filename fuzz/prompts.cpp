// Fuzz target: the prompt reader. The input is what the user types, from a
// stream that is no terminal.
//
// Read after read, read_prompt_number must give what the reference reader of
// the harness gives (the number, its sign and digits as shown, whether it is
// beyond a decimals count; for an answer that is not a number the line as
// shown), take the input a line at a time and no further, and keep
// reporting the end once it has. Then usage_and_prompts of each program, on
// the same input, must store exactly the answers that could be read, stop
// where the reference stops, and write exactly the texts it writes.
#include <string>

#include "console/cmdline.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/prompt_model.hpp"
#include "tests/program_tables.hpp"

namespace {

std::FILE* open_input(const std::uint8_t* data, std::size_t size) {
    static const char empty = 0;
    std::FILE* in = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r")
                             : fmemopen(const_cast<char*>(&empty), 1, "r");
    FZ_CHECK(in != nullptr, "fmemopen");
    if (size == 0) std::fgetc(in);  // at its end from the start
    fz::take_prompts_from(in);
    return in;
}

void check_reads(const std::uint8_t* data, std::size_t size) {
    std::FILE* in = open_input(data, size);
    fz::reference_reader ref(data, size);
    // Every read takes a byte or ends the input: size + 1 reads suffice.
    bool ended = false;
    for (std::size_t reads = 0; reads <= size + 1 && !ended; ++reads) {
        typed_number got;
        got.value = 0xDEADBEEF;
        char line[41] = "untouched";
        const prompt_read read = read_prompt_number(got, &line);
        const fz::reference_answer want = ref.read();
        ended = read == prompt_read::ended;
        FZ_CHECK(ended == ref.ended, "the end of the input");
        FZ_CHECK((read == prompt_read::number) == (want.kind == fz::reference_answer::number),
                 "whether an answer is a number");
        if (read == prompt_read::number) {
            FZ_CHECK(got.digits && got.value == want.got.value, "the answer");
            FZ_CHECK(got.beyond_count == want.got.beyond_count, "beyond a decimals count");
            FZ_CHECK(got.shown == want.got.shown, "the sign and digits as shown");
        } else {
            FZ_CHECK(got.value == 0xDEADBEEF, "no answer leaves the number as it was");
        }
        if (read == prompt_read::not_a_number) FZ_CHECK(line == want.line, "the line of an answer that is not a number");
        // A line at a time: what the next line holds stays in the stream.
        if (size > 0) FZ_CHECK(std::ftell(in) == long(ref.taken), "the bytes taken from the input");
    }
    FZ_CHECK(ended, "the reads never reach the end of the input");
    typed_number kept;
    kept.value = 7;
    FZ_CHECK(read_prompt_number(kept) == prompt_read::ended && kept.value == 7, "reading past the end");
    prompt_in = stdin;
    std::fclose(in);
}

void check_usage_and_prompts(const std::uint8_t* data, std::size_t size, const program_info& prog) {
    std::FILE* in = open_input(data, size);
    settings s;
    s.decimals_count = 11;  // kept where no answer is read
    s.refresh_time = 22;
    s.formula = 33;
    prompts_outcome got;
    std::string console;
    {
        fz::console_capture capture(true);
        char name[] = "prog";
        char* argv[] = {name, nullptr};
        got = ask(argv, s, prog);
        console = capture.text();
    }
    prompt_in = stdin;
    std::fclose(in);

    fz::reference_reader ref(data, size);
    settings defaults;
    const fz::prompts_round want =
        with_program(prog, defaults, [&](const command_line& cl) { return fz::ask_reference(ref, cl); });
    FZ_CHECK(s.decimals_count == (want.have[0] ? want.value[0] : 11u), "Decimal number");
    FZ_CHECK(s.refresh_time == (want.have[1] ? want.value[1] : 22u), "Refresh time, in ticks");
    if (prog.kind == program_kind::pi) FZ_CHECK(s.formula == (want.have[2] ? want.value[2] : 33u), "Formula, its low 16 bits");
    FZ_CHECK(got.refused == want.refused, "whether the answers were refused");
    FZ_CHECK(got.input_ended == want.input_ended, "whether the prompts found the end of the input");
    FZ_CHECK(got.count_read == want.count_read, "whether the count's question had its answer");
    const std::string usage = with_program(prog, defaults, [](const command_line& cl) { return fz::usage_text(cl, "prog"); });
    FZ_CHECK(console == usage + want.texts, "the usage text, the questions asked and the message");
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
    check_usage_and_prompts(data, size, pi32);
    return 0;
}

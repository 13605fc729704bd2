// Fuzz target: the command-line scanners of vorla (both configurations) and
// pi, with the prompts that a bad argument or -h brings.
//
// Input: one byte choosing the program (0 vorla, 1 vorla16, 2 pi, 3 pi32, modulo 4),
// one byte giving the number of arguments after the program name, then the
// program name and the arguments, each ended by a NUL byte; whatever follows
// is what the prompts read.
//
// The settings that the scanner leaves are compared with a model that reads
// the line the other way round: the leftmost writer of a setting wins, where
// writers are the options and the answers of the prompts that bad arguments
// (and pi's -h) bring, and vorla applies nothing left of its rightmost bad
// argument.
#include <cctype>
#include <string>
#include <vector>

#include "console/cmdline.hpp"
#include "fuzz/harness.hpp"
#include "tests/program_tables.hpp"

namespace {

struct answers {
    bool have[3] = {false, false, false};
    std::uint32_t value[3] = {0, 0, 0};
};

struct expectation {
    settings s;
    bool ok = true;
    bool context_deleted = false;
    std::size_t usages = 0, bad_start = 0, unrecognized = 0;
};

std::uint32_t narrowed_ticks(std::uint32_t seconds, unsigned t_bits) {
    std::int64_t secs = seconds;
    if (t_bits == 16) {
        secs = seconds & 0xFFFF;
        if (secs >= 0x8000) secs -= 0x10000;
    }
    return std::uint32_t(std::uint64_t(secs * 1000));
}

expectation model(const std::vector<std::string>& args, bool is_pi, unsigned t_bits, fz::reference_reader& in) {
    expectation e;
    const std::size_t argc = args.size();
    enum kind { option, bad, help, unknown };
    std::vector<kind> kinds(argc, option);
    std::vector<char> letter(argc, 0);
    for (std::size_t i = 1; i < argc; ++i) {
        const std::string& a = args[i];
        if (a.empty() || (a[0] != '/' && a[0] != '-')) {
            kinds[i] = bad;
            continue;
        }
        const char l = a.size() > 1 ? char(std::tolower(static_cast<unsigned char>(a[1]))) : '\0';
        letter[i] = l;
        const bool common = l == 'n' || l == 't' || l == 'r' || l == 'i' || l == 'c';
        if (is_pi)
            kinds[i] = common || l == 'f' || l == 's' ? option : l == 'h' ? help : unknown;
        else
            kinds[i] = common ? option : bad;
    }
    // Arguments taking effect, and the places where prompts are asked.
    std::size_t first_applied = 1;
    std::vector<std::size_t> prompt_at;  // in the order they are asked: right to left
    for (std::size_t i = argc; i-- > 1;) {
        if (kinds[i] == option) continue;
        prompt_at.push_back(i);
        if (!is_pi) {
            first_applied = i + 1;
            e.ok = false;
            break;
        }
    }
    std::vector<answers> asked(argc);
    for (std::size_t i : prompt_at) {
        answers& a = asked[i];
        for (int q = 0; q < (is_pi ? 3 : 2); ++q) a.have[q] = in.read(a.value[q]);
    }
    e.usages = prompt_at.size();

    // The leftmost writer wins; a prompt writes only what it could read.
    bool set_n = false, set_t = false, set_f = false, set_s = false;
    for (std::size_t i = 1; i < argc; ++i) {
        if (kinds[i] == bad) ++e.bad_start;
        if (kinds[i] == unknown) ++e.unrecognized;
        if (kinds[i] != option) {  // answers, where prompts were asked
            const answers& a = asked[i];
            if (a.have[0] && !set_n) set_n = true, e.s.decimals_count = a.value[0];
            if (a.have[1] && !set_t) set_t = true, e.s.refresh_time = a.value[1] * 1000u;
            if (is_pi && a.have[2] && !set_f) set_f = true, e.s.formula = std::uint16_t(a.value[2]);
            continue;
        }
        if (i < first_applied) continue;
        const std::string& a = args[i];
        const std::uint32_t v = fz::reference_value(a.size() >= 3 ? a.c_str() + 3 : "");
        switch (letter[i]) {
            case 'n':
                if (!set_n) set_n = true, e.s.decimals_count = v;
                break;
            case 't':
                if (!set_t) set_t = true, e.s.refresh_time = narrowed_ticks(v, t_bits);
                break;
            case 'f':
                if (!set_f) set_f = true, e.s.formula = std::uint16_t(v);
                break;
            case 's':
                if (!set_s) set_s = true, e.s.save_interval = std::int32_t(v * 1000u);
                break;
            case 'r':
                e.s.raw_output = true;
                break;
            case 'c':
                e.s.console_output = true;
                break;
            case 'i':
                e.context_deleted = true;
                break;
        }
    }
    if (!is_pi) e.bad_start = e.unrecognized = 0;  // vorla names no fault
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::enter_private_dir("fuzz-cmdline");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // 0 vorla, 1 vorla16, 2 pi, 3 pi32
    const unsigned which = data[0] % 4;
    const bool is_pi = which >= 2;
    const unsigned t_bits = which == 0 || which == 3 ? 32 : 16;
    const program_info prog{is_pi ? program_kind::pi : program_kind::vorla, t_bits};
    const char* const context_name = is_pi ? "pi.$$$" : "vorla.$$$";

    std::vector<std::string> args;
    std::size_t pos = 2;
    const std::size_t wanted = std::size_t(data[1]) + 1;
    while (args.size() < wanted && pos < size) {
        const void* nul = std::memchr(data + pos, 0, size - pos);
        const std::size_t end = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - data) : size;
        args.emplace_back(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = nul ? end + 1 : size;
    }
    if (args.empty()) return 0;
    // The name is printed in the usage text, where the counts below look.
    if (args[0].find("Syntax") != std::string::npos || args[0].find("parameter") != std::string::npos)
        args[0] = "prog";
    const std::uint8_t* prompt_text = data + pos;
    const std::size_t prompt_size = size - pos;

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    fz::write_file(context_name, data, 0);
    // fmemopen needs a buffer of at least one byte.
    static const char empty = 0;
    std::FILE* in = prompt_size > 0 ? fmemopen(const_cast<std::uint8_t*>(prompt_text), prompt_size, "r")
                                    : fmemopen(const_cast<char*>(&empty), 1, "r");
    FZ_CHECK(in != nullptr, "fmemopen");
    if (prompt_size == 0) std::fgetc(in);  // at its end from the start
    prompt_in = in;

    fz::reference_reader ref(prompt_text, prompt_size);
    const expectation want = model(args, is_pi, t_bits, ref);

    settings got;
    bool ok;
    std::string console;
    {
        fz::console_capture capture(true);
        ok = parse(int(args.size()), argv.data(), got, prog);
        console = capture.text();
    }
    prompt_in = stdin;
    std::fclose(in);

    FZ_CHECK(ok == want.ok, "bad argument verdict");
    FZ_CHECK(got.decimals_count == want.s.decimals_count, "decimals count");
    FZ_CHECK(got.refresh_time == want.s.refresh_time, "refresh time");
    FZ_CHECK(got.formula == want.s.formula, "formula");
    FZ_CHECK(got.save_interval == want.s.save_interval, "save interval");
    FZ_CHECK(got.raw_output == want.s.raw_output, "raw output");
    FZ_CHECK(got.console_output == want.s.console_output, "console output");
    FZ_CHECK(fz::exists(context_name) == !want.context_deleted, "-i deletes the context file");
    FZ_CHECK(fz::occurrences(console, "Syntax: ") == want.usages, "usage texts");
    FZ_CHECK(fz::occurrences(console, "parameter must start with / or -") == want.bad_start, "messages");
    FZ_CHECK(fz::occurrences(console, "unrecognized parameter") == want.unrecognized, "messages");
    std::remove(context_name);
    return 0;
}

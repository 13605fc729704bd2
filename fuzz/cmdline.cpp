// Fuzz target: the command-line scanners of vorla and pi (both
// configurations of each), with the prompts that a bad argument or -h brings.
//
// Input: one byte choosing the program (0 vorla, 1 vorla16, 2 pi, 3 pi32, modulo 4),
// one byte giving the number of arguments after the program name, then the
// program name and the arguments, each ended by a NUL byte; whatever follows
// is what the prompts read, from a stream that is no terminal.
//
// The scanner's verdict, settings, status, console texts and standard output
// are compared with a model that finds where the scan stops going right to
// left (--help or --version alone, a count, time or formula with anything
// but a sign and digits in it, a decimals count or a thread count out of
// range, prompts that refuse an answer, vorla's rightmost bad argument) and
// then reads the line the other way round: of what stands right of that
// point, the leftmost writer of a setting wins, where writers are the options
// and the answers of the prompts; an -i there names the context file for the
// run to delete.
// The scan itself deletes no file.
#include <cctype>
#include <string>
#include <vector>

#include "console/cmdline.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/prompt_model.hpp"
#include "tests/program_tables.hpp"

namespace {

struct expectation {
    settings s;
    bool go_on = true;
    int status = 255;  // where the scan does not go on
    bool input_ended = false;
    bool removal = false;  // the context file named for deletion
    std::string console;
    std::string standard_output;
};

std::uint32_t narrowed_ticks(std::uint32_t seconds, unsigned t_bits) {
    std::int64_t secs = seconds;
    if (t_bits == 16) {
        secs = seconds & 0xFFFF;
        if (secs >= 0x8000) secs -= 0x10000;
    }
    return std::uint32_t(std::uint64_t(secs * 1000));
}

// A thread count: nothing but digits, 1 to 1024 once the leading zeros go.
bool good_threads(const std::string& v, std::uint32_t& count) {
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::size_t first = v.find_first_not_of('0');
    if (first == std::string::npos || v.size() - first > 4) return false;
    count = std::uint32_t(std::stoul(v.substr(first)));
    return count <= 1024;
}

// Blanks before it, a sign, at least one digit, and nothing after them.
bool whole_number(const std::string& v) {
    std::size_t i = 0;
    while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    return i > digits && i == v.size();
}

const char* program_name(const program_info& p) {
    if (p.kind == program_kind::pi) return p.t_bits == 16 ? "pi" : "pi32";
    return p.t_bits == 16 ? "vorla16" : "vorla";
}

expectation model(const std::vector<std::string>& args, const program_info& prog, const command_line& cl,
                  fz::reference_reader& in) {
    expectation e;
    const bool is_pi = prog.kind == program_kind::pi;
    const std::size_t argc = args.size();
    if (argc == 2 && (args[1] == "--help" || args[1] == "--version")) {
        e.go_on = false;
        e.status = 0;
        e.standard_output = args[1] == "--help" ? fz::usage_text(cl, args[0])
                                                : std::string(program_name(prog)) + " " PROJECT_VERSION "\n";
        return e;
    }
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
        const bool common = l == 'n' || l == 't' || l == 's' || l == 'r' || l == 'i' || l == 'c' || l == 'j';
        if (is_pi)
            kinds[i] = common || l == 'f' ? option : l == 'h' ? help : unknown;
        else
            kinds[i] = common ? option : bad;
    }
    auto text_of = [&](std::size_t i) { return args[i].size() >= 3 ? args[i].substr(3) : std::string(); };
    auto value_of = [&](std::size_t i) { return fz::reference_option(text_of(i).c_str()); };

    // Right to left: the prompts in the order they are asked, and where the
    // scan stops (0: it does not).
    std::vector<fz::prompts_round> asked(argc);
    std::size_t stop = 0;
    for (std::size_t i = argc; i-- > 1;) {
        if (kinds[i] == option) {
            const std::string text = text_of(i);
            std::uint32_t threads = 0;
            if (letter[i] == 'j' && !good_threads(text, threads)) {
                const auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
                e.console += "Thread count \"" + fz::shown40(bytes, text.size()) + "\" is out of range (1 to 1024).\n";
                stop = i;
                break;
            }
            const char* what = letter[i] == 'n'   ? "Decimals count"
                               : letter[i] == 't' ? "Refresh time"
                               : letter[i] == 's' ? "Save interval"
                               : letter[i] == 'f' ? "Formula"
                                                  : nullptr;
            if (what && !text.empty() && !whole_number(text)) {
                const auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
                e.console += std::string(what) + " \"" + fz::shown40(bytes, text.size()) + "\" is not a number.\n";
                stop = i;
                break;
            }
            if (letter[i] != 'n') continue;
            const fz::reference_number n = value_of(i);
            if (!n.beyond_count) continue;
            e.console += "Decimals count " + n.shown + " is out of range (0 to 4294967295).\n";
            stop = i;
            break;
        }
        if (is_pi && kinds[i] == bad) e.console += "parameter must start with / or -\n";
        if (is_pi && kinds[i] == unknown) e.console += "unrecognized parameter\n";
        e.console += fz::usage_text(cl, args[0]);
        asked[i] = fz::ask_reference(in, cl);
        e.console += asked[i].texts;
        if (asked[i].input_ended) e.input_ended = true;
        if (asked[i].refused || !is_pi) {
            stop = i;
            break;
        }
    }
    e.go_on = stop == 0;

    // The leftmost writer wins; prompts write what they could read, options
    // count where they stand right of the stop.
    bool set_n = false, set_t = false, set_f = false, set_s = false, set_j = false;
    for (std::size_t i = 1; i < argc; ++i) {
        if (kinds[i] != option) {
            const fz::prompts_round& a = asked[i];
            if (a.have[0] && !set_n) set_n = true, e.s.decimals_count = a.value[0];
            if (a.have[1] && !set_t) set_t = true, e.s.refresh_time = a.value[1];
            if (is_pi && a.have[2] && !set_f) set_f = true, e.s.formula = std::uint16_t(a.value[2]);
            continue;
        }
        if (i <= stop) continue;
        const std::uint32_t v = value_of(i).value;
        switch (letter[i]) {
            case 'n':
                if (!set_n) set_n = true, e.s.decimals_count = v;
                break;
            case 't':
                if (!set_t) set_t = true, e.s.refresh_time = narrowed_ticks(v, prog.t_bits);
                break;
            case 'f':
                if (!set_f) set_f = true, e.s.formula = std::uint16_t(v);
                break;
            case 's':
                if (!set_s) set_s = true, e.s.save_interval = std::int32_t(v * 1000u);
                break;
            case 'j':
                if (!set_j) set_j = good_threads(text_of(i), e.s.threads);
                break;
            case 'r':
                e.s.raw_output = true;
                break;
            case 'c':
                e.s.console_output = true;
                break;
            case 'i':
                e.removal = true;
                break;
        }
    }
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
    fz::take_prompts_from(in);

    fz::reference_reader ref(prompt_text, prompt_size);
    settings defaults;
    const expectation want =
        with_program(prog, defaults, [&](const command_line& cl) { return model(args, prog, cl, ref); });

    settings got;
    scan_outcome out;
    std::string console, standard_output;
    {
        fz::console_capture capture(true);
        fz::stdout_capture capture_stdout;
        out = scan_line(int(args.size()), argv.data(), got, prog);
        console = capture.text();
        standard_output = capture_stdout.text();
    }
    prompt_in = stdin;
    std::fclose(in);

    FZ_CHECK(out.go_on == want.go_on, "whether the run goes on");
    if (!out.go_on) FZ_CHECK(out.status == want.status, "the exit status");
    FZ_CHECK(out.input_ended == want.input_ended, "whether the prompts found the end of the input");
    FZ_CHECK(got.decimals_count == want.s.decimals_count, "decimals count");
    FZ_CHECK(got.refresh_time == want.s.refresh_time, "refresh time");
    FZ_CHECK(got.formula == want.s.formula, "formula");
    FZ_CHECK(got.save_interval == want.s.save_interval, "save interval");
    FZ_CHECK(got.threads == want.s.threads, "thread count");
    FZ_CHECK(got.raw_output == want.s.raw_output, "raw output");
    FZ_CHECK(got.console_output == want.s.console_output, "console output");
    FZ_CHECK(fz::exists(context_name), "the scan deletes no file");
    FZ_CHECK(want.removal ? out.removal && std::strcmp(out.removal, context_name) == 0 : out.removal == nullptr,
             "-i names the context file for the run to delete");
    FZ_CHECK(console == want.console, "the messages, usage texts, questions");
    FZ_CHECK(standard_output == want.standard_output, "standard output: only --help and --version");
    std::remove(context_name);
    return 0;
}

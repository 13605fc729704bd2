// Command-line scanners, usage texts, prompts, run clock and the timing side
// of the refresh test, through each program's own option table, usage text
// and questions. Keys on a terminal are tested by test_keys.py.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/clock.hpp"
#include "console/cmdline.hpp"
#include "console/context_file.hpp"
#include "console/keys.hpp"
#include "console/output.hpp"
#include "console/refresh.hpp"
#include "console/threads.hpp"
#include "kernel/config.hpp"
#include "pi/run.hpp"
#include "tests/program_tables.hpp"
#include "vorla/run.hpp"

namespace {

// Seconds typed by the user become ticks in 32-bit arithmetic.
std::uint32_t ticks_of(std::int64_t seconds) { return std::uint32_t(seconds) * 1000u; }

const std::string dashes(64, '-');

const std::vector<std::string> vorla_usage_lines = {
    "\n\r   mandatory parameter:",
    " -n:x to compute x decimals",
    "   optionnal parameters:",
    " -t:x to display the percentage every x seconds (default=2s)",
    " -s:x to save the data every x seconds",
    " -j:x to use x threads (default: all CPUs)",
    " -r   to display a raw output",
    " -i   ignore saved data",
    " -c   output to console",
    dashes,
    "   If you press ESC while computing, all necessary data will be",
    "saved so that unless you restart the program with -i parameter,",
    "the computing will resume where it was interrupted.",
    "   This allows starting very long computings in several steps.",
    dashes,
};

const std::vector<std::string> pi_usage_lines = {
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
    dashes,
    "   If you press ESC while computing, all necessary data will be",
    "saved so that unless you restart the program with -i parameter,",
    "the computing will resume where it was interrupted.",
    "   This allows starting very long computings in several steps.",
    dashes,
};

// The usage text, as the console must show it.
std::string usage_text(const program_info& p, const std::string& name) {
    std::string text;
    const bool pi = p.kind == program_kind::pi;
    text += pi ? "\n\rSyntax: " : "Syntax: ";
    text += name + " [parameters]";
    for (const std::string& line : pi ? pi_usage_lines : vorla_usage_lines) text += line + "\n";
    return text;
}

// The usage text and the first `asked` questions (all by default).
std::string usage_and_prompts_text(const program_info& p, const std::string& name, int asked = 3) {
    std::string text = usage_text(p, name);
    const char* questions[] = {"Decimal number ? ", "Refresh time ? ", "Formula (1,2,3) ? "};
    const int count = p.kind == program_kind::pi ? 3 : 2;
    for (int q = 0; q < count && q < asked; ++q) text += questions[q];
    return text;
}

const std::string count_range = " is out of range (0 to 4294967295).";

std::string out_of_range(const std::string& shown) { return "Decimals count " + shown + count_range + "\n"; }

std::string not_a_number(const std::string& shown) { return "The answer \"" + shown + "\" is not a number.\n"; }

// The prompt reader keeps the rest of a line for its stream, known by the
// stream's address; a stream opened where a closed one was would inherit it.
// Reading an empty stream to its end leaves nothing behind.
void take_prompts_from(std::FILE* in) {
    std::FILE* empty = std::fopen("/dev/null", "r");
    ASSERT_NE(empty, nullptr);
    prompt_in = empty;
    typed_number ignored;
    while (read_prompt_number(ignored) != prompt_read::ended) {
    }
    prompt_in = in;
    std::fclose(empty);
}

// A stream that is a pipe, holding `text` and then its end.
std::FILE* pipe_holding(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    // a pipe holds 64 KiB, more than any text here
    const bool written = write(fds[1], text.data(), text.size()) == ssize_t(text.size());
    close(fds[1]);
    if (!written) {
        close(fds[0]);
        return nullptr;
    }
    return fdopen(fds[0], "r");
}

// What the code writes to standard output (file descriptor 1) meanwhile.
class stdout_capture {
public:
    stdout_capture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        if (file_) dup2(fileno(file_), STDOUT_FILENO);
    }
    ~stdout_capture() {
        restore();
        if (file_) std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string content;
        if (!file_) return "(no capture file)";
        std::rewind(file_);
        int c;
        while ((c = std::getc(file_)) != EOF) content += char(c);
        return content;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Console output captured in memory, prompt answers from a memory buffer.
class console_capture : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = open_memstream(&out_buf_, &out_len_);
        ASSERT_NE(out_, nullptr);
        console_out = out_;
        answers("");
    }
    void TearDown() override {
        console_out = stderr;
        prompt_in = stdin;
        if (in_) std::fclose(in_);
        in_ = nullptr;
        if (out_) std::fclose(out_);
        out_ = nullptr;
        std::free(out_buf_);
        out_buf_ = nullptr;
        out_len_ = 0;
    }
    // A clean capture for the next case of a table.
    void restart() {
        console_capture::TearDown();
        console_capture::SetUp();
    }
    void answers(const std::string& text) {
        if (in_) std::fclose(in_);
        answer_text_ = text;
        in_ = text.empty() ? std::fopen("/dev/null", "r")
                           : fmemopen(answer_text_.data(), answer_text_.size(), "r");
        ASSERT_NE(in_, nullptr);
        take_prompts_from(in_);
    }
    // The same through a pipe, as from `echo ... | vorla`.
    void piped_answers(const std::string& text) {
        if (in_) std::fclose(in_);
        in_ = pipe_holding(text);
        ASSERT_NE(in_, nullptr);
        take_prompts_from(in_);
    }
    std::string output() {
        std::fflush(out_);
        return std::string(out_buf_, out_len_);
    }
    bool scan(const std::vector<std::string>& args, settings& s, const program_info& p) {
        return scan_all(args, s, p).go_on;
    }
    scan_outcome scan_all(const std::vector<std::string>& args, settings& s, const program_info& p) {
        args_ = args;
        std::vector<char*> argv;
        for (std::string& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        return scan_line(int(args_.size()), argv.data(), s, p);
    }

private:
    char* out_buf_ = nullptr;
    std::size_t out_len_ = 0;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    std::string answer_text_;
    std::vector<std::string> args_;
};

using expected_settings = settings;

void expect_settings(const settings& s, const expected_settings& e, const std::string& what) {
    EXPECT_EQ(s.decimals_count, e.decimals_count) << what;
    EXPECT_EQ(s.refresh_time, e.refresh_time) << what;
    EXPECT_EQ(s.formula, e.formula) << what;
    EXPECT_EQ(s.save_interval, e.save_interval) << what;
    EXPECT_EQ(s.threads, e.threads) << what;
    EXPECT_EQ(s.console_output, e.console_output) << what;
    EXPECT_EQ(s.raw_output, e.raw_output) << what;
}

std::string describe(const program_info& p, const std::vector<std::string>& args) {
    std::string d = config_name(p);
    for (std::size_t i = 1; i < args.size(); ++i) d += " '" + args[i] + "'";
    return d;
}

// ---------------------------------------------------------------------------
// option_value

TEST(option_value, converts_like_the_option_scanner) {
    struct row {
        const char* text;
        std::uint32_t value;
    } rows[] = {
        {"", 0},
        {"0", 0},
        {"100", 100},
        {"00", 0},
        {"+5", 5},
        {"-5", 0xFFFFFFFBu},
        {"  7", 7},
        {"\t 42x", 42},
        {"12abc", 12},
        {"abc", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"4294967297", 1},
        {"99999999999", std::uint32_t(99999999999ull)},
        {"-4294967297", 0xFFFFFFFFu},
    };
    for (const row& r : rows) EXPECT_EQ(option_value(r.text), r.value) << "'" << r.text << "'";
}

// ---------------------------------------------------------------------------
// scan_number: the value modulo 2^32, whether it can be a decimals count, the
// sign and digits as typed, and where the scan ends.

TEST(scan_number, values_range_shown_text_and_end) {
    const std::string digits50 = "12345678901234567890123456789012345678901234567890";
    const std::string zeros45 = std::string(44, '0') + "1";
    const std::string minus46 = "-1234567890123456789012345678901234567890123456";
    const std::string padded_top = "0000000000000000000000004294967295";
    struct row {
        std::string text;
        std::uint32_t value;
        bool digits;
        bool beyond;
        std::string shown;
        int end;  // bytes scanned; -1 where no digits leave it open
    } rows[] = {
        {"0", 0, true, false, "0", 1},
        {"100", 100, true, false, "100", 3},
        {"+5", 5, true, false, "+5", 2},
        {"-0", 0, true, false, "-0", 2},
        {"-000000", 0, true, false, "-000000", 7},
        {"   7", 7, true, false, "7", 4},
        {"\t\n\v\f\r 42x", 42, true, false, "42", 8},
        {"12x", 12, true, false, "12", 2},
        {"12abc", 12, true, false, "12", 2},
        {"0x10", 0, true, false, "0", 1},
        {"5 6", 5, true, false, "5", 1},
        {"3+4", 3, true, false, "3", 1},
        {"4294967295", 4294967295u, true, false, "4294967295", 10},
        {padded_top, 4294967295u, true, false, padded_top.substr(0, 40), int(padded_top.size())},
        {zeros45, 1, true, false, zeros45.substr(0, 40), 45},
        {"4294967296", 0, true, true, "4294967296", 10},
        {"4294967297", 1, true, true, "4294967297", 10},
        {"99999999999999", 276447231u, true, true, "99999999999999", 14},
        {digits50, 3460238034u, true, true, digits50.substr(0, 40), 50},
        {"-1", 0xFFFFFFFFu, true, true, "-1", 2},
        {"-5", 0xFFFFFFFBu, true, true, "-5", 2},
        {"  -7z", 0xFFFFFFF9u, true, true, "-7", 4},
        {"-4294967295", 1, true, true, "-4294967295", 11},
        {"-4294967296", 0, true, true, "-4294967296", 11},
        {"-0000000001", 0xFFFFFFFFu, true, true, "-0000000001", 11},
        {minus46, 2367898944u, true, true, minus46.substr(0, 40), 47},
        {"", 0, false, false, "", -1},
        {"   ", 0, false, false, "", -1},
        {"-", 0, false, false, "", -1},
        {"+", 0, false, false, "", -1},
        {"+-5", 0, false, false, "", -1},
        {"- 5", 0, false, false, "", -1},
        {"abc", 0, false, false, "", -1},
        {"x12", 0, false, false, "", -1},
    };
    for (const row& r : rows) {
        const char* p = r.text.c_str();
        const typed_number t = scan_number(p);
        const std::string what = "'" + r.text + "'";
        EXPECT_EQ(t.value, r.value) << what;
        EXPECT_EQ(t.digits, r.digits) << what;
        EXPECT_EQ(t.beyond_count, r.beyond) << what;
        if (r.digits) {
            EXPECT_EQ(std::string(t.shown), r.shown) << what;
        }
        if (r.end >= 0) {
            EXPECT_EQ(p - r.text.c_str(), r.end) << what;
        }
        EXPECT_EQ(option_value(r.text.c_str()), r.value) << what;
    }
}

// ---------------------------------------------------------------------------
// parse_command_line with good arguments: settings only, and not a byte of
// output, since the scan runs before anything is written.

struct scan_case {
    const program_info* prog;
    std::vector<std::string> args;
    expected_settings want;
};

class scanner : public console_capture {};

TEST_F(scanner, good_command_lines) {
    const std::uint32_t t40000_16 = std::uint32_t(std::int32_t(std::int16_t(-25536)) * 1000);
    const scan_case cases[] = {
        // leftmost wins
        {&vorla32, {"vorla", "-n:100", "-n:200"}, {.decimals_count = 100}},
        {&vorla16, {"vorla", "-n:100", "-n:200"}, {.decimals_count = 100}},
        {&pi16, {"pi", "-n:100", "-n:200"}, {.decimals_count = 100}},
        {&pi16, {"pi", "-f:3", "-n:9", "-f:1"}, {.decimals_count = 9, .formula = 3}},
        {&vorla32, {"vorla", "-t:1", "-t:9"}, {.refresh_time = 1000}},
        // "/" and any case
        {&vorla32, {"vorla", "/N:100"}, {.decimals_count = 100}},
        {&pi16, {"pi", "/N:100", "/F:2"}, {.decimals_count = 100, .formula = 2}},
        {&vorla16, {"vorla", "-T:3"}, {.refresh_time = 3000}},
        // the third character is skipped whatever it is
        {&vorla32, {"vorla", "-N500"}, {.decimals_count = 0}},
        {&vorla32, {"vorla", "/N=500"}, {.decimals_count = 500}},
        {&pi16, {"pi", "-nx500"}, {.decimals_count = 500}},
        {&vorla32, {"vorla", "-N5000"}, {.decimals_count = 0}},
        {&vorla32, {"vorla", "-N5123"}, {.decimals_count = 123}},
        // empty values, signs and blanks before the digits
        {&vorla32, {"vorla", "-n"}, {.decimals_count = 0}},
        {&vorla32, {"vorla", "-n:"}, {.decimals_count = 0}},
        {&pi16, {"pi", "-n"}, {.decimals_count = 0}},
        {&pi16, {"pi", "-f:", "-t:", "-s:"}, {}},
        {&vorla32, {"vorla", "-n:+5"}, {.decimals_count = 5}},
        {&vorla32, {"vorla", "-n:  7"}, {.decimals_count = 7}},
        {&pi16, {"pi", "-n:  7"}, {.decimals_count = 7}},
        // -0 is 0: the prompts ask later
        {&vorla32, {"vorla", "-n:-0"}, {.decimals_count = 0}},
        {&pi16, {"pi", "-n:-000"}, {.decimals_count = 0}},
        // the top of the range, also behind leading zeros
        {&pi16, {"pi", "-n:4294967295"}, {.decimals_count = 4294967295u}},
        {&vorla32, {"vorla", "-n:4294967295"}, {.decimals_count = 4294967295u}},
        {&vorla16, {"vorla", "-n:000000000000000000000004294967295"}, {.decimals_count = 4294967295u}},
        {&pi32, {"pi32", "-n:4294967295"}, {.decimals_count = 4294967295u}},
        {&vorla16, {"vorla", "-n:70000"}, {.decimals_count = 70000}},
        // flags; letters behind the option letter are ignored
        {&vorla32, {"vorla", "-cat"}, {.console_output = true}},
        {&pi16, {"pi", "-cat"}, {.console_output = true}},
        {&vorla32, {"vorla", "/C"}, {.console_output = true}},
        {&vorla32, {"vorla", "-r"}, {.raw_output = true}},
        {&vorla16, {"vorla", "-Raw"}, {.raw_output = true}},
        {&pi16, {"pi", "-r"}, {.raw_output = true}},
        // -f keeps its low 16 bits
        {&pi16, {"pi", "-f:65537"}, {.formula = 1}},
        {&pi16, {"pi", "-f:-1"}, {.formula = 0xFFFF}},
        {&pi16, {"pi", "-f:2"}, {.formula = 2}},
        // -t in seconds, narrowed to the configuration's width, then x1000
        {&vorla32, {"vorla", "-t:0"}, {.refresh_time = 0}},
        {&vorla32, {"vorla", "-t:5"}, {.refresh_time = 5000}},
        {&vorla16, {"vorla", "-t:5"}, {.refresh_time = 5000}},
        {&pi16, {"pi", "-t:5"}, {.refresh_time = 5000}},
        {&vorla32, {"vorla", "-t:-1"}, {.refresh_time = 0xFFFFFC18u}},
        {&vorla16, {"vorla", "-t:-1"}, {.refresh_time = 0xFFFFFC18u}},
        {&vorla32, {"vorla", "-t:40000"}, {.refresh_time = 40000000u}},
        {&vorla16, {"vorla", "-t:40000"}, {.refresh_time = t40000_16}},
        {&pi16, {"pi", "-t:40000"}, {.refresh_time = t40000_16}},
        {&pi32, {"pi32", "-t:40000"}, {.refresh_time = 40000000u}},
        {&pi32, {"pi32", "-t:-1", "-f:65538"}, {.refresh_time = 0xFFFFFC18u, .formula = 2}},
        {&vorla16, {"vorla", "-t:32767"}, {.refresh_time = 32767000u}},
        {&vorla16, {"vorla", "-t:32768"}, {.refresh_time = std::uint32_t(-32768000)}},
        {&vorla16, {"vorla", "-t:65541"}, {.refresh_time = 5000}},
        {&vorla32, {"vorla", "-t:65541"}, {.refresh_time = 65541000u}},
        {&vorla32, {"vorla", "-t:4294968"}, {.refresh_time = ticks_of(4294968)}},
        // -s keeps its 32 bits before it is scaled, in vorla too
        {&vorla32, {"vorla", "-s:5"}, {.save_interval = 5000}},
        {&vorla16, {"vorla", "-S:40000", "-s:9"}, {.save_interval = 40000000}},
        {&vorla16, {"vorla", "-s:-2"}, {.save_interval = -2000}},
        {&pi16, {"pi", "-s:70000"}, {.save_interval = 70000000}},
        {&pi16, {"pi", "-s:40000"}, {.save_interval = 40000000}},
        {&pi16, {"pi", "-s:-2"}, {.save_interval = -2000}},
        {&pi16, {"pi", "-s:4294967"}, {.save_interval = std::int32_t(ticks_of(4294967))}},
        // -j: digits alone, 1 to 1024, leading zeros allowed
        {&vorla32, {"vorla", "-j:4"}, {.threads = 4}},
        {&vorla16, {"vorla16", "/J=2"}, {.threads = 2}},
        {&pi16, {"pi", "-jx1"}, {.threads = 1}},
        {&pi32, {"pi32", "-J:1024"}, {.threads = 1024}},
        {&vorla32, {"vorla", "-j:0004"}, {.threads = 4}},
        {&pi16, {"pi", "-j:" + std::string(60, '0') + "16"}, {.threads = 16}},
        {&vorla16, {"vorla16", "-j:2", "-n:9", "-j:8"}, {.decimals_count = 9, .threads = 2}},
        {&pi32, {"pi32", "-j:1024", "-j:1"}, {.threads = 1024}},
        // everything at once
        {&vorla32,
         {"vorla", "-n:1000", "-t:3", "-r", "-c"},
         {.decimals_count = 1000, .refresh_time = 3000, .console_output = true, .raw_output = true}},
        {&pi16,
         {"pi", "/c", "-S:10", "-N:5000", "-F:3", "-T:1", "/R"},
         {.decimals_count = 5000,
          .refresh_time = 1000,
          .formula = 3,
          .save_interval = 10000,
          .console_output = true,
          .raw_output = true}},
        {&vorla32, {"vorla"}, {}},
        {&pi16, {"pi"}, {}},
    };
    for (const scan_case& c : cases) {
        settings s;
        const std::string what = describe(*c.prog, c.args);
        EXPECT_TRUE(scan(c.args, s, *c.prog)) << what;
        expect_settings(s, c.want, what);
        EXPECT_EQ(output(), "") << what;
    }
}

// ---------------------------------------------------------------------------
// Bad arguments

struct bad_case {
    const program_info* prog;
    std::vector<std::string> args;
    std::string answers;
    bool result;
    std::string messages;  // what precedes each usage text, in order
    int usage_count;
    expected_settings want;
};

TEST_F(scanner, bad_arguments) {
    const std::string not_option = "parameter must start with / or -\n";
    const std::string unknown = "unrecognized parameter\n";
    const bad_case cases[] = {
        // vorla: usage and its two prompts, answers read and the run ends
        {&vorla32, {"vorla", "100"}, "5 6\n", false, "", 1, {}},
        {&vorla16, {"vorla", "100"}, "5 6\n", false, "", 1, {}},
        {&vorla32, {"vorla", "-h"}, "5 6\n", false, "", 1, {}},
        {&vorla32, {"vorla", "-"}, "", false, "", 1, {}},
        {&vorla32, {"vorla", "/"}, "", false, "", 1, {}},
        {&vorla16, {"vorla", "-f:2"}, "", false, "", 1, {}},
        {&vorla32, {"vorla", "-q:5"}, "", false, "", 1, {}},
        {&vorla32, {"vorla", ""}, "", false, "", 1, {}},
        // pi names the fault, asks, and the scan goes on
        {&pi16, {"pi", "extra"}, "7 3 1\n", true, not_option, 1, {7, 3000, 1}},
        {&pi16, {"pi", "-x"}, "7 3 1\n", true, unknown, 1, {7, 3000, 1}},
        {&pi16, {"pi", "-"}, "7 3 1\n", true, unknown, 1, {7, 3000, 1}},
        {&pi16, {"pi", "/"}, "7 3 1\n", true, unknown, 1, {7, 3000, 1}},
        {&pi16, {"pi", "-h"}, "7 3 1\n", true, "", 1, {7, 3000, 1}},
        {&pi16, {"pi", "/H"}, "7 3 1\n", true, "", 1, {7, 3000, 1}},
        // options further left are applied after the answers
        {&pi16, {"pi", "-n:100", "-f:2", "extra"}, "7 3 1\n", true, not_option, 1, {100, 3000, 2}},
        // and options further right are overwritten by them
        {&pi16, {"pi", "extra", "-n:100", "-t:9"}, "7 3 1\n", true, not_option, 1, {7, 3000, 1}},
        // two faults: two rounds of prompts, the left one answered last
        {&pi16, {"pi", "-q", "bad"}, "1 2 3 4 5 6\n", true, not_option + unknown, 2, {4, 5000, 6}},
        // end of input at the prompts keeps what the right part of the line set
        {&pi16, {"pi", "-h", "-n:100", "-f:1"}, "", true, "", 1, {100, 0, 1}},
    };
    for (const bad_case& c : cases) {
        restart();
        answers(c.answers);
        settings s;
        const std::string what = describe(*c.prog, c.args);
        EXPECT_EQ(scan(c.args, s, *c.prog), c.result) << what;
        if (c.result) expect_settings(s, c.want, what);

        const std::string usage = usage_and_prompts_text(*c.prog, c.args[0]);
        std::string want;
        if (c.usage_count == 2) {
            // messages hold one line per fault, right to left
            const std::size_t cut = c.messages.find('\n') + 1;
            want = c.messages.substr(0, cut) + usage + c.messages.substr(cut) + usage;
        } else {
            want = c.messages + usage;
        }
        EXPECT_EQ(output(), want) << what;
    }
}

// The scan of vorla stops at the bad argument: what stands left of it is not
// applied (the program ends anyway), and only one usage text is written.
TEST_F(scanner, vorla_stops_at_first_bad_argument_from_the_right) {
    settings s;
    answers("5 6\n");
    EXPECT_FALSE(scan({"vorla", "-n:100", "x", "y"}, s, vorla32));
    EXPECT_EQ(output(), usage_and_prompts_text(vorla32, "vorla"));
}

// ---------------------------------------------------------------------------
// -i deletes the context file, under the name the program reads and writes

class context_dir : public console_capture {
protected:
    void SetUp() override {
        console_capture::SetUp();
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/console_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        console_capture::TearDown();
    }
    static void touch(const char* name) { std::ofstream(name) << "x"; }
    static bool exists(const char* name) { return std::filesystem::exists(name); }

    // The scan of args refuses with message alone, status 255, no prompt
    // asked and the context file kept, -i or not; and so does the whole run.
    void expect_refused_touching_nothing(const program_info& prog, const std::vector<std::string>& args,
                                         const std::string& message);

private:
    std::filesystem::path old_, dir_;
};

const char* context_of(const program_info& p) { return p.kind == program_kind::pi ? "pi.$$$" : "vorla.$$$"; }

// A whole run of a program on the arguments, its console captured; its status.
int run_args(const program_info& p, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_whole(p, int(args.size()), argv.data());
}

void context_dir::expect_refused_touching_nothing(const program_info& prog, const std::vector<std::string>& args,
                                                  const std::string& message) {
    restart();
    answers("5 6 7\n");
    const std::string what = describe(prog, args);
    touch(context_of(prog));
    settings s;
    const scan_outcome out = scan_all(args, s, prog);
    EXPECT_FALSE(out.go_on) << what;
    EXPECT_EQ(out.status, 255) << what;
    EXPECT_FALSE(out.input_ended) << what;
    EXPECT_EQ(output(), message) << what;
    EXPECT_TRUE(exists(context_of(prog))) << what;
    typed_number t;
    EXPECT_EQ(read_prompt_number(t), prompt_read::number) << what;  // the answers all still there
    EXPECT_EQ(t.value, 5u) << what;

    restart();
    answers("5 6 7\n");
    EXPECT_EQ(run_args(prog, args), 255) << what;
    EXPECT_EQ(output(), message) << what;
    EXPECT_TRUE(exists(context_of(prog))) << what;
}

// The scan names the file that -i is to delete and deletes nothing itself;
// the run deletes it once it has its values, without reading it (a damaged
// file would be refused).
TEST_F(context_dir, i_deletes_the_context_file_of_its_program) {
    struct row {
        const program_info* prog;
        std::vector<std::string> args;
        const char* deleted;
        const char* kept;
    } rows[] = {
        {&vorla32, {"vorla", "-i", "-n:20", "-r"}, "vorla.$$$", "pi.$$$"},
        {&vorla16, {"vorla16", "-n:20", "/I", "-t:1"}, "vorla.$$$", "pi.$$$"},
        {&pi16, {"pi", "-ignore", "-n:20", "-f:1"}, "pi.$$$", "vorla.$$$"},
        {&pi32, {"pi32", "-n:20", "-I", "-f:2"}, "pi.$$$", "vorla.$$$"},
    };
    for (const row& r : rows) {
        restart();
        const std::string what = describe(*r.prog, r.args);
        std::ofstream(r.deleted) << "damaged";
        touch(r.kept);
        settings s;
        const scan_outcome out = scan_all(r.args, s, *r.prog);
        EXPECT_TRUE(out.go_on) << what;
        ASSERT_NE(out.removal, nullptr) << what;
        EXPECT_STREQ(out.removal, r.deleted) << what;
        EXPECT_TRUE(exists(r.deleted)) << what;
        EXPECT_EQ(output(), "") << what;

        EXPECT_EQ(run_args(*r.prog, r.args), 0) << what << output();
        EXPECT_FALSE(exists(r.deleted)) << what;
        EXPECT_TRUE(exists(r.kept)) << what;
    }
}

TEST_F(context_dir, i_without_context_file_says_nothing) {
    for (const program_info* p : {&vorla32, &pi16}) {
        settings s;
        EXPECT_TRUE(scan({"x", "-i", "-n:3"}, s, *p));
        EXPECT_EQ(s.decimals_count, 3u);
    }
    EXPECT_EQ(output(), "");
}

// Without -i the scan names no file.
TEST_F(context_dir, no_removal_without_i) {
    for (const program_info* p : {&vorla32, &vorla16, &pi16, &pi32}) {
        settings s;
        EXPECT_EQ(scan_all({"x", "-n:3", "-r", "-c"}, s, *p).removal, nullptr) << config_name(*p);
    }
}

// Without -i the context file stays.
TEST_F(context_dir, context_file_stays_without_i) {
    touch("vorla.$$$");
    touch("pi.$$$");
    settings s;
    EXPECT_TRUE(scan({"vorla", "-n:5", "-r"}, s, vorla32));
    EXPECT_TRUE(scan({"pi", "-n:5", "-f:1"}, s, pi16));
    EXPECT_TRUE(exists("vorla.$$$"));
    EXPECT_TRUE(exists("pi.$$$"));
}

// A decimals count out of range on the command line ends the run before any
// file is touched, with the count as typed.
TEST_F(context_dir, count_out_of_range_is_refused_and_deletes_nothing) {
    const std::string digits50 = "12345678901234567890123456789012345678901234567890";
    const struct row {
        const program_info* prog;
        std::vector<std::string> args;
        std::string shown;
    } rows[] = {
        {&vorla32, {"vorla", "-n:-1", "-i"}, "-1"},
        {&vorla16, {"vorla16", "-i", "-n:4294967296"}, "4294967296"},
        {&pi16, {"pi", "-n:99999999999999", "-I", "-f:1"}, "99999999999999"},
        {&pi32, {"pi32", "/i", "-N:-5"}, "-5"},
        {&pi16, {"pi", "-i", "-n:-4294967296"}, "-4294967296"},
        // a good count further left does not save it: the scan stops first
        {&vorla32, {"vorla", "-n:5", "-i", "-n:-7"}, "-7"},
        {&pi32, {"pi32", "-n:5", "-i", "-n:4294967297"}, "4294967297"},
        // blanks before the number and text after it are not shown; long
        // counts are cut at 40 characters
        {&vorla16, {"vorla16", "-i", "-n:  -42"}, "-42"},
        {&pi32, {"pi32", "-i", "-n:-" + digits50}, "-" + digits50.substr(0, 39)},
        {&vorla32, {"vorla", "-i", "/N=" + digits50}, digits50.substr(0, 40)},
    };
    for (const row& r : rows) expect_refused_touching_nothing(*r.prog, r.args, out_of_range(r.shown));
}

// A thread count is digits alone, 1 to 1024: anything else ends the run
// before any file is touched, with the value as typed (cut at 40, bytes
// outside printable ASCII as '?'), wherever it stands on the line.
TEST_F(context_dir, thread_count_out_of_range_is_refused_and_deletes_nothing) {
    const std::string nines(50, '9');
    const auto refused = [](const std::string& shown) {
        return "Thread count \"" + shown + "\" is out of range (1 to 1024).\n";
    };
    const struct row {
        const program_info* prog;
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {&vorla32, {"vorla", "-j:0", "-i", "-n:100"}, refused("0")},
        {&vorla16, {"vorla16", "-i", "-j:1025"}, refused("1025")},
        {&pi16, {"pi", "-n:100", "-f:1", "-i", "-j:-3"}, refused("-3")},
        {&pi32, {"pi32", "-i", "-n:100", "-f:1", "-j:+3"}, refused("+3")},
        {&vorla32, {"vorla", "-i", "-j: 3"}, refused(" 3")},
        {&vorla16, {"vorla16", "-i", "-j:3 "}, refused("3 ")},
        {&pi16, {"pi", "-i", "/J=3x"}, refused("3x")},
        {&pi32, {"pi32", "-i", "-jxabc"}, refused("abc")},
        {&vorla32, {"vorla", "-i", "-j:0000"}, refused("0000")},
        {&vorla16, {"vorla16", "-i", "-j:00001025"}, refused("00001025")},
        // 2^64 + 4 and 2^32 + 4 do not wrap to 4
        {&pi16, {"pi", "-i", "-j:18446744073709551620"}, refused("18446744073709551620")},
        {&pi32, {"pi32", "-i", "-j:4294967300"}, refused("4294967300")},
        {&vorla32, {"vorla", "-i", "-j:99999999999999999999"}, refused("99999999999999999999")},
        {&vorla16, {"vorla16", "-i", "-j:" + nines}, refused(nines.substr(0, 40))},
        // no value at all
        {&pi16, {"pi", "-i", "-j"}, refused("")},
        {&pi32, {"pi32", "-i", "-j:"}, refused("")},
        {&vorla32, {"vorla", "-i", "-j4"}, refused("")},
        // bytes a terminal would act on are not written
        {&vorla16, {"vorla16", "-i", "-j:\x1b[2J\x7f"}, refused("?[2J?")},
        // a good count on either side does not save it
        {&pi16, {"pi", "-j:4", "-i", "-j:0"}, refused("0")},
        {&vorla32, {"vorla", "-j:0", "-i", "-j:4"}, refused("0")},
        // the scan stops at whichever refusal stands rightmost
        {&pi32, {"pi32", "-n:-1", "-i", "-j:0"}, refused("0")},
        {&vorla16, {"vorla16", "-j:0", "-i", "-n:-1"}, out_of_range("-1")},
    };
    for (const row& r : rows) expect_refused_touching_nothing(*r.prog, r.args, r.message);
}

// A count, a time or a formula with anything but blanks, a sign and digits
// in it is a typing mistake: the run ends before any file is touched, with
// the value as typed, wherever it stands on the line.
TEST_F(context_dir, value_not_a_number_is_refused_and_deletes_nothing) {
    auto refused = [](const char* what, const std::string& shown) {
        return std::string(what) + " \"" + shown + "\" is not a number.\n";
    };
    const std::string nines(50, '9');
    const struct row {
        const program_info* prog;
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {&vorla32, {"vorla", "-i", "-n:1e6"}, refused("Decimals count", "1e6")},
        {&vorla16, {"vorla16", "-n:1,000,000", "-i"}, refused("Decimals count", "1,000,000")},
        {&pi16, {"pi", "-i", "-f:1", "-n:1000.5"}, refused("Decimals count", "1000.5")},
        {&pi32, {"pi32", "-i", "/N=12x"}, refused("Decimals count", "12x")},
        {&vorla32, {"vorla", "-i", "-n:1000 "}, refused("Decimals count", "1000 ")},
        {&vorla16, {"vorla16", "-i", "-n:+-5"}, refused("Decimals count", "+-5")},
        {&pi16, {"pi", "-i", "-n:-"}, refused("Decimals count", "-")},
        {&vorla32, {"vorla", "-i", "-n:abc"}, refused("Decimals count", "abc")},
        {&pi32, {"pi32", "-i", "-n:" + nines + "x"}, refused("Decimals count", nines.substr(0, 40))},
        {&vorla32, {"vorla", "-n:100", "-i", "-t:2s"}, refused("Refresh time", "2s")},
        {&pi16, {"pi", "-i", "-T:1.5", "-n:100", "-f:1"}, refused("Refresh time", "1.5")},
        {&vorla16, {"vorla16", "-i", "-s:10m"}, refused("Save interval", "10m")},
        {&pi32, {"pi32", "-i", "-s: "}, refused("Save interval", " ")},
        {&pi16, {"pi", "-n:100", "-i", "-f:2x"}, refused("Formula", "2x")},
        {&pi32, {"pi32", "-i", "-F:\x1b[2J"}, refused("Formula", "?[2J")},
        // a good value on either side does not save it
        {&vorla32, {"vorla", "-n:100", "-i", "-n:1e3"}, refused("Decimals count", "1e3")},
        {&pi16, {"pi", "-t:x", "-i", "-t:2"}, refused("Refresh time", "x")},
        // the scan stops at whichever refusal stands rightmost
        {&vorla16, {"vorla16", "-j:0", "-i", "-n:5x"}, refused("Decimals count", "5x")},
        {&pi32, {"pi32", "-n:5x", "-i", "-n:-1"}, out_of_range("-1")},
    };
    for (const row& r : rows) expect_refused_touching_nothing(*r.prog, r.args, r.message);
}

// Prompts brought by a bad argument or -h that refuse an answer end the run
// as well, and -i then deletes nothing; where the answers are taken the run
// goes on and -i deletes.
TEST_F(context_dir, refused_prompts_of_the_command_line_delete_nothing) {
    const std::string not_option = "parameter must start with / or -\n";
    const std::string unknown = "unrecognized parameter\n";
    const struct row {
        const program_info* prog;
        std::vector<std::string> args;
        std::string answers;
        bool go_on;
        bool deleted;
        std::string before;  // what precedes the usage text
        int asked;
        std::string after;  // what follows the questions
        std::uint32_t count;
    } rows[] = {
        {&pi16, {"pi", "-i", "-h"}, "abc\n", false, false, "", 1, not_a_number("abc"), 0},
        {&pi32, {"pi32", "-q", "-i"}, "5 x\n", false, false, unknown, 1, not_a_number("5 x"), 0},
        {&pi16, {"pi", "-n:-1", "extra", "-i"}, "7 3 1\n", false, false, not_option, 3, out_of_range("-1"), 7},
        {&pi32, {"pi32", "-i", "extra"}, "-9 3 1\n", false, false, not_option, 1, out_of_range("-9"), 0},
        {&vorla32, {"vorla", "x", "-i"}, "abc\n", false, false, "", 1, not_a_number("abc"), 0},
        {&vorla16, {"vorla16", "x", "-i"}, "-3 1\n", false, false, "", 1, out_of_range("-3"), 0},
        // vorla stops at its bad argument and never sees the count left of it
        {&vorla16, {"vorla16", "-i", "-n:-1", "x"}, "5 6\n", false, false, "", 2, "", 5},
        // answers taken: the scan goes on and -i deletes
        {&pi16, {"pi", "-h", "-i"}, "5 6 1\n", true, true, "", 3, "", 5},
        {&pi32, {"pi32", "-i", "extra"}, "5 6 1\n", true, true, not_option, 3, "", 5},
    };
    for (const row& r : rows) {
        restart();
        answers(r.answers);
        const std::string what = describe(*r.prog, r.args) + " answers '" + r.answers + "'";
        touch(context_of(*r.prog));
        settings s;
        const scan_outcome out = scan_all(r.args, s, *r.prog);
        EXPECT_EQ(out.go_on, r.go_on) << what;
        if (!out.go_on) {
            EXPECT_EQ(out.status, 255) << what;
        } else {
            EXPECT_STREQ(out.removal, context_of(*r.prog)) << what;
        }
        EXPECT_EQ(s.decimals_count, r.count) << what;
        EXPECT_EQ(output(), r.before + usage_and_prompts_text(*r.prog, r.args[0], r.asked) + r.after) << what;
        EXPECT_TRUE(exists(context_of(*r.prog))) << what;

        restart();
        answers(r.answers);
        EXPECT_EQ(run_args(*r.prog, r.args), r.go_on ? 0 : 255) << what;
        EXPECT_EQ(exists(context_of(*r.prog)), !r.deleted) << what;
    }
}

// A run with -i refused at its own prompts (no count on the command line):
// a count out of range, an answer that is not a number, an input that ends
// before the count. No file is touched.
TEST_F(context_dir, a_run_refused_at_its_prompts_keeps_the_context_file) {
    const struct row {
        std::string answers;
        std::string message;  // the last line
    } rows[] = {
        {"-5 1 1\n", out_of_range("-5")},
        {"99999999999999\n", out_of_range("99999999999999")},
        {"abc\n", not_a_number("abc")},
        {"5 x\n", not_a_number("5 x")},
    };
    for (const program_info* p : {&vorla32, &vorla16, &pi16, &pi32}) {
        for (const row& r : rows) {
            restart();
            answers(r.answers);
            const std::string what = std::string(config_name(*p)) + " -i, answering '" + r.answers + "'";
            std::ofstream(context_of(*p)) << "kept";
            EXPECT_EQ(run_args(*p, {"prog", "-i"}), 255) << what;
            const std::string text = output();
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), r.message.size())), r.message) << what;
            EXPECT_TRUE(exists(context_of(*p))) << what;
        }
        restart();
        answers("");
        std::ofstream(context_of(*p)) << "kept";
        EXPECT_EQ(run_args(*p, {"prog", "-i"}), 255) << config_name(*p);
        EXPECT_TRUE(exists(context_of(*p))) << config_name(*p) << " -i, no answers";
    }
}

// --help and --version alone answer on standard output and end the run with
// status 0; they ask nothing and touch no file.
TEST_F(context_dir, help_and_version_alone_go_to_standard_output) {
    const struct row {
        const program_info* prog;
        const char* name;     // argv[0]
        const char* version;  // the build's own name
    } rows[] = {
        {&vorla32, "vorla", "vorla"},  {&vorla16, "vorla16", "vorla16"}, {&pi16, "pi", "pi"},
        {&pi32, "pi32", "pi32"},       {&vorla16, "./build/x", "vorla16"}, {&pi32, "/usr/bin/pi", "pi32"},
    };
    for (const row& r : rows) {
        for (const std::string option : {"--help", "--version"}) {
            restart();
            answers("5 6 7\n");
            const std::string what = std::string(r.name) + " " + option;
            touch(context_of(*r.prog));
            settings s;
            scan_outcome out;
            std::string standard_output;
            {
                stdout_capture capture;
                out = scan_all({r.name, option}, s, *r.prog);
                standard_output = capture.text();
            }
            EXPECT_FALSE(out.go_on) << what;
            EXPECT_EQ(out.status, 0) << what;
            EXPECT_FALSE(out.input_ended) << what;
            const std::string want = option == "--help" ? usage_text(*r.prog, r.name)
                                                        : std::string(r.version) + " " + PROJECT_VERSION + "\n";
            EXPECT_EQ(standard_output, want) << what;
            EXPECT_EQ(output(), "") << what;
            EXPECT_TRUE(exists(context_of(*r.prog))) << what;
            expect_settings(s, {}, what);
            typed_number t;
            EXPECT_EQ(read_prompt_number(t), prompt_read::number) << what;
            EXPECT_EQ(t.value, 5u) << what;
        }
    }
}

// Not alone, or spelled otherwise, they are bad arguments like any other.
TEST_F(scanner, help_and_version_among_other_arguments_are_bad_arguments) {
    const std::string unknown = "unrecognized parameter\n";
    const struct row {
        const program_info* prog;
        std::vector<std::string> args;
        bool go_on;
        int rounds;  // of prompts, each after pi's message
    } rows[] = {
        {&vorla32, {"vorla", "--help", "-n:5"}, false, 1},
        {&vorla16, {"vorla16", "-n:5", "--version"}, false, 1},
        {&vorla32, {"vorla", "--HELP"}, false, 1},
        {&vorla32, {"vorla", "--help=1"}, false, 1},
        {&pi16, {"pi", "--help", "-n:5"}, true, 1},
        {&pi32, {"pi32", "--version", "--version"}, true, 2},
        {&pi16, {"pi", "-version"}, true, 1},
    };
    for (const row& r : rows) {
        restart();
        answers("5 6 1 5 6 1\n");
        const std::string what = describe(*r.prog, r.args);
        settings s;
        scan_outcome out;
        std::string standard_output;
        {
            stdout_capture capture;
            out = scan_all(r.args, s, *r.prog);
            standard_output = capture.text();
        }
        EXPECT_EQ(out.go_on, r.go_on) << what;
        if (!out.go_on) {
            EXPECT_EQ(out.status, 255) << what;
        }
        EXPECT_EQ(standard_output, "") << what;
        std::string want;
        for (int round = 0; round < r.rounds; ++round)
            want += (r.prog->kind == program_kind::pi ? unknown : "") + usage_and_prompts_text(*r.prog, r.args[0]);
        EXPECT_EQ(output(), want) << what;
    }
}

// ---------------------------------------------------------------------------
// The CPUs a run may use

// The CPUs of this process's affinity mask, in a set far larger than any
// machine here.
std::vector<int> affinity_cpus() {
    constexpr int most = 1 << 16;
    cpu_set_t* set = CPU_ALLOC(most);
    const std::size_t size = CPU_ALLOC_SIZE(most);
    std::vector<int> cpus;
    if (set && sched_getaffinity(0, size, set) == 0)
        for (int cpu = 0; cpu < most; ++cpu)
            if (CPU_ISSET_S(cpu, size, set)) cpus.push_back(cpu);
    if (set) CPU_FREE(set);
    return cpus;
}

TEST(cpus_available, counts_the_affinity_mask) {
    const std::vector<int> cpus = affinity_cpus();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(cpus_available(), unsigned(cpus.size()));
}

// As taskset narrows it: in a child, so that this process keeps its CPUs.
// The highest CPUs are taken, so that CPU 0 is not what is counted.
TEST(cpus_available, follows_a_narrowed_mask) {
    const std::vector<int> cpus = affinity_cpus();
    ASSERT_FALSE(cpus.empty());
    for (std::size_t k : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
        if (k > cpus.size()) break;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = cpus.size() - k; i < cpus.size(); ++i) CPU_SET(cpus[i], &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(200);
            _exit(int(cpus_available()));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << k;
        EXPECT_EQ(WEXITSTATUS(status), int(k)) << k << " CPUs";
    }
    EXPECT_EQ(cpus_available(), unsigned(cpus.size()));
}

// ---------------------------------------------------------------------------
// Usage texts and prompts

class usage : public console_capture {};

TEST_F(usage, texts_byte_for_byte) {
    const struct row {
        const program_info* prog;
        const char* name;
    } rows[] = {
        {&vorla32, "vorla"}, {&vorla16, "./build/vorla16"}, {&pi16, "pi"},
        {&pi16, "/usr/local/bin/pi"}, {&vorla32, "odd%sname%n"}, {&pi16, "odd%sname%n"},
    };
    for (const row& r : rows) {
        restart();
        std::string name = r.name;
        char* argv[] = {name.data(), nullptr};
        settings s;
        prompts(argv, s, *r.prog);
        EXPECT_EQ(output(), usage_and_prompts_text(*r.prog, r.name)) << r.name;
    }
}

// How a round of prompts ends.
struct prompt_end {
    bool refused = false;
    bool input_ended = false;
    bool count_read = true;
    int asked = 3;        // questions written
    std::string message;  // after the last of them
};

const prompt_end answered{};
const prompt_end ended_early{.input_ended = true, .count_read = false, .message = ""};
const prompt_end ended_after_count{.input_ended = true, .message = ""};
prompt_end refused_at(int question, const std::string& message) {
    return {.refused = true, .count_read = question > 1, .asked = question, .message = message};
}

struct prompt_case {
    const program_info* prog;
    std::string answers;
    expected_settings want;
    prompt_end end;
};

// From a stream that is no terminal (a memory buffer, a pipe): a line whose
// words are all numbers answers the questions in turn; a line with any other
// word, or a decimals count out of range, ends the prompts.
TEST_F(usage, prompts_from_a_file_or_a_pipe) {
    // the settings each case starts from
    const expected_settings before{.decimals_count = 55, .refresh_time = 4000, .formula = 3};
    const std::uint32_t minus2s = std::uint32_t(-2000);
    const std::string x50(50, 'x');
    const std::string digits47 = "-1234567890123456789012345678901234567890123456";
    const std::string long_line = "5 " + std::string(4998, 'x');  // 5000 bytes, a number in front
    const std::string blanks4095(4095, ' ');
    const prompt_case cases[] = {
        // several numbers on one line answer several prompts
        {&pi16, "1000 3 2\n", {1000, 3000, 2}, answered},
        {&pi32, "1000 3 2\n", {1000, 3000, 2}, answered},
        {&vorla32, "1000 3\n", {1000, 3000, 3}, answered},
        {&vorla16, "1000 3 2\n", {1000, 3000, 3}, answered},
        {&pi16, "1000\n3\n2\n", {1000, 3000, 2}, answered},
        // line ends and blank lines are skipped
        {&pi16, "\n\n   100\n\n\t 7   \n 1", {100, 7000, 1}, answered},
        {&vorla32, "\r\n\v\f 9\r\n 8", {9, 8000, 3}, answered},
        // an answer that is not a number ends the prompts, its line shown
        // whole without its line feed; what was answered before it is kept
        {&pi16, "abc 100 2\n", before, refused_at(1, not_a_number("abc 100 2"))},
        {&pi16, "100 abc 2\n", before, refused_at(1, not_a_number("100 abc 2"))},
        {&pi32, "100 2 abc\n", before, refused_at(1, not_a_number("100 2 abc"))},
        {&pi32, "100\n2 abc\n", {100, 4000, 3}, refused_at(2, not_a_number("2 abc"))},
        {&vorla32, "-x 9\n", before, refused_at(1, not_a_number("-x 9"))},
        {&vorla16, "5\nabc def\n7\n", {5, 4000, 3}, refused_at(2, not_a_number("abc def"))},
        {&vorla32, "+ 5\n", before, refused_at(1, not_a_number("+ 5"))},
        {&vorla32, "- \n1\n", before, refused_at(1, not_a_number("- "))},
        {&vorla16, "abc", before, refused_at(1, not_a_number("abc"))},
        // digits with anything after them are no number: none of the line answers
        {&pi16, "12abc 7 1\n", before, refused_at(1, not_a_number("12abc 7 1"))},
        {&vorla16, "1e6\n", before, refused_at(1, not_a_number("1e6"))},
        {&vorla32, "1,000,000\n", before, refused_at(1, not_a_number("1,000,000"))},
        {&pi32, "1000.5 2 1\n", before, refused_at(1, not_a_number("1000.5 2 1"))},
        {&pi16, "12-5 7\n", before, refused_at(1, not_a_number("12-5 7"))},
        {&pi16, "3+4+2\n", before, refused_at(1, not_a_number("3+4+2"))},
        // the line as shown: cut at 40, bytes outside printable ASCII as '?'
        {&vorla32, x50 + "\n", before, refused_at(1, not_a_number(std::string(40, 'x')))},
        {&pi16, "1 " + x50 + "\n", before, refused_at(1, not_a_number("1 " + std::string(38, 'x')))},
        {&vorla32, "\x01\x1f\x7f\x80\xff abc\tz\r\n", before, refused_at(1, not_a_number("????? abc?z?"))},
        {&vorla16, std::string("ab\0cd\n", 6), before, refused_at(1, not_a_number("ab?cd"))},
        {&pi32, std::string("7 \0\n", 4), before, refused_at(1, not_a_number("7 ?"))},
        {&pi16, "\x1b[A\n", before, refused_at(1, not_a_number("?[A"))},
        // a line over 4096 bytes is not a number, whatever it starts with
        {&vorla32, long_line + "\n", before, refused_at(1, not_a_number(long_line.substr(0, 40)))},
        {&pi16, "1\n" + long_line, {1, 4000, 3}, refused_at(2, not_a_number(long_line.substr(0, 40)))},
        {&vorla16, blanks4095 + " 7\n", before, refused_at(1, not_a_number(std::string(40, ' ')))},
        // 4096 bytes are still a line
        {&vorla16, blanks4095 + "7\n8\n", {7, 8000, 3}, answered},
        {&vorla32, blanks4095 + "7", {7, 4000, 3}, ended_after_count},
        // end of input keeps every setting
        {&pi16, "", before, ended_early},
        {&vorla32, "", before, ended_early},
        {&pi16, "   \n\n", before, ended_early},
        {&pi16, "9\n", {9, 4000, 3}, ended_after_count},
        {&pi32, "9 8\n", {9, 8000, 3}, ended_after_count},
        {&vorla16, "9 8", {9, 8000, 3}, answered},
        {&vorla32, "0\n", {0, 4000, 3}, ended_after_count},
        // numbers at the full width of their setting
        {&pi16, "70000 1 1\n", {70000, 1000, 1}, answered},
        {&vorla16, "70000 1\n", {70000, 1000, 3}, answered},
        {&pi16, "4294967295 1 1\n", {4294967295u, 1000, 1}, answered},
        {&vorla32, "0004294967295 1\n", {4294967295u, 1000, 3}, answered},
        {&pi16, "1 1 65537\n", {1, 1000, 1}, answered},
        // a count out of range ends the prompts, shown as typed (cut at 40)
        {&vorla32, "4294967297 1\n", before, refused_at(1, out_of_range("4294967297"))},
        {&vorla16, "99999999999999 1\n", before, refused_at(1, out_of_range("99999999999999"))},
        {&pi16, "-5 -2 -1\n", before, refused_at(1, out_of_range("-5"))},
        {&vorla32, "-5 -2\n", before, refused_at(1, out_of_range("-5"))},
        {&pi32, "  -1\n", before, refused_at(1, out_of_range("-1"))},
        {&pi32, "  -1x\n", before, refused_at(1, not_a_number("  -1x"))},
        {&vorla32, digits47 + "\n", before, refused_at(1, out_of_range(digits47.substr(0, 40)))},
        // signs: -0 is a count, the other answers wrap
        {&pi16, "+8 +2 +1\n", {8, 2000, 1}, answered},
        {&vorla16, "-0 -2\n", {0, minus2s, 3}, answered},
        {&pi16, "1 -2 -1\n", {1, minus2s, 0xFFFF}, answered},
        {&pi32, "1 -4294967297 -65537\n", {1, std::uint32_t(-1000), 0xFFFF}, answered},
        // the refresh answer is not narrowed to 16 bits
        {&pi16, "1 40000 1\n", {1, 40000000u, 1}, answered},
        {&vorla16, "1 40000\n", {1, 40000000u, 3}, answered},
        {&vorla32, "1 40000\n", {1, 40000000u, 3}, answered},
        {&vorla16, "1 4294968\n", {1, ticks_of(4294968), 3}, answered},
        // 0 is a valid answer: the driver later takes it as "not given"
        {&pi16, "0 0 0\n", {0, 0, 0}, answered},
    };
    for (const bool through_pipe : {false, true}) {
        for (const prompt_case& c : cases) {
            restart();
            if (through_pipe)
                piped_answers(c.answers);
            else
                answers(c.answers);
            settings s;
            s.decimals_count = before.decimals_count;
            s.refresh_time = before.refresh_time;
            s.formula = before.formula;
            std::string name = "prog";
            char* argv[] = {name.data(), nullptr};
            const prompts_outcome out = ask(argv, s, *c.prog);
            const std::string what = std::string(config_name(*c.prog)) + (through_pipe ? " piped" : " read") +
                                     " answers '" + c.answers.substr(0, 60) + "'";
            expect_settings(s, c.want, what);
            EXPECT_EQ(out.refused, c.end.refused) << what;
            EXPECT_EQ(out.input_ended, c.end.input_ended) << what;
            EXPECT_EQ(out.count_read, c.end.count_read) << what;
            EXPECT_EQ(output(), usage_and_prompts_text(*c.prog, "prog", c.end.asked) + c.end.message) << what;
        }
    }
}

// An input that never ends a line (vorla </dev/zero) ends the prompts at
// once: its first 4097 bytes are not a number.
TEST_F(usage, an_endless_line_is_not_a_number) {
    std::FILE* zero = std::fopen("/dev/zero", "r");
    ASSERT_NE(zero, nullptr);
    take_prompts_from(zero);
    settings s;
    std::string name = "vorla";
    char* argv[] = {name.data(), nullptr};
    const prompts_outcome out = ask(argv, s, vorla32);
    EXPECT_TRUE(out.refused);
    EXPECT_FALSE(out.count_read);
    EXPECT_EQ(output(), usage_and_prompts_text(vorla32, "vorla", 1) + not_a_number(std::string(40, '?')));
    prompt_in = stdin;
    std::fclose(zero);
}

// The reads one by one: what follows a number stays for the next read, an
// answer that is not a number drops the rest of its line, and the input is
// taken a line at a time.
TEST_F(usage, reads_take_a_line_at_a_time) {
    struct step {
        prompt_read kind;
        std::uint32_t value;  // a number
        std::string shown;    // a number's sign and digits, or the line of one that is not
    };
    const step end{prompt_read::ended, 0, ""};
    const struct row {
        std::string input;
        std::vector<step> steps;
    } rows[] = {
        {"10 20\n30\n", {{prompt_read::number, 10, "10"}, {prompt_read::number, 20, "20"}, {prompt_read::number, 30, "30"}, end}},
        {"1 abc 2\n3\n", {{prompt_read::not_a_number, 0, "1 abc 2"}, {prompt_read::number, 3, "3"}, end}},
        {"12x 5\n6", {{prompt_read::not_a_number, 0, "12x 5"}, {prompt_read::number, 6, "6"}, end}},
        {"4\n5 6x\n7", {{prompt_read::number, 4, "4"}, {prompt_read::not_a_number, 0, "5 6x"}, {prompt_read::number, 7, "7"}, end}},
        {"+\n-\n7", {{prompt_read::not_a_number, 0, "+"}, {prompt_read::not_a_number, 0, "-"}, {prompt_read::number, 7, "7"}, end}},
        {"-0 +5 -3\n", {{prompt_read::number, 0, "-0"}, {prompt_read::number, 5, "+5"}, {prompt_read::number, 0xFFFFFFFDu, "-3"}, end}},
        {"x\n\n\n", {{prompt_read::not_a_number, 0, "x"}, end}},
        {"\r\n\t\v\f 9\r\n", {{prompt_read::number, 9, "9"}, end}},
        {"", {end}},
    };
    for (const row& r : rows) {
        restart();
        answers(r.input);
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            const step& want = r.steps[i];
            const std::string what = "'" + r.input + "' read " + std::to_string(i);
            typed_number t;
            t.value = 0xDEADBEEF;
            char line[41] = "";
            ASSERT_EQ(read_prompt_number(t, &line), want.kind) << what;
            if (want.kind == prompt_read::number) {
                EXPECT_EQ(t.value, want.value) << what;
                EXPECT_EQ(std::string(t.shown), want.shown) << what;
            } else {
                EXPECT_EQ(t.value, 0xDEADBEEF) << what;  // no answer, the number as it was
            }
            if (want.kind == prompt_read::not_a_number) {
                EXPECT_EQ(std::string(line), want.shown) << what;
            }
        }
        // and it stays ended
        typed_number t;
        EXPECT_EQ(read_prompt_number(t), prompt_read::ended) << r.input;
    }
    // the second line is not read while the first has answers left
    restart();
    answers("10 20\n30\n");
    typed_number t;
    ASSERT_EQ(read_prompt_number(t), prompt_read::number);
    EXPECT_EQ(std::ftell(prompt_in), 6);
}

// What the prompts leave unread stays for the next reader.
TEST_F(usage, unread_answers_stay_in_the_input) {
    answers("10 20 30 40\n");
    settings s;
    std::string name = "vorla";
    char* argv[] = {name.data(), nullptr};
    EXPECT_FALSE(prompts(argv, s, vorla32));
    EXPECT_EQ(s.decimals_count, 10u);
    EXPECT_EQ(s.refresh_time, 20000u);
    typed_number v;
    EXPECT_EQ(read_prompt_number(v), prompt_read::number);
    EXPECT_EQ(v.value, 30u);
    EXPECT_EQ(read_prompt_number(v), prompt_read::number);
    EXPECT_EQ(v.value, 40u);
    v.value = 77;
    EXPECT_EQ(read_prompt_number(v), prompt_read::ended);
    EXPECT_EQ(v.value, 77u);
    // and it stays ended
    EXPECT_EQ(read_prompt_number(v), prompt_read::ended);
    EXPECT_EQ(v.value, 77u);
}

// The answers come through a real pipe, as from `echo ... | pi`.
TEST_F(usage, prompts_through_a_pipe) {
    std::FILE* in = pipe_holding("1000 3 2\n");
    ASSERT_NE(in, nullptr);
    take_prompts_from(in);
    settings s;
    std::string name = "pi";
    char* argv[] = {name.data(), nullptr};
    EXPECT_FALSE(prompts(argv, s, pi16));
    EXPECT_EQ(s.decimals_count, 1000u);
    EXPECT_EQ(s.refresh_time, 3000u);
    EXPECT_EQ(s.formula, 2u);
    typed_number v;
    v.value = 5;
    EXPECT_EQ(read_prompt_number(v), prompt_read::ended);
    EXPECT_EQ(v.value, 5u);
    prompt_in = stdin;
    std::fclose(in);
}

// A pseudo-terminal in its normal (line) mode, its lines typed ahead.
class terminal_input {
public:
    explicit terminal_input(const std::string& typed) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        in_ = fdopen(slave, "r");
        if (write(master_, typed.data(), typed.size()) != ssize_t(typed.size())) {
            std::fclose(in_);
            in_ = nullptr;
        }
    }
    ~terminal_input() {
        if (in_) std::fclose(in_);
        if (master_ >= 0) close(master_);
    }
    terminal_input(const terminal_input&) = delete;
    terminal_input& operator=(const terminal_input&) = delete;
    std::FILE* stream() const { return in_; }

private:
    int master_ = -1;
    std::FILE* in_ = nullptr;
};

// At a terminal a question whose line holds a word that is not a number is
// asked again, none of that line answering; a count out of range still ends
// the prompts.
TEST_F(usage, at_a_terminal_a_question_is_asked_again) {
    const char* const eof = "\x04";  // Ctrl-D at the start of a line
    const struct row {
        const program_info* prog;
        std::string typed;
        expected_settings want;
        std::vector<int> questions;  // as written, 0 the count
        prompts_outcome end;
        std::string message;
    } rows[] = {
        {&vorla32, "abc\n5\n3\n", {5, 3000, 0}, {0, 0, 1}, {.count_read = true}, ""},
        {&vorla16, "abc 7\n9\n2\n", {9, 2000, 0}, {0, 0, 1}, {.count_read = true}, ""},
        {&pi16, "1\nx\n\n2 y\n3\n1\n", {1, 3000, 1}, {0, 1, 1, 1, 2}, {.count_read = true}, ""},
        {&pi32, "+\n-\n12x\n4\n1\n2\n", {4, 1000, 2}, {0, 0, 0, 0, 1, 2}, {.count_read = true}, ""},
        // a line is taken whole: one word that is no number, and none of it answers
        {&vorla32, "1,000,000\n1000 2\n", {1000, 2000, 0}, {0, 0, 1}, {.count_read = true}, ""},
        {&vorla16, "1e6\n7 2s\n7\n2\n", {7, 2000, 0}, {0, 0, 0, 1}, {.count_read = true}, ""},
        {&pi16, "9\n3 1x\n3 1\n", {9, 3000, 1}, {0, 1, 1, 2}, {.count_read = true}, ""},
        {&vorla32, "x\n-5\n", {0, 0, 0}, {0, 0}, {.refused = true}, out_of_range("-5")},
        {&vorla32, std::string("abc\n") + eof, {0, 0, 0}, {0, 0, 1}, {.input_ended = true}, ""},
    };
    for (const row& r : rows) {
        restart();
        // an end after the lines, so that a reader that wants more ends
        // instead of waiting
        terminal_input term(r.typed + eof);
        ASSERT_NE(term.stream(), nullptr) << "no pseudo-terminal";
        take_prompts_from(term.stream());
        settings s;
        std::string name = "prog";
        char* argv[] = {name.data(), nullptr};
        const prompts_outcome out = ask(argv, s, *r.prog);
        prompt_in = stdin;
        const std::string what = std::string(config_name(*r.prog)) + " typed '" + r.typed + "'";
        const char* questions[] = {"Decimal number ? ", "Refresh time ? ", "Formula (1,2,3) ? "};
        std::string want = usage_text(*r.prog, "prog");
        for (int q : r.questions) want += questions[q];
        EXPECT_EQ(output(), want + r.message) << what;
        expect_settings(s, r.want, what);
        EXPECT_EQ(out.refused, r.end.refused) << what;
        EXPECT_EQ(out.input_ended, r.end.input_ended) << what;
        EXPECT_EQ(out.count_read, r.end.count_read) << what;
    }
}

// ---------------------------------------------------------------------------
// Output paths

class output_paths : public console_capture {};

TEST_F(output_paths, status_write_formats_without_line_end_and_line_write_adds_one) {
    status_write("\r%5.2f%%  Terms:%u", 12.345, 7u);
    line_write("heading");
    status_write("%s", "");
    line_write("");
    status_write("100%%");
    EXPECT_EQ(output(), "\r12.35%  Terms:7heading\n\n100%");
}

// The texts must be out at once, not held in a buffer: read the file back
// through a second descriptor without closing or flushing the first.
TEST(output_paths_file, texts_appear_at_once) {
    char path[] = "/tmp/console_out_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::FILE* f = fdopen(fd, "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(setvbuf(f, nullptr, _IOFBF, 1 << 16), 0);
    console_out = f;
    auto on_disk = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    status_write("\r%5.2f%%", 50.0);
    EXPECT_EQ(on_disk(), "\r50.00%");
    line_write("done");
    EXPECT_EQ(on_disk(), "\r50.00%done\n");
    console_out = stderr;
    std::fclose(f);
    std::remove(path);
}

// By default the console texts go to standard error and nothing to standard
// output, which carries only the decimals. The check runs in a fresh process
// (the death-test child re-executes the program), where no test has pointed
// console_out anywhere yet.
std::string whole_file(std::FILE* f) {
    std::rewind(f);
    std::string text;
    int c;
    while ((c = std::getc(f)) != EOF) text += char(c);
    return text;
}

TEST(output_paths_file, console_texts_go_to_standard_error) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::FILE* out = std::tmpfile();
            std::FILE* err = std::tmpfile();
            if (!out || !err) std::_Exit(3);
            std::fflush(nullptr);
            dup2(fileno(out), STDOUT_FILENO);
            dup2(fileno(err), STDERR_FILENO);
            line_write("a line");
            status_write("\r%d%%", 50);
            std::fflush(nullptr);
            const bool right = whole_file(out).empty() && whole_file(err) == "a line\n\r50%";
            std::_Exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What standard error holds once a process that wrote `texts` there by
// status_write has exited: a file, or through a pseudo-terminal (whose "\n"
// comes out as "\r\n").
std::string standard_error_after_exit(const std::vector<std::string>& texts, bool terminal) {
    int master = -1, err = -1;
    std::FILE* file = nullptr;
    if (terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
        err = open(ptsname(master), O_RDWR | O_NOCTTY);
    } else {
        file = std::tmpfile();
        err = file ? fileno(file) : -1;
    }
    if (err < 0) return "no standard error";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(err, STDERR_FILENO);
        for (const std::string& t : texts) status_write("%s", t.c_str());
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string got;
    char buf[256];
    if (terminal) {
        close(err);
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
        close(master);
    } else {
        got = whole_file(file);
        std::fclose(file);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "the child failed";
}

// The last line is ended at exit wherever standard error goes; "\n\r" leaves
// a fresh line on a screen only.
TEST(output_paths_file, last_line_ended_at_exit) {
    struct row {
        std::vector<std::string> texts;
        bool terminal;
        std::string want;
    };
    const row rows[] = {
        {{"\r50.00%"}, false, "\r50.00%\n"},
        {{"done\n"}, false, "done\n"},
        {{"\nDecimals count=5\n\r"}, false, "\nDecimals count=5\n\r\n"},
        {{"half a line", "\n"}, false, "half a line\n"},
        {{}, false, ""},
        {{"done\n"}, true, "done\r\n"},
        {{"\nDecimals count=5\n\r"}, true, "\r\nDecimals count=5\r\n\r"},
        {{"Saving..."}, true, "Saving...\r\n"},
    };
    for (const row& r : rows) EXPECT_EQ(standard_error_after_exit(r.texts, r.terminal), r.want) << r.want;
}

// ---------------------------------------------------------------------------
// Run clock

TEST(run_clock, wall_clock_milliseconds_that_never_step_back) {
    auto mono_ms = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    std::uint32_t last = run_clock_ms();
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t now = run_clock_ms();
        ASSERT_GE(now, last);
        last = now;
    }
    // A sleep uses no processor time; the run clock still counts it, at the
    // rate of the system's monotonic clock read around it.
    const std::int64_t m0 = mono_ms();
    const std::uint32_t c0 = run_clock_ms();
    const std::int64_t m1 = mono_ms();
    timespec nap{0, 60 * 1000 * 1000};
    nanosleep(&nap, nullptr);
    const std::int64_t m2 = mono_ms();
    const std::uint32_t c1 = run_clock_ms();
    const std::int64_t m3 = mono_ms();
    const std::int64_t ran = std::int64_t(c1 - c0);
    EXPECT_GE(ran, m2 - m1 - 1);
    EXPECT_LE(ran, m3 - m0 + 1);
    EXPECT_GE(ran, 59);
}

TEST(run_clock, differences_wrap_in_the_tick_type) {
    EXPECT_EQ(tick_diff<std::uint32_t>(3u, 0xFFFFFFFEu), 5u);
    EXPECT_EQ(tick_diff<std::int32_t>(INT32_MIN, INT32_MAX), 1);
    EXPECT_EQ(tick_diff<std::int32_t>(-5, 10), -15);
    EXPECT_EQ(tick_diff<std::uint32_t>(10u, 15u), 0xFFFFFFFBu);
}

// ---------------------------------------------------------------------------
// The timing side of the refresh test (no terminal here, so no key is ever
// waiting).

template <class T>
void refresh_timing_cases() {
    const T now = run_clock<T>();
    {
        // just displayed, an hour to wait: at most a look at the keys
        T last = now;
        const refresh_result got = refresh_test(last, T(3600000));
        EXPECT_TRUE(got == refresh_result::none || got == refresh_result::poll);
        EXPECT_EQ(last, now);
    }
    {
        T last = T(now - T(10000));  // 10 s ago, refresh every 2 s
        T interval = 0;
        EXPECT_EQ(refresh_test(last, T(2000), &interval), refresh_result::due);
        // a fresh reading: not before `now`, not after a later one
        const std::uint32_t moved = std::uint32_t(last) - std::uint32_t(now);
        EXPECT_LE(moved, std::uint32_t(run_clock<T>()) - std::uint32_t(now));
        // and the ticks since the line before
        EXPECT_EQ(std::uint32_t(interval), 10000u + moved);
    }
    {
        // a negative refresh time: the interval is what was measured
        T last = run_clock<T>();
        timespec nap{0, 30 * 1000 * 1000};
        nanosleep(&nap, nullptr);
        T interval = 0;
        EXPECT_EQ(refresh_test(last, T(-1), &interval), refresh_result::due);
        EXPECT_GE(std::int64_t(interval), 30);
        EXPECT_LT(std::int64_t(interval), 30000);
    }
    {
        // a negative refresh time makes every pass a refresh point
        T last = now + T(100000);
        EXPECT_EQ(refresh_test(last, T(-1)), refresh_result::due);
        last = run_clock<T>();
        EXPECT_EQ(refresh_test(last, T(-1000)), refresh_result::due);
        EXPECT_EQ(refresh_test(last, T(-1000)), refresh_result::due);
    }
}

TEST(refresh_test_timing, signed_ticks) { refresh_timing_cases<std::int32_t>(); }
TEST(refresh_test_timing, unsigned_ticks) { refresh_timing_cases<std::uint32_t>(); }

// Keys and the save timer get a look every poll_interval of run clock, one
// clock for the whole run, wrapping with it.
TEST(refresh_test_timing, a_look_every_poll_interval) {
    ASSERT_EQ(poll_interval, 100u);
    const std::uint32_t t0 = run_clock_ms() + 1000;
    const struct row {
        std::uint32_t at;
        bool due;
    } rows[] = {
        {t0, true},           {t0 + 1, false}, {t0 + 99, false}, {t0 + 100, true}, {t0 + 150, false},
        {t0 + 200, true},     {t0 + 200, false}, {0xFFFFFFF0u, true}, {0x50, false}, {0x54, true},
    };
    for (const row& r : rows) EXPECT_EQ(poll_due(r.at), r.due) << r.at;
}

template <class T>
void poll_cases() {
    T last = run_clock<T>();
    const T kept = last;
    timespec nap{0, 120 * 1000 * 1000};
    nanosleep(&nap, nullptr);
    // no line due, but a look at the keys, and the display time kept
    EXPECT_EQ(refresh_test(last, T(3600000)), refresh_result::poll);
    EXPECT_EQ(last, kept);
    // the look was just taken
    EXPECT_EQ(refresh_test(last, T(3600000)), refresh_result::none);
    EXPECT_EQ(last, kept);
}

TEST(refresh_test_timing, polls_between_lines_signed) { poll_cases<std::int32_t>(); }
TEST(refresh_test_timing, polls_between_lines_unsigned) { poll_cases<std::uint32_t>(); }

// What a rate divides by: the refresh time, or under a negative one the
// interval measured, at least one tick.
TEST(refresh_test_timing, rate_ticks) {
    const struct row {
        std::int32_t refresh, interval, want;
    } rows[] = {
        {2000, 5, 2000}, {1, 999, 1},   {0, 7, 0},       {-1, 250, 250},
        {-1000, 0, 1},   {-1, -5, 1},   {-1, 1, 1},      {INT32_MIN, INT32_MAX, INT32_MAX},
    };
    for (const row& r : rows) {
        EXPECT_EQ(rate_ticks<std::int32_t>(r.refresh, r.interval), r.want) << r.refresh << " " << r.interval;
        EXPECT_EQ(rate_ticks<std::uint32_t>(std::uint32_t(r.refresh), std::uint32_t(r.interval)), std::uint32_t(r.want))
            << r.refresh << " " << r.interval;
    }
}

// From keys_begin on, SIGINT, SIGTERM and SIGHUP ask the run to stop, which
// the refresh test reports like ESC; a second Ctrl-C does not wait.
TEST(stop_requests, signals_are_taken_like_escape) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                keys_begin();
                raise(sig);
                raise(sig == SIGINT ? SIGTERM : sig);  // the first request is the one kept
                std::uint32_t last = run_clock_ms();
                const bool escape = refresh_test(last, std::uint32_t(3600000)) == refresh_result::escape;
                std::exit(stop_requested() == sig && escape ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << sig;
    }
    EXPECT_EXIT(
        {
            keys_begin();
            raise(SIGINT);
            raise(SIGINT);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(
        {
            keys_begin();
            raise(SIGTERM);
            raise(SIGINT);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

// ---------------------------------------------------------------------------
// Context-file headers

// Each program's table covers its header without a gap, at the sizes the
// layouts give (the Python tests hold the files against their own codecs).
TEST(context_header, tables_are_packed) {
    vorla_header<cfg32> v32;
    vorla_header<cfg16> v16;
    pi_header<cfg16> p16;
    pi_header<cfg32> p32;
    EXPECT_TRUE(header_is_packed(v32.fields()));
    EXPECT_TRUE(header_is_packed(v16.fields()));
    EXPECT_TRUE(header_is_packed(p16.fields()));
    EXPECT_TRUE(header_is_packed(p32.fields()));
    EXPECT_EQ(header_size(v32.fields()), 28u);
    EXPECT_EQ(header_size(v16.fields()), 20u);
    EXPECT_EQ(header_size(p16.fields()), 32u);
    EXPECT_EQ(header_size(p32.fields()), 40u);
}

// pi and pi32 tell each other's files apart by size alone: for no decimals
// count do the two sizes meet, and each build names the other's file.
TEST(context_header, the_two_pi_layouts_never_share_a_size) {
    for (std::uint64_t count = 1; count <= 4294967295u; count += 1 + count / 1000) {
        const auto c = std::uint32_t(count);
        ASSERT_NE(pi_context_size<cfg16>(c), pi_context_size<cfg32>(c)) << count;
    }
    pi_header<cfg16> h16;
    h16.decimals_count = 1000;
    std::uint64_t limbs = 0;
    EXPECT_EQ(pi_context_check(h16, static_cast<long long>(pi_context_size<cfg32>(1000)), &limbs), context_check::foreign);
    pi_header<cfg32> h32;
    h32.decimals_count = 1000;
    EXPECT_EQ(pi_context_check(h32, static_cast<long long>(pi_context_size<cfg16>(1000)), &limbs), context_check::foreign);
    EXPECT_EQ(pi_context_check(h32, static_cast<long long>(pi_context_size<cfg32>(1000)) + 1, &limbs), context_check::damaged);
}

// Fields narrower than their variables: truncated on the way out, widened
// with the field's sign on the way in.
TEST(context_header, narrow_fields_round_trip) {
    std::uint32_t wide = 0x12345678u;
    std::int32_t negative = -2;
    std::int64_t big = -3;
    std::uint16_t small = 0xBEEF;
    const header_field out_fields[] = {field("wide", 2, 0, wide), field("negative", 4, 2, negative),
                                       field("big", 3, 6, big), field("small", 2, 9, small)};
    ASSERT_TRUE(header_is_packed(out_fields));
    unsigned char bytes[11];
    encode_header(out_fields, bytes);
    const unsigned char want[11] = {0x78, 0x56, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xEF, 0xBE};
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 11), std::vector<unsigned char>(want, want + 11));
    wide = 0;
    negative = 0;
    big = 0;
    small = 0;
    decode_header(out_fields, bytes);
    EXPECT_EQ(wide, 0x5678u);
    EXPECT_EQ(negative, -2);
    EXPECT_EQ(big, -3);
    EXPECT_EQ(small, 0xBEEF);
    // a gap or an overlap is not a packed table
    const header_field gap[] = {field("a", 2, 0, small), field("b", 2, 3, small)};
    const header_field overlap[] = {field("a", 4, 0, wide), field("b", 2, 2, small)};
    EXPECT_FALSE(header_is_packed(gap));
    EXPECT_FALSE(header_is_packed(overlap));
}

}  // namespace

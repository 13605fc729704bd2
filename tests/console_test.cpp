// Command-line scanners, usage texts, prompts, run clock and the timing side
// of the refresh test, through each program's own option table, usage text
// and questions. Keys on a terminal are tested by test_keys.py.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/clock.hpp"
#include "console/cmdline.hpp"
#include "console/context_file.hpp"
#include "console/output.hpp"
#include "console/refresh.hpp"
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

// The usage text and the prompts, as the console must show them.
std::string usage_and_prompts_text(const program_info& p, const std::string& name) {
    std::string text;
    const bool pi = p.kind == program_kind::pi;
    text += pi ? "\n\rSyntax: " : "Syntax: ";
    text += name + " [parameters]";
    for (const std::string& line : pi ? pi_usage_lines : vorla_usage_lines) text += line + "\n";
    text += "Decimal number ? ";
    text += "Refresh time ? ";
    if (pi) text += "Formula (1,2,3) ? ";
    return text;
}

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
        console_out = stdout;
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
        prompt_in = in_;
    }
    std::string output() {
        std::fflush(out_);
        return std::string(out_buf_, out_len_);
    }
    bool scan(const std::vector<std::string>& args, settings& s, const program_info& p) {
        args_ = args;
        std::vector<char*> argv;
        for (std::string& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        return parse(int(args_.size()), argv.data(), s, p);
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
        // empty and non-numeric values
        {&vorla32, {"vorla", "-n"}, {.decimals_count = 0}},
        {&vorla32, {"vorla", "-n:"}, {.decimals_count = 0}},
        {&pi16, {"pi", "-n"}, {.decimals_count = 0}},
        {&vorla32, {"vorla", "-n:abc"}, {.decimals_count = 0}},
        {&vorla16, {"vorla", "-n:12abc"}, {.decimals_count = 12}},
        {&vorla32, {"vorla", "-n:+5"}, {.decimals_count = 5}},
        {&vorla32, {"vorla", "-n:  7"}, {.decimals_count = 7}},
        {&pi16, {"pi", "-n:  7"}, {.decimals_count = 7}},
        {&vorla32, {"vorla", "-n:+-5"}, {.decimals_count = 0}},
        // wrapping modulo 2^32
        {&vorla32, {"vorla", "-n:4294967297"}, {.decimals_count = 1}},
        {&vorla16, {"vorla", "-n:4294967297"}, {.decimals_count = 1}},
        {&pi16, {"pi", "-n:4294967295"}, {.decimals_count = 4294967295u}},
        {&vorla32, {"vorla", "-n:-1"}, {.decimals_count = 4294967295u}},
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
        {&pi16, {"pi", "-f:abc"}, {.formula = 0}},
        {&pi16, {"pi", "-f:-1"}, {.formula = 0xFFFF}},
        {&pi16, {"pi", "-f:2"}, {.formula = 2}},
        // -t in seconds, narrowed to the configuration's width, then x1000
        {&vorla32, {"vorla", "-t:0"}, {.refresh_time = 0}},
        {&vorla32, {"vorla", "-t:5"}, {.refresh_time = 5000}},
        {&vorla16, {"vorla", "-t:5"}, {.refresh_time = 5000}},
        {&pi16, {"pi", "-t:5"}, {.refresh_time = 5000}},
        {&vorla32, {"vorla", "-t:abc"}, {.refresh_time = 0}},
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
        // -s keeps its 32 bits before it is scaled
        {&pi16, {"pi", "-s:70000"}, {.save_interval = 70000000}},
        {&pi16, {"pi", "-s:40000"}, {.save_interval = 40000000}},
        {&pi16, {"pi", "-s:-2"}, {.save_interval = -2000}},
        {&pi16, {"pi", "-s:4294967"}, {.save_interval = std::int32_t(ticks_of(4294967))}},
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
        {&vorla32, {"vorla", "-s:5"}, "", false, "", 1, {}},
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

private:
    std::filesystem::path old_, dir_;
};

TEST_F(context_dir, i_deletes_the_context_file_of_its_program) {
    struct row {
        const program_info* prog;
        std::vector<std::string> args;
        const char* deleted;
        const char* kept;
    } rows[] = {
        {&vorla32, {"vorla", "-i"}, "vorla.$$$", "pi.$$$"},
        {&vorla16, {"vorla", "-n:5", "/I", "-t:1"}, "vorla.$$$", "pi.$$$"},
        {&pi16, {"pi", "-ignore"}, "pi.$$$", "vorla.$$$"},
        {&pi16, {"pi", "-n:5", "-I"}, "pi.$$$", "vorla.$$$"},
    };
    for (const row& r : rows) {
        const std::string what = describe(*r.prog, r.args);
        touch(r.deleted);
        touch(r.kept);
        touch("E.1");
        settings s;
        EXPECT_TRUE(scan(r.args, s, *r.prog)) << what;
        EXPECT_FALSE(exists(r.deleted)) << what;
        EXPECT_TRUE(exists(r.kept)) << what;
        EXPECT_TRUE(exists("E.1")) << what;
    }
    EXPECT_EQ(output(), "");
}

TEST_F(context_dir, i_without_context_file_says_nothing) {
    for (const program_info* p : {&vorla32, &pi16}) {
        settings s;
        EXPECT_TRUE(scan({"x", "-i", "-n:3"}, s, *p));
        EXPECT_EQ(s.decimals_count, 3u);
    }
    EXPECT_EQ(output(), "");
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

struct prompt_case {
    const program_info* prog;
    std::string answers;
    expected_settings want;
    bool input_ended;
};

TEST_F(usage, prompts_read_like_a_formatted_integer_read) {
    // the settings each case starts from
    const expected_settings before{.decimals_count = 55, .refresh_time = 4000, .formula = 3};
    const std::uint32_t minus2s = std::uint32_t(-2000);
    const prompt_case cases[] = {
        // several numbers on one line answer several prompts
        {&pi16, "1000 3 2\n", {1000, 3000, 2}, false},
        {&vorla32, "1000 3\n", {1000, 3000, 3}, false},
        {&vorla16, "1000 3 2\n", {1000, 3000, 3}, false},
        {&pi16, "1000\n3\n2\n", {1000, 3000, 2}, false},
        // line ends and blank lines are skipped
        {&pi16, "\n\n   100\n\n\t 7   \n 1", {100, 7000, 1}, false},
        // a junk word is skipped and the setting kept
        {&pi16, "abc 100 2\n", {55, 100000, 2}, false},
        {&pi16, "100 abc 2\n", {100, 4000, 2}, false},
        {&pi16, "100 2 abc\n", {100, 2000, 3}, false},
        {&vorla32, "-x 9\n", {55, 9000, 3}, false},
        // digits then junk: the digits answer, the junk is the next answer
        {&pi16, "12abc 7 1\n", {12, 4000, 7}, false},
        {&vorla16, "12abc 7\n", {12, 4000, 3}, false},
        // a number ends at the first other character, which starts the next
        {&pi16, "12-5 7\n", {12, std::uint32_t(-5000), 7}, false},
        {&pi16, "3+4+2\n", {3, 4000, 2}, false},
        // end of input keeps every setting
        {&pi16, "", {55, 4000, 3}, true},
        {&vorla32, "", {55, 4000, 3}, true},
        {&pi16, "   \n\n", {55, 4000, 3}, true},
        {&pi16, "9\n", {9, 4000, 3}, true},
        {&vorla16, "9 8", {9, 8000, 3}, false},
        // numbers at the full width of their setting
        {&pi16, "70000 1 1\n", {70000, 1000, 1}, false},
        {&vorla16, "70000 1\n", {70000, 1000, 3}, false},
        {&vorla32, "4294967297 1\n", {1, 1000, 3}, false},
        {&pi16, "1 1 65537\n", {1, 1000, 1}, false},
        // signs; negative answers wrap
        {&pi16, "+8 +2 +1\n", {8, 2000, 1}, false},
        {&pi16, "-5 -2 -1\n", {0xFFFFFFFBu, minus2s, 0xFFFF}, false},
        {&vorla32, "-5 -2\n", {0xFFFFFFFBu, minus2s, 3}, false},
        // the refresh answer is not narrowed to 16 bits
        {&pi16, "1 40000 1\n", {1, 40000000u, 1}, false},
        {&vorla16, "1 40000\n", {1, 40000000u, 3}, false},
        {&vorla32, "1 40000\n", {1, 40000000u, 3}, false},
        {&vorla16, "1 4294968\n", {1, ticks_of(4294968), 3}, false},
        // 0 is a valid answer: the driver later takes it as "not given"
        {&pi16, "0 0 0\n", {0, 0, 0}, false},
    };
    for (const prompt_case& c : cases) {
        restart();
        answers(c.answers);
        settings s;
        s.decimals_count = before.decimals_count;
        s.refresh_time = before.refresh_time;
        s.formula = before.formula;
        std::string name = "prog";
        char* argv[] = {name.data(), nullptr};
        const bool ended = prompts(argv, s, *c.prog);
        const std::string what = std::string(config_name(*c.prog)) + " answers '" + c.answers + "'";
        expect_settings(s, c.want, what);
        EXPECT_EQ(ended, c.input_ended) << what;
        EXPECT_EQ(output(), usage_and_prompts_text(*c.prog, "prog")) << what;
    }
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
    std::uint32_t v = 0;
    EXPECT_EQ(read_prompt_number(v), prompt_read::number);
    EXPECT_EQ(v, 30u);
    EXPECT_EQ(read_prompt_number(v), prompt_read::number);
    EXPECT_EQ(v, 40u);
    v = 77;
    EXPECT_EQ(read_prompt_number(v), prompt_read::ended);
    EXPECT_EQ(v, 77u);
    // and it stays ended
    EXPECT_EQ(read_prompt_number(v), prompt_read::ended);
    EXPECT_EQ(v, 77u);
}

// The answers come through a real pipe, as from `echo ... | pi`.
TEST_F(usage, prompts_through_a_pipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char text[] = "1000 3 2\n";
    ASSERT_EQ(write(fds[1], text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fds[1]);
    std::FILE* in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    prompt_in = in;
    settings s;
    std::string name = "pi";
    char* argv[] = {name.data(), nullptr};
    EXPECT_FALSE(prompts(argv, s, pi16));
    EXPECT_EQ(s.decimals_count, 1000u);
    EXPECT_EQ(s.refresh_time, 3000u);
    EXPECT_EQ(s.formula, 2u);
    std::uint32_t v = 5;
    EXPECT_EQ(read_prompt_number(v), prompt_read::ended);
    EXPECT_EQ(v, 5u);
    prompt_in = stdin;
    std::fclose(in);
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
    console_out = stdout;
    std::fclose(f);
    std::remove(path);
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
        T last = now;  // just displayed, an hour to wait
        EXPECT_EQ(refresh_test(last, T(3600000)), refresh_result::none);
        EXPECT_EQ(last, now);
    }
    {
        T last = T(now - T(10000));  // 10 s ago, refresh every 2 s
        EXPECT_EQ(refresh_test(last, T(2000)), refresh_result::due);
        // a fresh reading: not before `now`, not after a later one
        const std::uint32_t moved = std::uint32_t(last) - std::uint32_t(now);
        EXPECT_LE(moved, std::uint32_t(run_clock<T>()) - std::uint32_t(now));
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

/*
 * Turns argv and typed answers into numbers, driven by the tables a program passes in.
 * parse_command_line walks the arguments, matches a letter to a table entry and writes the value
 * through that entry's pointer, while usage_and_prompts shows the usage text and puts each
 * question in turn. Option values, apart from thread counts, and answers alike go through
 * scan_number. The current answer line lives in one shared buffer, so words left over from one
 * question serve the next, even across calls. Refusals are written to the console here, and the
 * caller learns of them from the returned outcome.
 */
#include "console/cmdline.hpp"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "console/clock.hpp"
#include "console/output.hpp"
#include "console/threads.hpp"

std::FILE* prompt_in = stdin;

// The product wraps modulo 2^32: 4294968 seconds give 4294968000 - 4294967296 = 704 ticks.
std::uint32_t seconds_to_ticks(std::uint32_t seconds) { return seconds * ticks_per_second; }

namespace {

// A shift by 32 is undefined for a 32-bit value, so full width is handled apart. With 16 bits,
// 70000 becomes 4464.
std::uint32_t low_bits(std::uint32_t v, unsigned bits) { return bits >= 32 ? v : v & ((1u << bits) - 1); }

// A value in seconds narrowed to a signed field of `bits` bits, then in ticks.
std::uint32_t narrowed_seconds(std::uint32_t secs, unsigned bits) {
    // Sign-extends the low 16 bits: 65537 becomes 1, and 40000 becomes -25536, kept modulo 2^32.
    // Any width other than 16 passes through unchanged.
    if (bits == 16) secs = static_cast<std::uint32_t>(std::int32_t(std::int16_t(std::uint16_t(secs))));
    return seconds_to_ticks(secs);
}

// The cast matters because isspace is undefined for negative values other than EOF, and a plain
// char may be negative.
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void report_out_of_range(const typed_number& t) {
    char text[128];
    std::snprintf(text, sizeof text, "Decimals count %s is out of range (0 to 4294967295).", t.shown);
    line_write(text);
}

// Unlike the other values a thread count is read whole: a sign, a blank or
// a letter in it is a mistake to refuse, not the end of the number.
bool thread_count(const char* text, std::uint32_t& count) {
    if (*text == '\0') return false;
    std::uint32_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (v <= most_threads) v = v * 10u + unsigned(*p - '0');  // past the top it stays there: no wrap
    }
    // Zero is refused here too. count is written only after this test, so a refused value leaves
    // the caller's variable as it was.
    if (v < 1 || v > most_threads) return false;
    count = v;
    return true;
}

// An option's value is a number only when nothing follows its digits; an
// empty one stays what it was, a question for the prompts.
bool value_is_number(const char* value) {
    if (*value == '\0') return true;
    const char* p = value;
    const typed_number t = scan_number(p);
    // "12k" fails because the scan stops at the k, and a lone "+" fails because it has no digits.
    return t.digits && *p == '\0';
}

void report_not_a_number(const char* what, const char* value) {
    char shown[41];
    shown_text(value, std::strlen(value), 40, shown);
    char text[128];
    std::snprintf(text, sizeof text, "%s \"%s\" is not a number.", what, shown);
    line_write(text);
}

void report_threads_out_of_range(const char* value) {
    char shown[41];
    shown_text(value, std::strlen(value), 40, shown);
    char text[128];
    std::snprintf(text, sizeof text, "Thread count \"%s\" is out of range (1 to %u).", shown,
                  unsigned(most_threads));
    line_write(text);
}

// The answers, a line at a time, so that a bad answer can be shown whole.
struct answer_lines {
    // The stream that line was read from. read_prompt_number compares it with prompt_in and drops
    // the buffer when they differ.
    std::FILE* from = nullptr;
    std::string line;  // with its line feed, if it had one
    // Index in line of the first character not yet taken by an answer.
    std::size_t at = 0;
    bool too_long = false;
    bool numbers = false;  // every blank-separated word is a number
};
answer_lines answers;

// A word is a number when it is a sign and digits, or digits, and nothing
// else: "1,000,000" and "1e6" are typing mistakes, not 1.
bool all_numbers(const std::string& line) {
    // An empty or blank line holds no bad word and so counts as all numbers; read_prompt_number
    // relies on this to pass over it and read on.
    std::size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '+' || line[i] == '-') ++i;
        // Marks where the digits must begin, so that a sign with none after it is caught by i ==
        // digits below.
        const std::size_t digits = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (i == digits || (i < line.size() && !blank(line[i]))) return false;
    }
    return true;
}

// False at the end of the input. A line is not read past longest_answer
// bytes: the input may never end a line (/dev/zero).
bool next_line() {
    answers.line.clear();
    answers.at = 0;
    answers.too_long = false;
    int c;
    while ((c = std::getc(prompt_in)) != EOF) {
        answers.line.push_back(char(c));
        if (c == '\n') break;
        // Tested after the line feed, so 4096 characters and their line feed still pass; one more
        // character before the line feed does not.
        if (answers.line.size() > longest_answer) {
            answers.too_long = true;
            break;
        }
    }
    answers.numbers = !answers.too_long && all_numbers(answers.line);
    // A last line without a line feed is still handed over, since only an empty buffer means the
    // input has ended.
    return !answers.line.empty();
}

void show_line(char (*line)[41]) {
    if (!line) return;
    std::size_t len = answers.line.size();
    if (len > 0 && answers.line[len - 1] == '\n') --len;
    shown_text(answers.line.data(), len, 40, *line);
}

}  // namespace

// Runs two sums over the same digits: v wraps modulo 2^32 and becomes the value, exact shows
// whether the number really fitted. For "4294967296" v ends at 0 while exact passes the limit, so
// beyond_count is set. "-5" gives 4294967291 and is beyond too, but "-0" is a valid 0.
typed_number scan_number(const char*& text) {
    typed_number t;
    while (blank(*text)) ++text;
    const char* start = text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t v = 0;
    std::uint64_t exact = 0;
    bool huge = false;
    while (*text >= '0' && *text <= '9') {
        const unsigned d = unsigned(*text++ - '0');
        v = v * 10u + d;
        // exact is at most 0xFFFFFFFF before each step, so the 64-bit product cannot overflow.
        // Once the limit is passed it is left alone, however many digits follow.
        if (!huge) {
            exact = exact * 10 + d;
            huge = exact > 0xFFFFFFFFu;
        }
        t.digits = true;
    }
    t.value = negative ? 0u - v : v;
    t.beyond_count = huge || (negative && exact != 0);
    std::size_t len = std::size_t(text - start);
    // The digits may run to any length, while shown holds 40 characters and the terminator.
    if (len > 40) len = 40;
    std::memcpy(t.shown, start, len);
    t.shown[len] = '\0';
    return t;
}

std::uint32_t option_value(const char* text) { return scan_number(text).value; }

// Takes the next word of the buffered line and reads a new line only when nothing but blanks is
// left. got is written only when a number is returned, so callers must look at the result first.
prompt_read read_prompt_number(typed_number& got, char (*line)[41]) {
    if (answers.from != prompt_in) {
        answers = answer_lines{};
        answers.from = prompt_in;
    }
    for (;;) {
        while (answers.at < answers.line.size() && blank(answers.line[answers.at])) ++answers.at;
        if (answers.at < answers.line.size()) break;
        if (!next_line()) return prompt_read::ended;
        if (!answers.numbers) {
            show_line(line);
            // Marks the refused line as used up, so that the next call reads a fresh one instead
            // of its remaining words.
            answers.at = answers.line.size();
            return prompt_read::not_a_number;
        }
    }
    const char* p = answers.line.c_str() + answers.at;
    const typed_number t = scan_number(p);  // a whole word: the line is all numbers
    // Moves past this word only: with "100 5" the next call returns 5 without touching the stream.
    answers.at = std::size_t(p - answers.line.c_str());
    got = t;
    return prompt_read::number;
}

void write_usage(char** argv, const command_line& cl) {
    // syntax serves as the format string itself, so a percent sign meant literally has to be
    // doubled in the table.
    status_write(cl.syntax, argv && argv[0] ? argv[0] : "");
    for (const char* line : cl.usage) line_write(line);
    for (const char* line : cl.closing) line_write(line);
}

prompts_outcome usage_and_prompts(char** argv, const command_line& cl) {
    write_usage(argv, cl);
    prompts_outcome out;
    const int fd = fileno(prompt_in);
    // A stream without a descriptor counts as no terminal, so a bad answer there ends the run
    // instead of repeating the question.
    const bool terminal = fd >= 0 && isatty(fd);
    for (const prompt_spec& p : cl.prompts) {
        for (;;) {
            status_write("%s", p.question);
            typed_number t;
            char line[41] = "";
            const prompt_read got = read_prompt_number(t, &line);
            if (got == prompt_read::ended) {
                out.input_ended = true;
                // Leaves this question only. The remaining ones are still written, and a variable
                // whose question gets no answer keeps its value.
                break;
            }
            if (got == prompt_read::not_a_number) {
                if (terminal) continue;
                char text[96];
                std::snprintf(text, sizeof text, "The answer \"%s\" is not a number.", line);
                line_write(text);
                out.refused = true;
                return out;
            }
            if (p.kind == option_kind::count) {
                // Unlike a word that is no number, a count out of range is refused at a terminal
                // as well.
                if (t.beyond_count) {
                    report_out_of_range(t);
                    out.refused = true;
                    return out;
                }
                out.count_read = true;
            }
            *p.number = p.kind == option_kind::seconds ? seconds_to_ticks(t.value) : low_bits(t.value, p.bits);
            break;
        }
    }
    return out;
}

namespace {

// --help and --version: to standard output, and nothing else happens.
bool answer_alone(const char* arg, char** argv, const command_line& cl, scan_outcome& out) {
    if (std::strcmp(arg, "--help") == 0) {
        std::FILE* const console = console_out;
        // Sends the usage text to standard output by swapping the console stream, which is put
        // back before returning.
        console_out = stdout;
        write_usage(argv, cl);
        console_out = console;
    } else if (std::strcmp(arg, "--version") == 0 && cl.version) {
        std::fputs(cl.version, stdout);
        std::fputc('\n', stdout);
    } else {
        return false;
    }
    out.go_on = false;
    // The flush brings out write errors that buffering would hide, so output lost to a full disk
    // ends with 255 rather than 0.
    out.status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 255;
    return true;
}

}  // namespace

scan_outcome parse_command_line(int argc, char** argv, const command_line& cl) {
    scan_outcome out;
    if (argc == 2 && answer_alone(argv[1], argv, cl, out)) return out;
    // A null not_an_option selects the stopping behaviour for unknown letters too.
    const bool stop_on_bad = cl.not_an_option == nullptr;
    auto prompts = [&] {
        const prompts_outcome got = usage_and_prompts(argv, cl);
        if (got.input_ended) out.input_ended = true;
        if (got.refused) out.go_on = false;
    };
    // The prompts run in both modes. When the scan stops, no message is written, and when it goes
    // on, a refused answer can still end it through prompts().
    auto bad = [&](const char* message) {
        if (!stop_on_bad) line_write(message);
        prompts();
        if (stop_on_bad) out.go_on = false;
    };
    // With "-n:5 -n:7" the 7 is stored first and then overwritten by 5. In the same way, an option
    // to the left of one that brought up the prompts replaces the answer typed there.
    for (int i = argc - 1; i >= 1 && out.go_on; --i) {
        const char* arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-') {
            bad(cl.not_an_option);
            continue;
        }
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
        // The length test keeps arg + 3 inside the string: "-n" has its terminator at index 2,
        // while "-n:" yields the empty string at index 3.
        const char* value = std::strlen(arg) >= 3 ? arg + 3 : "";
        const option_spec* o = nullptr;
        for (const option_spec& candidate : cl.options)
            if (candidate.letter == letter) o = &candidate;
        if (!o) {
            bad(cl.unknown_option);
            continue;
        }
        const bool numeric =
            o->kind == option_kind::count || o->kind == option_kind::number || o->kind == option_kind::seconds;
        // Has to come before the switch, because option_value drops whatever follows the digits
        // and would take "12k" as 12.
        if (numeric && !value_is_number(value)) {
            report_not_a_number(o->name, value);
            out.go_on = false;
            break;
        }
        switch (o->kind) {
            case option_kind::count: {
                const typed_number t = scan_number(value);
                if (t.beyond_count) {
                    report_out_of_range(t);
                    out.go_on = false;
                    // Leaves the switch only; the loop ends because go_on is now false.
                    break;
                }
                *o->number = t.value;
                break;
            }
            case option_kind::number:
                *o->number = low_bits(option_value(value), o->bits);
                break;
            case option_kind::seconds:
                *o->number = narrowed_seconds(option_value(value), o->bits);
                break;
            case option_kind::flag:
                *o->flag = true;
                break;
            case option_kind::remove:
                // Only notes the name. The scan may still fail on an argument further left, and
                // then the file must remain.
                out.removal = o->file;
                break;
            case option_kind::usage:
                prompts();
                break;
            case option_kind::threads:
                if (!thread_count(value, *o->number)) {
                    report_threads_out_of_range(value);
                    out.go_on = false;
                }
                break;
        }
    }
    return out;
}

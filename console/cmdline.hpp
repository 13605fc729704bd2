// Command lines and prompts from tables that each program passes: its
// options, its usage text and its questions.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>

// What an option does with its value, the text from its fourth character on
// (-n:500, /N=500 and -nx500 are alike).
enum class option_kind {
    count,    // *number = the decimals count; one out of range ends the run
    number,   // *number = the value, its low `bits` bits
    seconds,  // *number = the value narrowed to `bits` bits (signed), in ticks
    flag,     // *flag = true
    remove,   // `file` is to go once the run has its values (scan_outcome::removal)
    usage,    // the usage text and the prompts, and the scan goes on
    threads,  // *number = the thread count, digits alone giving 1 to most_threads;
              // any other value ends the run
};

struct option_spec {
    char letter;  // lower case; either case matches
    option_kind kind;
    std::uint32_t* number = nullptr;
    bool* flag = nullptr;
    unsigned bits = 32;
    const char* file = nullptr;
    const char* name = nullptr;  // a count, number or seconds: what the value is, "Refresh time"
};

// A question of the prompts and where its answer goes (kind count, number or
// seconds).
struct prompt_spec {
    const char* question;
    option_kind kind;
    std::uint32_t* number;
    unsigned bits = 32;
};

struct command_line {
    const char* syntax;                  // the first usage line, with %s for the program's name
    std::span<const char* const> usage;  // the lines after it
    std::span<const char* const> closing;  // and the closing lines
    std::span<const option_spec> options;
    std::span<const prompt_spec> prompts;
    // On a bad argument a program either stops (both null: the usage text and
    // the prompts, and the scan ends) or says which and goes on.
    const char* not_an_option = nullptr;
    const char* unknown_option = nullptr;
    const char* version = nullptr;  // what --version writes, "vorla 1.0"
};

// The closing lines of the usage text of a program that saves its context on ESC.
inline constexpr const char* resume_note[6] = {
    "----------------------------------------------------------------",
    "   If you press ESC while computing, all necessary data will be",
    "saved so that unless you restart the program with -i parameter,",
    "the computing will resume where it was interrupted.",
    "   This allows starting very long computings in several steps.",
    "----------------------------------------------------------------",
};

// Where the prompts read from.
extern std::FILE* prompt_in;

// The longest answer line taken from a pipe or a file.
constexpr std::size_t longest_answer = 4096;

// A decimal number as the user typed it: blanks, one sign, digits.
struct typed_number {
    std::uint32_t value = 0;    // modulo 2^32; no digits gives 0
    bool digits = false;
    bool beyond_count = false;  // below 0 or above 4294967295: no decimals count
    char shown[41] = "";        // the sign and digits as typed, cut at 40
};

// Scans from text; on return text points past the digits.
typed_number scan_number(const char*& text);

// The value of an option: scan_number's value.
std::uint32_t option_value(const char* text);

// Seconds typed by the user, in run-clock ticks (32-bit arithmetic).
std::uint32_t seconds_to_ticks(std::uint32_t seconds);

struct scan_outcome {
    bool go_on = true;         // false: the run ends here, with `status`
    int status = 255;
    bool input_ended = false;  // prompts on the way found the end of the input
    // The file a remove option named. The program deletes it (silently, also
    // when there is none) once its values are complete, so that a run refused
    // on its count or its answers has touched no file, and meanwhile does as
    // if it were gone.
    const char* removal = nullptr;
};

// Scans argv from last to first, so that the leftmost of two equal options
// wins. --help or --version alone write to standard output and end the run
// with status 0. A value that is not a number, a decimals count or a thread
// count out of range, or a prompt answer that ends the run, is reported and
// ends the scan.
scan_outcome parse_command_line(int argc, char** argv, const command_line& cl);

struct prompts_outcome {
    bool refused = false;      // reported; the run ends with status 255
    bool input_ended = false;
    bool count_read = false;   // the decimals count's question had its answer
};

// The usage text, then the prompts. At a terminal a question whose answer is
// not a number is asked again; from a pipe or a file such an answer, or a
// line over longest_answer bytes, ends the run.
prompts_outcome usage_and_prompts(char** argv, const command_line& cl);

// The usage text alone, through the console's paths.
void write_usage(char** argv, const command_line& cl);

enum class prompt_read { number, not_a_number, ended };

// One answer: blanks and line ends skipped, one sign, digits, and the rest of
// the line stays for the next read. A line is judged whole when it is read:
// if any of its blank-separated words is not a number, none of it answers
// and *line (if given) shows it. A line longer than
// longest_answer is not a number either, and only its first
// longest_answer + 1 bytes are taken: the input may never end it.
prompt_read read_prompt_number(typed_number& got, char (*line)[41] = nullptr);

// Command lines and prompts from tables that each program passes: its
// options, its usage text and its questions.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>

// What an option does with its value, the text from its fourth character on
// (-n:500, /N=500 and -nx500 are alike).
enum class option_kind {
    number,   // *number = the value, its low `bits` bits
    seconds,  // *number = the value narrowed to `bits` bits (signed), in ticks
    flag,     // *flag = true
    remove,   // deletes `file`, silently, also when there is none
    usage,    // the usage text and the prompts, and the scan goes on
};

struct option_spec {
    char letter;  // lower case; either case matches
    option_kind kind;
    std::uint32_t* number = nullptr;
    bool* flag = nullptr;
    unsigned bits = 32;
    const char* file = nullptr;
};

// A question of the prompts and where its answer goes (kind number or seconds).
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

// A decimal value as the options carry it: blanks, one sign, digits;
// wraps modulo 2^32; no digits gives 0.
std::uint32_t option_value(const char* text);

// Seconds typed by the user, in run-clock ticks (32-bit arithmetic).
std::uint32_t seconds_to_ticks(std::uint32_t seconds);

struct scan_outcome {
    bool go_on = true;         // false: a bad argument stopped the scan
    bool input_ended = false;  // prompts on the way found the end of the input
};

// Scans argv from last to first, so that the leftmost of two equal options wins.
scan_outcome parse_command_line(int argc, char** argv, const command_line& cl);

// The usage text, then the prompts. Returns whether the input ended.
bool usage_and_prompts(char** argv, const command_line& cl);

enum class prompt_read { number, not_a_number, ended };

// One "%d"-like read: blanks and line ends skipped, one sign, digits, and what
// follows stays for the next read. A word that is not a number is skipped
// (value kept).
prompt_read read_prompt_number(std::uint32_t& value);

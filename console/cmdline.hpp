// Command line, usage texts and prompts of both programs.
#pragma once
#include <cstdint>
#include <cstdio>

enum class program_kind { vorla, pi };

struct program_info {
    program_kind kind;
    unsigned t_bits;           // -t is narrowed to this many bits before scaling
    const char* context_file;  // deleted by -i
};

// The settings the command line, the prompts and the context file fill.
struct settings {
    std::uint32_t decimals_count = 0;
    std::uint32_t refresh_time = 0;  // ticks; the configuration decides signedness
    std::uint16_t formula = 0;
    std::int32_t save_interval = 0;  // ticks
    bool console_output = false;
    bool raw_output = false;
};

// Where the prompts read from, and whether that input has ended.
extern std::FILE* prompt_in;
extern bool prompt_input_ended;

// A decimal value as the options carry it: blanks, one sign, digits;
// wraps modulo 2^32; no digits gives 0.
std::uint32_t option_value(const char* text);

// Scans argv from last to first. Returns false on a bad argument to vorla,
// which must then end with exit status 255 (the usage and prompts are done).
bool parse_command_line(int argc, char** argv, settings& s, const program_info& prog);

// The usage text, then the prompts; answers go into s.
void usage_and_prompts(char** argv, settings& s, const program_info& prog);

// One "%d"-like read. False (value kept) on a word that is not a number, which
// is skipped, and at end of input, which sets prompt_input_ended.
bool read_prompt_number(std::uint32_t& value);

#include "console/cmdline.hpp"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "console/clock.hpp"
#include "console/output.hpp"

std::FILE* prompt_in = stdin;
bool prompt_input_ended = false;

namespace {

const char* const dashes = "----------------------------------------------------------------";

// The closing lines that both usage texts share.
void usage_resume_note() {
    line_write(dashes);
    line_write("   If you press ESC while computing, all necessary data will be");
    line_write("saved so that unless you restart the program with -i parameter,");
    line_write("the computing will resume where it was interrupted.");
    line_write("   This allows starting very long computings in several steps.");
    line_write(dashes);
}

void usage_vorla(const char* name) {
    status_write("Syntax: %s [parameters]", name);
    line_write("\n\r   mandatory parameter:");
    line_write(" -n:x to compute x decimals");
    line_write("   optionnal parameters:");
    line_write(" -t:x to display the percentage every x seconds (default=2s)");
    line_write(" -r   to display a raw output");
    line_write(" -i   ignore saved data");
    line_write(" -c   output to console");
    usage_resume_note();
}

void usage_pi(const char* name) {
    status_write("\n\rSyntax: %s [parameters]", name);
    line_write("\n\r   mandatory parameters:");
    line_write(" -n:x to compute x decimals");
    line_write(" -f:x formula used to compute Pi:");
    line_write("   :1 16*atn(1/5) - 4*atn(1/239)");
    line_write("   :2 48*atn(1/18) + 32*atn(1/57) - 20*atn(1/239)");
    line_write("   :3 176*atn(1/57) + 28*atn(1/239)- 48atn(1/682) + 96*atn(1/12943)");
    line_write("   optionnal parameters:");
    line_write(" -t:x to display the percentage every x seconds (default=2s)");
    line_write(" -s:x to save the data every x seconds");
    line_write(" -i   ignore saved data");
    line_write(" -r   to display a raw output");
    line_write(" -c   output to console");
    usage_resume_note();
}

std::uint32_t seconds_to_ticks(std::uint32_t seconds) { return seconds * ticks_per_second; }

}  // namespace

std::uint32_t option_value(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10u + std::uint32_t(*text++ - '0');
    return negative ? 0u - v : v;
}

bool read_prompt_number(std::uint32_t& value) {
    int c;
    do c = std::getc(prompt_in);
    while (c != EOF && std::isspace(c));
    if (c == EOF) {
        prompt_input_ended = true;
        return false;
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(prompt_in);
    }
    if (c < '0' || c > '9') {
        while (c != EOF && !std::isspace(c)) c = std::getc(prompt_in);
        if (c == EOF) prompt_input_ended = true;
        return false;
    }
    std::uint32_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10u + std::uint32_t(c - '0');
        c = std::getc(prompt_in);
    }
    if (c != EOF) std::ungetc(c, prompt_in);
    value = negative ? 0u - v : v;
    return true;
}

void usage_and_prompts(char** argv, settings& s, const program_info& prog) {
    const char* name = argv && argv[0] ? argv[0] : "";
    if (prog.kind == program_kind::vorla)
        usage_vorla(name);
    else
        usage_pi(name);
    std::uint32_t v;
    status_write("Decimal number ? ");
    if (read_prompt_number(v)) s.decimals_count = v;
    status_write("Refresh time ? ");
    if (read_prompt_number(v)) s.refresh_time = seconds_to_ticks(v);
    if (prog.kind == program_kind::pi) {
        status_write("Formula (1,2,3) ? ");
        if (read_prompt_number(v)) s.formula = static_cast<std::uint16_t>(v);
    }
}

bool parse_command_line(int argc, char** argv, settings& s, const program_info& prog) {
    const bool is_pi = prog.kind == program_kind::pi;
    for (int i = argc - 1; i >= 1; --i) {
        const char* arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-') {
            if (!is_pi) {
                usage_and_prompts(argv, s, prog);
                return false;
            }
            line_write("parameter must start with / or -");
            usage_and_prompts(argv, s, prog);
            continue;
        }
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
        const char* value = std::strlen(arg) >= 3 ? arg + 3 : "";
        switch (letter) {
            case 'n':
                s.decimals_count = option_value(value);
                continue;
            case 't': {
                std::uint32_t secs = option_value(value);
                if (prog.t_bits == 16)
                    secs = static_cast<std::uint32_t>(std::int32_t(std::int16_t(std::uint16_t(secs))));
                s.refresh_time = seconds_to_ticks(secs);
                continue;
            }
            case 'r':
                s.raw_output = true;
                continue;
            case 'i':
                unlink(prog.context_file);
                continue;
            case 'c':
                s.console_output = true;
                continue;
            default:
                break;
        }
        if (is_pi) {
            switch (letter) {
                case 'f':
                    s.formula = static_cast<std::uint16_t>(option_value(value));
                    continue;
                case 's':
                    s.save_interval = static_cast<std::int32_t>(seconds_to_ticks(option_value(value)));
                    continue;
                case 'h':
                    usage_and_prompts(argv, s, prog);
                    continue;
                default:
                    line_write("unrecognized parameter");
                    usage_and_prompts(argv, s, prog);
                    continue;
            }
        }
        usage_and_prompts(argv, s, prog);
        return false;
    }
    return true;
}

#include "console/cmdline.hpp"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "console/clock.hpp"
#include "console/output.hpp"

std::FILE* prompt_in = stdin;


std::uint32_t seconds_to_ticks(std::uint32_t seconds) { return seconds * ticks_per_second; }

namespace {

std::uint32_t low_bits(std::uint32_t v, unsigned bits) { return bits >= 32 ? v : v & ((1u << bits) - 1); }

// A value in seconds narrowed to a signed field of `bits` bits, then in ticks.
std::uint32_t narrowed_seconds(std::uint32_t secs, unsigned bits) {
    if (bits == 16) secs = static_cast<std::uint32_t>(std::int32_t(std::int16_t(std::uint16_t(secs))));
    return seconds_to_ticks(secs);
}

}  // namespace

std::uint32_t option_value(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10u + std::uint32_t(*text++ - '0');
    return negative ? 0u - v : v;
}

prompt_read read_prompt_number(std::uint32_t& value) {
    int c;
    do c = std::getc(prompt_in);
    while (c != EOF && std::isspace(c));
    if (c == EOF) return prompt_read::ended;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(prompt_in);
    }
    if (c < '0' || c > '9') {
        while (c != EOF && !std::isspace(c)) c = std::getc(prompt_in);
        return c == EOF ? prompt_read::ended : prompt_read::not_a_number;
    }
    std::uint32_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10u + std::uint32_t(c - '0');
        c = std::getc(prompt_in);
    }
    if (c != EOF) std::ungetc(c, prompt_in);
    value = negative ? 0u - v : v;
    return prompt_read::number;
}

bool usage_and_prompts(char** argv, const command_line& cl) {
    status_write(cl.syntax, argv && argv[0] ? argv[0] : "");
    for (const char* line : cl.usage) line_write(line);
    for (const char* line : cl.closing) line_write(line);
    bool ended = false;
    for (const prompt_spec& p : cl.prompts) {
        status_write("%s", p.question);
        std::uint32_t v;
        const prompt_read got = read_prompt_number(v);
        if (got == prompt_read::ended) ended = true;
        if (got != prompt_read::number) continue;
        *p.number = p.kind == option_kind::seconds ? seconds_to_ticks(v) : low_bits(v, p.bits);
    }
    return ended;
}

scan_outcome parse_command_line(int argc, char** argv, const command_line& cl) {
    scan_outcome out;
    const bool stop_on_bad = cl.not_an_option == nullptr;
    auto bad = [&](const char* message) {
        if (!stop_on_bad) line_write(message);
        if (usage_and_prompts(argv, cl)) out.input_ended = true;
        if (stop_on_bad) out.go_on = false;
    };
    for (int i = argc - 1; i >= 1 && out.go_on; --i) {
        const char* arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-') {
            bad(cl.not_an_option);
            continue;
        }
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
        const char* value = std::strlen(arg) >= 3 ? arg + 3 : "";
        const option_spec* o = nullptr;
        for (const option_spec& candidate : cl.options)
            if (candidate.letter == letter) o = &candidate;
        if (!o) {
            bad(cl.unknown_option);
            continue;
        }
        switch (o->kind) {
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
                unlink(o->file);
                break;
            case option_kind::usage:
                if (usage_and_prompts(argv, cl)) out.input_ended = true;
                break;
        }
    }
    return out;
}

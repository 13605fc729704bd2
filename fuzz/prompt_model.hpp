// What the usage text and the prompts do from an input that is no terminal,
// stated from the console's contract: each question in turn, its answer from
// the reference reader; the end of the input leaves a question unanswered and
// goes on; an answer that is not a number, or a decimals count out of range,
// is reported and ends the prompts.
#pragma once
#include <string>

#include "console/cmdline.hpp"
#include "fuzz/harness.hpp"

namespace fz {

// The usage text as the table gives it, for a program named `name`.
inline std::string usage_text(const command_line& cl, const std::string& name) {
    std::string syntax = cl.syntax;
    const std::size_t at = syntax.find("%s");
    FZ_CHECK(at != std::string::npos, "the syntax line names the program");
    std::string text = syntax.substr(0, at) + name + syntax.substr(at + 2);
    for (const char* line : cl.usage) text += std::string(line) + "\n";
    for (const char* line : cl.closing) text += std::string(line) + "\n";
    return text;
}

// One round of prompts. The questions are the decimals count, the refresh
// time and (pi) the formula, in that order.
struct prompts_round {
    bool refused = false, input_ended = false, count_read = false;
    bool have[3] = {false, false, false};
    std::uint32_t value[3] = {0, 0, 0};  // as stored: the count, ticks, the formula's low 16 bits
    std::string texts;                   // the questions and the message, after the usage text
};

inline prompts_round ask_reference(reference_reader& in, const command_line& cl) {
    prompts_round r;
    FZ_CHECK(cl.prompts.size() == 2 || cl.prompts.size() == 3, "two or three questions");
    FZ_CHECK(cl.prompts[0].kind == option_kind::count && cl.prompts[1].kind == option_kind::seconds &&
                 (cl.prompts.size() == 2 || cl.prompts[2].bits == 16),
             "the count, the refresh time, the formula");
    for (std::size_t q = 0; q < cl.prompts.size(); ++q) {
        r.texts += cl.prompts[q].question;
        const reference_answer a = in.read();
        if (a.kind == reference_answer::ended) {
            r.input_ended = true;
            continue;
        }
        if (a.kind == reference_answer::not_a_number) {
            r.texts += "The answer \"" + a.line + "\" is not a number.\n";
            r.refused = true;
            return r;
        }
        if (q == 0) {
            if (a.got.beyond_count) {
                r.texts += "Decimals count " + a.got.shown + " is out of range (0 to 4294967295).\n";
                r.refused = true;
                return r;
            }
            r.count_read = true;
        }
        r.have[q] = true;
        r.value[q] = q == 0 ? a.got.value : q == 1 ? a.got.value * 1000u : (a.got.value & 0xFFFFu);
    }
    return r;
}

}  // namespace fz

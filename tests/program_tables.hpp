// The command-line tables of the four programs, as the tests and the fuzz
// targets drive them: each program's own options, usage text and questions,
// on a fresh run state, with what they fill read back as plain settings.
#pragma once
#include <cstdint>

#include "console/cmdline.hpp"
#include "kernel/config.hpp"
#include "pi/run.hpp"
#include "vorla/run.hpp"

enum class program_kind { vorla, pi };

struct program_info {
    program_kind kind;
    unsigned t_bits;  // -t is narrowed to this many bits before scaling
};

const program_info vorla32{program_kind::vorla, 32};
const program_info vorla16{program_kind::vorla, 16};
const program_info pi16{program_kind::pi, 16};
const program_info pi32{program_kind::pi, 32};

inline const char* config_name(const program_info& p) {
    if (p.kind == program_kind::pi) return p.t_bits == 16 ? "pi" : "pi32";
    return p.t_bits == 16 ? "vorla16" : "vorla32";
}

// What the command line and the prompts fill in a program's run state.
struct settings {
    std::uint32_t decimals_count = 0;
    std::uint32_t refresh_time = 0;
    std::uint16_t formula = 0;
    std::int32_t save_interval = 0;
    std::uint32_t threads = 0;
    bool console_output = false;
    bool raw_output = false;
};

template <class State>
void load(State& st, const settings& s) {
    st.decimals_count = s.decimals_count;
    st.refresh_setting = s.refresh_time;
    st.console_output = s.console_output;
    st.raw_output = s.raw_output;
    st.save_setting = std::uint32_t(s.save_interval);
    st.thread_setting = s.threads;
    if constexpr (requires { st.formula; }) st.formula = s.formula;
}

template <class State>
void store(const State& st, settings& s) {
    s.decimals_count = st.decimals_count;
    s.refresh_time = st.refresh_setting;
    s.console_output = st.console_output;
    s.raw_output = st.raw_output;
    s.save_interval = std::int32_t(st.save_setting);
    s.threads = st.thread_setting;
    if constexpr (requires { st.formula; }) s.formula = std::uint16_t(st.formula);
}

// f(the program's command line) on a fresh run state, with s in and out.
template <class F>
auto with_program(const program_info& p, settings& s, F f) {
    auto on = [&](auto& st) {
        load(st, s);
        auto result = f(st.cmdline);
        store(st, s);
        return result;
    };
    if (p.kind == program_kind::pi) {
        if (p.t_bits == 16) {
            pi_state<cfg16> st;
            return on(st);
        }
        pi_state<cfg32> st;
        return on(st);
    }
    if (p.t_bits == 16) {
        vorla_state<cfg16> st;
        return on(st);
    }
    vorla_state<cfg32> st;
    return on(st);
}

inline scan_outcome scan_line(int argc, char** argv, settings& s, const program_info& p) {
    return with_program(p, s, [&](const command_line& cl) { return parse_command_line(argc, argv, cl); });
}

inline bool parse(int argc, char** argv, settings& s, const program_info& p) {
    return scan_line(argc, argv, s, p).go_on;
}

inline prompts_outcome ask(char** argv, settings& s, const program_info& p) {
    return with_program(p, s, [&](const command_line& cl) { return usage_and_prompts(argv, cl); });
}

// The usage text and the prompts; whether the input ended.
inline bool prompts(char** argv, settings& s, const program_info& p) { return ask(argv, s, p).input_ended; }

// A whole run of the program on a fresh run state; its exit status.
inline int run_whole(const program_info& p, int argc, char** argv) {
    if (p.kind == program_kind::pi) {
        if (p.t_bits == 16) return pi_state<cfg16>().run(argc, argv);
        return pi_state<cfg32>().run(argc, argv);
    }
    if (p.t_bits == 16) return vorla_state<cfg16>().run(argc, argv);
    return vorla_state<cfg32>().run(argc, argv);
}

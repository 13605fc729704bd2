// A compute loop reduced to its refresh test, for the terminal tests.
//
//   key_probe REFRESH POINTS PASSES s|u [hold] [pass=MS]
//
// REFRESH is the refresh time in ticks (may be negative), POINTS and PASSES
// end the loop normally after that many refresh points or passes (0: never),
// s or u picks the signed or unsigned tick type of the two configurations.
// "hold" waits for SIGUSR1 after key mode is on, so that a test can type
// ahead before the first pass. "pass=MS" makes each pass take MS
// milliseconds instead of one.
//
// Prints "ready" once key mode is on, then per look at the keys "point key"
// or "point none" at a refresh point, "poll key" or "poll none" at a poll
// between refresh points (whether a key was waiting as the pass began) with
// the run clock in milliseconds after it; "pending N" when signal N asked
// for a stop in the middle of a pass; "ESC" and exit status 255 when the
// refresh test saw ESC, "stop N" and 255 when signal N asked the run to stop,
// "done" at a normal end. All of it on standard error, as the programs' texts.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/clock.hpp"
#include "console/keys.hpp"
#include "console/output.hpp"
#include "console/refresh.hpp"

namespace {

// The pass's arithmetic: signals taken meanwhile do not shorten it. A stop
// asked for during it is told at once, so that a test can go on from there.
void pass_work(long us) {
    static bool told = false;
    timespec left{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0) {
        if (stop_requested() && !told) {
            told = true;
            char text[32];
            std::snprintf(text, sizeof text, "pending %d", stop_requested());
            line_write(text);
        }
    }
}

void look(const char* what, bool waiting, std::uint32_t now) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %lu", what, waiting ? "key" : "none", static_cast<unsigned long>(now));
    line_write(text);
}

template <class T>
int run(T refresh_time, long points, long passes, long pass_time) {
    T last_display = run_clock<T>();
    long seen = 0;
    for (long pass = 1;; ++pass) {
        pass_work(pass_time);
        const bool waiting = key_waiting();
        switch (refresh_test(last_display, refresh_time)) {
            case refresh_result::escape:
                if (const int sig = stop_requested()) {
                    char text[32];
                    std::snprintf(text, sizeof text, "stop %d", sig);
                    line_write(text);
                } else {
                    line_write("ESC");
                }
                std::exit(255);
            case refresh_result::due:
                look("point", waiting, run_clock_ms());
                ++seen;
                break;
            case refresh_result::poll:
                look("poll", waiting, run_clock_ms());
                break;
            case refresh_result::none:
                break;
        }
        if ((points && seen >= points) || (passes && pass >= passes)) break;
    }
    line_write("done");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: key_probe REFRESH POINTS PASSES s|u [hold] [pass=MS]\n");
        return 2;
    }
    const long long refresh = std::strtoll(argv[1], nullptr, 10);
    const long points = std::strtol(argv[2], nullptr, 10);
    const long passes = std::strtol(argv[3], nullptr, 10);
    const bool is_signed = argv[4][0] == 's';
    bool hold = false;
    long pass_time = 1000;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "hold") == 0) hold = true;
        if (std::strncmp(argv[i], "pass=", 5) == 0) pass_time = std::strtol(argv[i] + 5, nullptr, 10) * 1000;
    }

    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (hold) sigprocmask(SIG_BLOCK, &usr1, nullptr);

    keys_begin();
    line_write("ready");
    if (hold) {
        int sig;
        sigwait(&usr1, &sig);
    }
    if (is_signed) return run<std::int32_t>(std::int32_t(refresh), points, passes, pass_time);
    return run<std::uint32_t>(std::uint32_t(refresh), points, passes, pass_time);
}

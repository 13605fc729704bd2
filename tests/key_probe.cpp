// A compute loop reduced to its refresh test, for the terminal tests.
//
//   key_probe REFRESH POINTS PASSES s|u [hold]
//
// REFRESH is the refresh time in ticks (may be negative), POINTS and PASSES
// end the loop normally after that many refresh points or passes (0: never),
// s or u picks the signed or unsigned tick type of the two configurations.
// "hold" waits for SIGUSR1 after key mode is on, so that a test can type
// ahead before the first pass.
//
// Prints "ready" once key mode is on, then per refresh point "point key" or
// "point none" (whether a key was waiting as the pass began), "ESC" and exit
// status 255 when the refresh test saw ESC, "done" at a normal end.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/keys.hpp"
#include "console/output.hpp"
#include "console/refresh.hpp"

namespace {

template <class T>
int run(T refresh_time, long points, long passes) {
    T last_display = run_clock<T>();
    long seen = 0;
    for (long pass = 1;; ++pass) {
        usleep(1000);  // the pass's arithmetic
        const bool waiting = key_waiting();
        switch (refresh_test(last_display, refresh_time)) {
            case refresh_result::escape:
                line_write("ESC");
                std::exit(255);
            case refresh_result::due:
                line_write(waiting ? "point key" : "point none");
                ++seen;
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
        std::fprintf(stderr, "usage: key_probe REFRESH POINTS PASSES s|u [hold]\n");
        return 2;
    }
    const long long refresh = std::strtoll(argv[1], nullptr, 10);
    const long points = std::strtol(argv[2], nullptr, 10);
    const long passes = std::strtol(argv[3], nullptr, 10);
    const bool is_signed = argv[4][0] == 's';
    const bool hold = argc > 5 && std::strcmp(argv[5], "hold") == 0;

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
    if (is_signed) return run<std::int32_t>(std::int32_t(refresh), points, passes);
    return run<std::uint32_t>(std::uint32_t(refresh), points, passes);
}

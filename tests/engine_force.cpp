// Preloaded by tests to force an engine in the programs: VORLA_PI_ENGINE=passes
// or split; unset or anything else leaves the choice to the program. Each
// step's engine, 'p' or 's', is appended to the file VORLA_PI_ENGINE_REPORT
// names, if any. With VORLA_PI_HOLD_BOUNDARY=I the run stops itself
// (SIGSTOP) as the split engine reaches its I-th boundary, counted from 1;
// with VORLA_PI_BOUNDARIES=off the engine makes none, to measure their cost.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <cstring>

extern "C" int vorla_pi_forced_engine() {
    const char* v = std::getenv("VORLA_PI_ENGINE");
    if (!v) return 0;
    if (std::strcmp(v, "passes") == 0) return 'p';
    if (std::strcmp(v, "split") == 0) return 's';
    return 0;
}

extern "C" void vorla_pi_engine_ran(int engine) {
    const char* name = std::getenv("VORLA_PI_ENGINE_REPORT");
    if (!name) return;
    const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char c = char(engine);
    if (write(fd, &c, 1) != 1) {
    }
    close(fd);
}

extern "C" void vorla_pi_engine_boundary() {
    static std::atomic<long> reached{0};
    const char* at = std::getenv("VORLA_PI_HOLD_BOUNDARY");
    if (at && ++reached == std::strtol(at, nullptr, 10)) kill(getpid(), SIGSTOP);
}

extern "C" int vorla_pi_engine_boundaries() {
    const char* v = std::getenv("VORLA_PI_BOUNDARIES");
    return !(v && std::strcmp(v, "off") == 0);
}

// Preloaded by tests to force an engine in the programs: VORLA_PI_ENGINE=passes
// or split; unset or anything else leaves the choice to the program.
#include <cstdlib>
#include <cstring>

extern "C" int vorla_pi_forced_engine() {
    const char* v = std::getenv("VORLA_PI_ENGINE");
    if (!v) return 0;
    if (std::strcmp(v, "passes") == 0) return 'p';
    if (std::strcmp(v, "split") == 0) return 's';
    return 0;
}

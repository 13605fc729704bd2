#include "console/engine.hpp"

// Defined only by a test's preloaded module: 'p' for the passes, 's' for the
// split engine, anything else for the programs' own choice.
extern "C" int vorla_pi_forced_engine() __attribute__((weak));
extern "C" void vorla_pi_engine_ran(int engine) __attribute__((weak));
extern "C" void vorla_pi_engine_boundary() __attribute__((weak));
extern "C" int vorla_pi_engine_boundaries() __attribute__((weak));

bool engine_boundaries() { return !vorla_pi_engine_boundaries || vorla_pi_engine_boundaries() != 0; }

void engine_boundary() {
    if (vorla_pi_engine_boundary) vorla_pi_engine_boundary();
}

void engine_ran(bool split) {
    if (vorla_pi_engine_ran) vorla_pi_engine_ran(split ? 's' : 'p');
}

engine_choice forced_engine() {
    if (!vorla_pi_forced_engine) return engine_choice::automatic;
    switch (vorla_pi_forced_engine()) {
        case 'p':
            return engine_choice::passes;
        case 's':
            return engine_choice::split;
        default:
            return engine_choice::automatic;
    }
}

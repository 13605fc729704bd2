// pi, on 16-bit limbs.
#include "kernel/config.hpp"
#include "pi/run.hpp"

int main(int argc, char** argv) { return pi_run<cfg16>(argc, argv); }

// pi, on 16-bit limbs; pi32 (PI_CFG32) on 32-bit limbs.
#include "kernel/config.hpp"
#include "pi/run.hpp"

#ifdef PI_CFG32
using pi_cfg = cfg32;
#else
using pi_cfg = cfg16;
#endif

int main(int argc, char** argv) { return pi_run<pi_cfg>(argc, argv); }

// vorla, on 32-bit limbs; vorla16 (VORLA_CFG16) on 16-bit limbs.
#include "kernel/config.hpp"
#include "vorla/run.hpp"

#ifdef VORLA_CFG16
using vorla_cfg = cfg16;
#else
using vorla_cfg = cfg32;
#endif

int main(int argc, char** argv) { return vorla_run<vorla_cfg>(argc, argv); }

// Comparison peer for vorla from another library: MPFR's exp(1) and its
// decimal conversion, the digits after the point written plainly, the last
// one truncated. Usage: peer_mpfr_e N out
#include <mpfr.h>

#include <cstdio>
#include <cstring>

#include "peer_fixed.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N out\n", argv[0]);
        return 2;
    }
    const unsigned long count = peer::parse_count(argv[1]);
    // 64 guard bits: the truncated digits are e's unless e has a run of
    // about twenty 9s or 0s there
    mpfr_t e, one;
    mpfr_init2(e, static_cast<mpfr_prec_t>(count * 3.3219280948873623 + 64));
    mpfr_init2(one, 2);
    mpfr_set_ui(one, 1, MPFR_RNDN);
    mpfr_exp(e, one, MPFR_RNDN);
    mpfr_exp_t point = 0;
    char* digits = mpfr_get_str(nullptr, &point, 10, count + 1, e, MPFR_RNDZ);
    if (!digits || point != 1 || std::strlen(digits) != count + 1) {
        std::fprintf(stderr, "conversion failed\n");
        return 1;
    }
    std::FILE* f = std::fopen(argv[2], "w");
    if (!f || std::fputs(digits + 1, f) < 0 || std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    mpfr_free_str(digits);
    mpfr_clear(e);
    mpfr_clear(one);
    return 0;
}

// Comparison peer for vorla: e - 2 by the series of 1/n! and again by nested
// division, each written as plain digits. Usage: peer_e N out1 out2
#include <cstdio>
#include <vector>

#include "peer_fixed.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s N out1 out2\n", argv[0]);
        return 2;
    }
    const unsigned long count = peer::parse_count(argv[1]);
    const mp_size_t F = peer::fraction_limbs(count);
    const mp_size_t L = F + 1;
    std::vector<mp_limb_t> term(L, 0), sum(L, 0);

    // Series: term = 1/k! for k = 2, 3, ... added into sum while non-zero.
    term[F] = 1;
    mp_size_t size = L;
    mp_limb_t k = 1;
    while (size > 0) {
        ++k;
        mpn_divrem_1(term.data(), 0, term.data(), size, k);
        size = peer::trim(term.data(), size);
        if (size > 0) peer::add_from(sum.data(), term.data(), size, L);
    }
    peer::write_digits(sum.data(), F, count, argv[2]);

    // Nested division over the whole number, divisors k down to 2.
    std::vector<mp_limb_t>& nested = term;
    for (mp_size_t i = 0; i < L; ++i) nested[i] = 0;
    for (mp_limb_t d = k; d >= 2; --d) {
        nested[F] = 1;
        mpn_divrem_1(nested.data(), 0, nested.data(), L, d);
    }
    peer::write_digits(nested.data(), F, count, argv[3]);
    return 0;
}

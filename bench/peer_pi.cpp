// Comparison peer for pi: 16*atn(1/5) - 4*atn(1/239), each arctangent by its
// alternating series, written as plain digits. Usage: peer_pi N out_file
#include <cstdio>
#include <vector>

#include "peer_fixed.hpp"

namespace {

// target = atn(1/k). power holds 1/k^n; term = power / n, out of place.
void atn(mp_limb_t* target, mp_limb_t* power, mp_limb_t* term, mp_limb_t k, mp_size_t L) {
    const mp_size_t F = L - 1;
    const mp_limb_t k2 = k * k;
    // Both calls in main share power, so what the previous series left in it has to be cleared.
    for (mp_size_t i = 0; i < L; ++i) power[i] = 0;
    power[F] = 1;
    mpn_divrem_1(power, 0, power, L, k);
    mp_size_t size = peer::trim(power, L);
    // The first term is 1/k itself, hence the loop starts at n = 3 with a subtraction.
    for (mp_size_t i = 0; i < L; ++i) target[i] = power[i];
    bool subtract = true;
    for (mp_limb_t n = 3;; n += 2) {
        // Only the low size limbs are divided; those above are already zero.
        mpn_divrem_1(power, 0, power, size, k2);
        size = peer::trim(power, size);
        if (size == 0) break;
        mpn_divrem_1(term, 0, power, size, n);
        mp_size_t term_size = peer::trim(term, size);
        // Later terms are smaller still, so the first one that comes out as zero ends the series.
        if (term_size == 0) break;
        if (subtract)
            peer::sub_from(target, term, term_size, L);
        else
            peer::add_from(target, term, term_size, L);
        subtract = !subtract;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N out_file\n", argv[0]);
        return 2;
    }
    const unsigned long count = peer::parse_count(argv[1]);
    const mp_size_t F = peer::fraction_limbs(count);
    const mp_size_t L = F + 1;
    std::vector<mp_limb_t> sum(L), work(L), power(L), term(L);

    atn(sum.data(), power.data(), term.data(), 5, L);
    mpn_mul_1(sum.data(), sum.data(), L, 16);
    atn(work.data(), power.data(), term.data(), 239, L);
    mpn_mul_1(work.data(), work.data(), L, 4);
    // Limb F now holds the 3 of pi. write_digits takes the fraction below it, so the output starts
    // at 1415.
    mpn_sub_n(sum.data(), sum.data(), work.data(), L);
    peer::write_digits(sum.data(), F, count, argv[2]);
    return 0;
}

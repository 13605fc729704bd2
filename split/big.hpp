// An owned GMP integer, and the passes' fixed-point numbers as integers: a
// number of N limbs of w bits, limb 0 the integer part and the fraction
// below it, most significant first, is the integer sum of x[i] B^(N-1-i),
// the count of its last limb's units.
#pragma once
#include <gmp.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "kernel/limb.hpp"

class big {
public:
    big() { mpz_init(v_); }
    explicit big(unsigned long x) { mpz_init_set_ui(v_, x); }
    big(const big& o) { mpz_init_set(v_, o.v_); }
    big(big&& o) noexcept {
        mpz_init(v_);
        mpz_swap(v_, o.v_);
    }
    big& operator=(const big& o) {
        mpz_set(v_, o.v_);
        return *this;
    }
    big& operator=(big&& o) noexcept {
        mpz_swap(v_, o.v_);
        return *this;
    }
    ~big() { mpz_clear(v_); }

    mpz_ptr get() { return v_; }
    mpz_srcptr get() const { return v_; }
    operator mpz_ptr() { return v_; }
    operator mpz_srcptr() const { return v_; }

    bool zero() const { return mpz_sgn(v_) == 0; }
    std::size_t bits() const { return zero() ? 0 : mpz_sizeinbase(v_, 2); }
    // gives the memory back at once, as a number of the tree is done with
    void release() {
        mpz_clear(v_);
        mpz_init(v_);
    }

private:
    mpz_t v_;
};

// The integer of a number of N limbs.
template <class L>
big big_of_limbs(const L* x, std::size_t N) {
    big v;
    mpz_import(v, N, 1, sizeof(L), 0, 0, x);
    return v;
}

// The number of N limbs of v mod B^N (a wider v is a caller's fault). It
// allocates nothing for a v that fits, so that the thread that watches the
// engine never waits in its memory.
template <class L>
void limbs_of_big(L* x, std::size_t N, mpz_srcptr v) {
    constexpr unsigned w = limb_traits<L>::bits;
    std::memset(x, 0, N * sizeof(L));
    if (mpz_sgn(v) == 0) return;
    if (mpz_sizeinbase(v, 2) > std::size_t(w) * N) {
        big low;
        mpz_tdiv_r_2exp(low, v, std::size_t(w) * N);
        limbs_of_big(x, N, low);
        return;
    }
    const std::size_t need = (mpz_sizeinbase(v, 2) + w - 1) / w;
    std::size_t count = 0;
    mpz_export(x + (N - need), &count, 1, sizeof(L), 0, 0, v);
}

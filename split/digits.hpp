// The decimals writer's digits in closed form. A step multiplies the
// fraction f (nb bits) by 10^k, takes the integer part as k digits and drops
// the lowest limb. Over s steps
//   f 10^(k s) = D 2^nb + f_s 2^(w s) + E,
// D the s k digits, f_s the fraction after them and E = sum over i < s of
// e_i 2^(w i) 10^(k (s-1-i)), e_i the limb dropped at step i. E depends on
// the lowest s limbs h of f alone and splits as the steps do:
//   E(h, s) = E(h mod 2^(w a), a) 10^(k (s-a)) + E(h', s-a) 2^(w a),
//   h' = ((h 10^(k a) - E(h mod 2^(w a), a)) >> w a) mod 2^(w (s-a)).
#pragma once
#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "split/big.hpp"
#include "split/fork.hpp"

namespace split {

// Below this many digits a number is converted whole.
inline constexpr std::uint64_t decimal_half_least = 1 << 16;

class digit_steps {
public:
    // The powers of 10^k that E(h, s) needs are made here, before the
    // threads share them.
    digit_steps(unsigned w, unsigned k, std::uint64_t s) : w_(w), k_(k) {
        powers_[1];
        note_sizes(s);
        for (auto& [j, p] : powers_) mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(k_ * j));
    }

    // 10^(k j), for a j that the constructor's s reaches
    const big& power(std::uint64_t j) const { return powers_.at(j); }

    // E(h, s) into E, on `spread` threads; h is consumed. E(h mod 2^(w a), a)
    // goes beside h 10^(k a), and E(h', s - a) beside E(h mod 2^(w a), a)
    // 10^(k (s-a)).
    void dropped(big& E, big& h, std::uint64_t s, unsigned spread = 1) const {
        if (s <= leaf_steps) {
            mpz_set_ui(E, 0);
            big t, e;
            for (std::uint64_t i = 0; i < s; ++i) {
                mpz_mul(t, h, power(1));
                mpz_mul(E, E, power(1));
                mpz_fdiv_r_2exp(e, t, w_);
                mpz_mul_2exp(e, e, w_ * i);
                mpz_add(E, E, e);
                mpz_fdiv_q_2exp(h, t, w_);
                mpz_fdiv_r_2exp(h, h, w_ * (s - i - 1));
            }
            return;
        }
        const std::uint64_t a = s / 2;
        spread = spread_for(s, spread);
        big low, E1;
        mpz_fdiv_r_2exp(low, h, w_ * a);
        both(
            spread, [&] { dropped(E1, low, a, half_of(spread)); }, [&] { mpz_mul(h, h, power(a)); });
        mpz_sub(h, h, E1);
        mpz_fdiv_q_2exp(h, h, w_ * a);
        mpz_fdiv_r_2exp(h, h, w_ * (s - a));
        big upper;
        both(
            spread, [&] { dropped(E, h, s - a, half_of(spread)); }, [&] { mpz_mul(upper, E1, power(s - a)); });
        E1.release();
        mpz_mul_2exp(E, E, w_ * a);
        mpz_add(E, E, upper);
    }

private:
    static constexpr std::uint64_t leaf_steps = 8;

    void note_sizes(std::uint64_t s) {
        if (s <= leaf_steps || !seen_.insert(s).second) return;
        powers_[s / 2];
        powers_[s - s / 2];
        note_sizes(s / 2);
        note_sizes(s - s / 2);
    }

    unsigned w_, k_;
    std::map<std::uint64_t, big> powers_;
    std::set<std::uint64_t> seen_;
};

// D as exactly len decimal digits, leading zeros included (D < 10^len), into
// out; halves on `spread` threads.
inline void decimal_digits(char* out, std::uint64_t len, big& D, unsigned spread) {
    if (spread >= 2 && len >= 2 * decimal_half_least) {
        const std::uint64_t low_len = len / 2;
        big low, ten;
        mpz_ui_pow_ui(ten, 10, static_cast<unsigned long>(low_len));
        mpz_tdiv_qr(D, low, D, ten);
        ten.release();
        both(
            spread, [&] { decimal_digits(out, len - low_len, D, half_of(spread)); },
            [&] { decimal_digits(out + (len - low_len), low_len, low, rest_of(spread)); });
        return;
    }
    if (len == 0) return;
    // GMP writes a NUL after its digits: the last digit is set apart so that
    // the NUL falls on its place, inside this run
    const unsigned long last = mpz_tdiv_q_ui(D, D, 10);
    if (D.zero()) {
        std::memset(out, '0', len - 1);
        out[len - 1] = char('0' + last);
        return;
    }
    // exact, or one more; never more than the len - 1 that D / 10 has at most
    const std::size_t most = std::min<std::size_t>(mpz_sizeinbase(D, 10), len - 1);
    char* at = out + (len - 1 - most);
    mpz_get_str(at, 10, D);
    if (at[most - 1] == '\0') {  // one digit fewer than guessed
        std::memmove(at + 1, at, most - 1);
        *at = '0';
    }
    out[len - 1] = char('0' + last);
    std::memset(out, '0', std::size_t(at - out));
}

// The last r digits, drawn from f_s (left bits) without a drop.
inline void short_group(char* out, big& f_s, std::uint64_t left, std::uint64_t r) {
    big d;
    for (std::uint64_t i = 0; i < r; ++i) {
        mpz_mul_ui(f_s, f_s, 10);
        mpz_fdiv_q_2exp(d, f_s, left);
        mpz_fdiv_r_2exp(f_s, f_s, left);
        out[i] = char('0' + mpz_get_ui(d));
    }
}

// How many of the first drops reach M = f 10^(k s) - E within 2^(nb -
// guard): the rest of E, T = sum over i >= m of e_i 2^(w i) 10^(k (s-1-i)),
// is below 2^(w (m+1)) 10^(k (s-m)) / (10^k - 2^w), since each drop is
// multiplied by 10^k fewer times than the one before it and 2^w < 10^k.
inline std::uint64_t drops_that_count(unsigned w, unsigned k, std::uint64_t s, std::uint64_t nb, unsigned guard) {
    const long double l10 = std::log2(10.0L), per = k * l10 - w;
    const long double over =
        w + (long double)k * s * l10 - std::log2(std::pow(10.0L, k) - std::pow(2.0L, w)) - (long double)nb + guard + 4;
    if (over <= 0) return 0;
    const long double m = std::ceil(over / per);
    return m >= (long double)s ? s : std::uint64_t(m);
}

// The `count` digits the writer draws from the fraction of `value`, a
// number of N limbs of w bits, k digits to a limb dropped; into out, on
// `spread` threads.
//
// Only the first drops weigh on the digits: with A = f 10^(k s) less their
// part of E, M = A - T with 0 <= T < 2^(nb - guard). Where the low nb bits
// of A leave room for T, the digits of A are those of M; elsewhere (about
// once in 2^guard), and with `exact`, E is made whole.
inline void writer_digits(char* out, mpz_srcptr value, std::size_t N, unsigned w, unsigned k, std::uint64_t count,
                          unsigned spread = 1, bool exact = false, unsigned guard = 64) {
    const std::uint64_t nb = std::uint64_t(w) * (N - 1);
    const std::uint64_t s = count / k, r = count % k, head = k * s;
    const std::uint64_t ws = std::uint64_t(w) * s;
    big f;
    mpz_fdiv_r_2exp(f, value, nb);
    const std::uint64_t m = drops_that_count(w, k, s, nb, guard);
    if (!exact && m < s && guard < nb) {
        big E, A, low;
        mpz_fdiv_r_2exp(low, f, w * m);
        digit_steps(w, k, m).dropped(E, low, m);
        big ten;
        mpz_ui_pow_ui(ten, 10, static_cast<unsigned long>(k * m));
        mpz_mul(A, f, ten);
        mpz_sub(A, A, E);
        E.release();
        mpz_ui_pow_ui(ten, 10, static_cast<unsigned long>(k * (s - m)));
        mpz_mul(A, A, ten);
        ten.release();
        big rest, reach;
        mpz_fdiv_r_2exp(rest, A, nb);
        mpz_setbit(reach, nb - guard);  // T stays below it
        if (mpz_cmp(rest, reach) >= 0) {
            bool settled = r == 0;
            char last[32];
            if (!settled) {
                // f_s lies between these two; the digits must not tell them apart
                big hi, lo;
                mpz_fdiv_q_2exp(hi, rest, ws);
                mpz_sub(lo, rest, reach);
                mpz_fdiv_q_2exp(lo, lo, ws);
                char other[32];
                short_group(last, hi, nb - ws, r);
                short_group(other, lo, nb - ws, r);
                settled = std::memcmp(last, other, r) == 0;
            }
            if (settled) {
                rest.release();
                mpz_fdiv_q_2exp(A, A, nb);
                decimal_digits(out, head, A, spread);
                std::memcpy(out + head, last, r);
                return;
            }
        }
    }
    // E whole: its dropped limbs one by one, by halves
    const digit_steps steps(w, k, s);
    big E, M;
    big h;
    mpz_fdiv_r_2exp(h, f, ws);
    steps.dropped(E, h, s, spread);
    big ten_ks;
    mpz_ui_pow_ui(ten_ks, 10, static_cast<unsigned long>(k * s));
    mpz_mul(M, f, ten_ks);
    ten_ks.release();
    f.release();
    mpz_sub(M, M, E);
    E.release();
    big D, rest;
    mpz_fdiv_q_2exp(D, M, nb);
    mpz_fdiv_r_2exp(rest, M, nb);
    M.release();
    decimal_digits(out, head, D, spread);
    mpz_fdiv_q_2exp(rest, rest, ws);
    short_group(out + head, rest, nb - ws, r);
}

}  // namespace split

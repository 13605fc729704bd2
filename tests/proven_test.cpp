// The error bounds against the exact errors of the kernel's own loops, the
// proven count against a plain prefix comparison, and pi's far bits against
// the reference decimals.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/decimals.hpp"
#include "kernel/loops.hpp"
#include "kernel/pi_bits.hpp"
#include "kernel/proven.hpp"
#include "kernel/sizing.hpp"

namespace {

constexpr cpu_path path = cpu_path::portable;

// An mpz_t that frees itself.
struct big {
    mpz_t v;
    big() { mpz_init(v); }
    big(const big&) = delete;
    ~big() { mpz_clear(v); }
    operator mpz_ptr() { return v; }
    mpz_ptr operator->() { return v; }  // for the macros, mpz_sgn
};

// The number as an integer count of its last limb's unit.
template <class L>
void value_of(mpz_ptr out, const std::vector<L>& x) {
    mpz_set_ui(out, 0);
    for (L limb : x) {
        mpz_mul_2exp(out, out, sizeof(L) * 8);
        mpz_add_ui(out, out, limb);
    }
}

template <class L>
std::vector<L> limbs_of(mpz_srcptr value, std::size_t N) {
    std::vector<L> x(N);
    big rest;
    mpz_set(rest, value);
    for (std::size_t i = N; i-- > 0;) {
        x[i] = static_cast<L>(mpz_get_ui(rest));
        mpz_fdiv_q_2exp(rest, rest, sizeof(L) * 8);
    }
    return x;
}

// (exact - value) in units of the last limb, the exact value given as an
// integer count of 2^-guard of that unit.
double error_of(mpz_srcptr exact_scaled, mpz_srcptr value, unsigned guard_bits) {
    big diff;
    mpz_mul_2exp(diff, value, guard_bits);
    mpz_sub(diff, exact_scaled, diff);
    return mpz_get_d(diff) / std::ldexp(1.0, int(guard_bits));
}

constexpr unsigned guard_bits = 64;

// atn(1/k) 2^(bits + 64), short by less than 2^10 (the terms' floors).
void atn_scaled(mpz_ptr out, std::uint64_t bits, std::uint32_t k) {
    big term, power;
    mpz_set_ui(out, 0);
    mpz_set_ui(power, 1);
    mpz_mul_2exp(power, power, bits + guard_bits);
    mpz_fdiv_q_ui(power, power, k);
    for (std::uint64_t n = 1, i = 0; mpz_sgn(power) != 0; n += 2, ++i) {
        mpz_fdiv_q_ui(term, power, n);
        if (i % 2) mpz_sub(out, out, term); else mpz_add(out, out, term);
        mpz_fdiv_q_ui(power, power, k);
        mpz_fdiv_q_ui(power, power, k);
    }
}

// (e - 2) 2^(bits + 64), short by less than a term count.
void e_scaled(mpz_ptr out, std::uint64_t bits) {
    big term;
    mpz_set_ui(out, 0);
    mpz_set_ui(term, 1);
    mpz_mul_2exp(term, term, bits + guard_bits);
    for (unsigned long k = 2; mpz_sgn(term) != 0; ++k) {
        mpz_fdiv_q_ui(term, term, k);
        mpz_add(out, out, term);
    }
}

template <class L>
class Bounds : public ::testing::Test {};
using widths = ::testing::Types<std::uint16_t, std::uint32_t>;
TYPED_TEST_SUITE(Bounds, widths);

// The series and the nested division of the kernel's loops, for sizes from
// the smallest up: the exact error lies within each bound.
TYPED_TEST(Bounds, ESeriesAndNestedDivisionWithinTheirBounds) {
    using L = TypeParam;
    constexpr unsigned bits = sizeof(L) * 8;
    std::mt19937_64 rng(17);
    std::vector<std::size_t> sizes = {2, 3, 4, 5, 8, 13, 40, 100};
    for (int i = 0; i < 12; ++i) sizes.push_back(2 + rng() % 1500);
    for (std::size_t N : sizes) {
        std::vector<L> term(N), sum(N);
        term[0] = 1;
        std::size_t lead = 1, k = 2;
        series_loop<path>(term.data(), sum.data(), lead, k, N, true, [] { return true; });
        big exact, value;
        e_scaled(exact, std::uint64_t(bits) * (N - 1));
        value_of(value, sum);
        const double series = error_of(exact, value, guard_bits);
        const error_range e1 = e_series_error(N, bits);
        EXPECT_TRUE(series >= e1.low && series <= e1.high) << "N=" << N << " error " << series;
        EXPECT_LE(e1.high, double(k) + 2) << "N=" << N;  // no looser than the terms made, near enough

        std::vector<L> nested(N);
        std::size_t divisor = k;
        nested_loop<path>(nested.data(), lead, divisor, N, true, [] { return true; });
        value_of(value, nested);
        const double division = error_of(exact, value, guard_bits);
        const error_range e2 = e_nested_error();
        EXPECT_TRUE(division >= e2.low && division <= e2.high) << "N=" << N << " error " << division;
    }
}

TYPED_TEST(Bounds, ArctangentsWithinTheirBounds) {
    using L = TypeParam;
    constexpr unsigned bits = sizeof(L) * 8;
    std::mt19937_64 rng(23);
    for (std::uint32_t k : {5u, 18u, 57u, 239u, 682u, 12943u}) {
        std::vector<std::size_t> sizes = {2, 3, 7, 50};
        for (int i = 0; i < 6; ++i) sizes.push_back(2 + rng() % 1200);
        for (std::size_t N : sizes) {
            std::vector<L> target(N), power(N), term(N);
            std::size_t lead = 0;
            std::uint64_t n = 0;
            std::int32_t sign = 0;
            atn_start<path>(target.data(), power.data(), lead, n, sign, k, N);
            atn_passes<path>(target.data(), power.data(), term.data(), lead, n, sign, k, N, true, [] { return true; });
            big exact, value;
            atn_scaled(exact, std::uint64_t(bits) * (N - 1), k);
            value_of(value, target);
            const double error = error_of(exact, value, guard_bits);
            const error_range bound = atn_error(N, bits, k);
            EXPECT_TRUE(error >= bound.low && error <= bound.high)
                << "k=" << k << " N=" << N << " error " << error << " in [" << bound.low << ", " << bound.high << "]";
            // the bound counts terms as the run makes them, near enough
            EXPECT_LE(bound.high - bound.low, double(n + 1) / 2 + 3) << "k=" << k << " N=" << N;
        }
    }
}

// The writer's loss: the digits of a number as the writer draws them are
// those of the number less less than writer_loss units, truncated.
TYPED_TEST(Bounds, WriterLossWithinItsBound) {
    using L = TypeParam;
    constexpr unsigned bits = sizeof(L) * 8;
    const double K = digits_per_limb_of(bits);
    std::mt19937_64 rng(29);
    for (int i = 0; i < 40; ++i) {
        const std::size_t N = 2 + rng() % 300;
        std::vector<L> x(N);
        for (std::size_t j = 1; j < N; ++j) x[j] = static_cast<L>(rng());
        std::vector<L> y = x;
        std::size_t n = 0;
        digit_tail tail;
        std::string text;
        mp_write_decimals<path>(y.data(), N, K, true, true, n, tail,
                                [&](const char* t, std::size_t len) { text.append(t, len); },
                                [](std::uint64_t) { return true; });
        std::string written;
        for (char c : text)
            if (c != '\n') written += c;
        // value - digits 10^-(D+1), in units of the last limb, times 2^20:
        // (value 10^(D+1) - digits 2^W) 2^20 / 10^(D+1)
        big value, digits, ten, diff, whole;
        value_of(value, x);
        mpz_set_str(digits, written.c_str(), 10);
        mpz_ui_pow_ui(ten, 10, written.size());
        mpz_mul(diff, value, ten);
        mpz_mul_2exp(whole, digits, bits * (N - 1));
        mpz_sub(diff, diff, whole);
        ASSERT_GE(mpz_sgn(diff), 0) << "N=" << N;  // never more than the number
        mpz_mul_2exp(diff, diff, 20);
        mpz_fdiv_q(diff, diff, ten);
        const double loss_and_truncation = std::ldexp(mpz_get_d(diff), -20);
        // the truncation: below one last digit, 2^W / 10^(D+1) units
        const double last_digit = 1.00001 / digit_scale(N, bits, written.size() - 1);
        EXPECT_LT(loss_and_truncation, writer_loss(bits) + last_digit) << "N=" << N;
    }
}

// -- the proven count ---------------------------------------------------------------------

digit_tail tail_of(const std::string& digits) {
    digit_tail tail;
    for (std::size_t i = 0; i < digits.size(); i += 19)
        tail.take(digits.data() + i, std::min<std::size_t>(19, digits.size() - i));
    return tail;
}

struct count_case {
    std::string digits;
    error_range error;  // in units of the last digit
    std::uint64_t proven;
};

TEST(ProvenDecimals, Cases) {
    const std::string long_zeros = "1234" + std::string(3000, '0') + "5";
    const count_case cases[] = {
        {"123456789", {0, 0}, 9},            // the digits of the exact value, truncated
        {"123456789", {0, 0.5}, 7},          // ...789 + 1.5 reaches ...790
        {"123456785", {0, 0.5}, 8},
        {"120000000", {-0.5, 0}, 1},         // a run of 0s below
        {"120000001", {-0.5, 0}, 8},
        {"199999999", {0, 0.7}, 0},          // 9s up to the first decimal
        {"299999999", {-0.7, 0}, 8},         // below only: the 9s do not matter
        {"5", {0, 0}, 1},
        {"5", {-6, 0}, 0},                   // below 0: no digit certain
        {"123456789", {1, 0}, 0},            // an empty range proves nothing
        {"123456789", {2.5, 3.2}, 7},        // a range above the number: ...792.5 to ...793.2
        {long_zeros, {-7, 0}, 3},            // a long run of 0s: 1233999...
        {"1234" + std::string(10000, '0') + "5", {-7, 0}, 0},  // longer than what is kept
        {"1234" + std::string(30, '9') + "5", {0, 7}, 3},
    };
    for (const count_case& c : cases)
        EXPECT_EQ(proven_decimals(tail_of(c.digits), c.error, 1.0), c.proven)
            << c.digits.substr(0, 40) << " [" << c.error.low << ", " << c.error.high << "]";
    // scale: units of the last digit per unit of the error
    EXPECT_EQ(proven_decimals(tail_of("123456789"), {0, 0.05}, 10.0), 7u);
}

// Against the plain definition: the leading digits that the lowest and the
// highest value of the range share with the digits written. The range ends
// at half units here, so its extreme digit strings are exact integers.
TEST(ProvenDecimals, AgainstCommonPrefixes) {
    std::mt19937_64 rng(31);
    for (int i = 0; i < 20000; ++i) {
        const std::size_t len = 1 + rng() % 40;
        std::string s;
        for (std::size_t j = 0; j < len; ++j) {
            const unsigned r = rng() % 10;
            s += char('0' + (r < 3 ? 0 : r < 6 ? 9 : rng() % 10));  // runs of 0s and 9s
        }
        const long below = long(rng() % 2000) - 1000, above = long(rng() % 2000) - 1000;
        const long lo = std::min(below, above), hi = std::max(below, above);
        const error_range error{double(lo) - 0.5, double(hi) + 0.5};
        big S, low, high, limit;
        mpz_set_str(S, s.c_str(), 10);
        mpz_ui_pow_ui(limit, 10, len);
        // lowest value S + lo - 0.5, floor S + lo - 1; highest below S + 1 + hi + 0.5, floor S + hi + 1
        if (lo - 1 >= 0) mpz_add_ui(low, S, lo - 1); else mpz_sub_ui(low, S, 1 - lo);
        if (hi + 1 >= 0) mpz_add_ui(high, S, hi + 1); else mpz_sub_ui(high, S, -(hi + 1));
        std::uint64_t want = 0;
        if (mpz_sgn(low) >= 0 && mpz_cmp(high, limit) < 0) {
            std::vector<char> a(len + 2), b(len + 2);
            gmp_snprintf(a.data(), a.size(), "%0*Zd", int(len), low.v);
            gmp_snprintf(b.data(), b.size(), "%0*Zd", int(len), high.v);
            while (want < len && a[want] == s[want] && b[want] == s[want]) ++want;
        }
        ASSERT_EQ(proven_decimals(tail_of(s), error, 1.0), want) << s << " [" << lo << " - 0.5, " << hi << " + 0.5]";
    }
}

// -- pi's far bits ------------------------------------------------------------------------

std::string pi_decimals() {
    std::ifstream in(VORLA_PI_REF);
    std::string d;
    in >> d;
    return d;
}

// frac(pi) 2^bits, truncated, from the reference decimals: exact while
// 2^bits stays far below 10^decimals.
constexpr std::uint64_t pi_bits_known = 4 * 400000 + 128;

const big& pi_fraction_known() {
    static big f;
    static const bool made = [] {
        const std::string decimals = pi_decimals();
        big ten;
        mpz_set_str(f, decimals.c_str(), 10);
        mpz_mul_2exp(f, f, pi_bits_known);
        mpz_ui_pow_ui(ten, 10, decimals.size());
        mpz_fdiv_q(f, f, ten);
        return decimals.size() > 1000000;
    }();
    EXPECT_TRUE(made);
    return f;
}

void pi_fraction_scaled(mpz_ptr out, std::uint64_t bits) {
    mpz_fdiv_q_2exp(out, pi_fraction_known().v, pi_bits_known - bits);
}

TEST(PiBits, AgainstTheReferenceDecimals) {
    std::mt19937_64 rng(37);
    std::vector<std::uint64_t> places = {0, 1, 2, 3, 10, 1000, 65535, 400000};
    for (int i = 0; i < 6; ++i) places.push_back(rng() % 100000);
    for (std::uint64_t d : places) {
        big want;
        pi_fraction_scaled(want, 4 * d + 64);
        const std::uint64_t low64 = mpz_get_ui(want);  // the 64 bits after the first 4d
        const pi_fraction got = pi_fraction_at(d);
        const std::int64_t off = static_cast<std::int64_t>(got.value - low64);
        EXPECT_LE(off < 0 ? -off : off, std::int64_t(got.error)) << "d=" << d;
    }
}

// A computed pi off by a known error: the check finds it, to well within
// a unit, and a number off by more than its bound is found out.
TEST(PiBits, ErrorOfAComputedPi) {
    std::mt19937_64 rng(41);
    for (int i = 0; i < 60; ++i) {
        const bool wide = i % 2;
        const std::size_t N = 2 + rng() % 3000;
        const unsigned bits = wide ? 32 : 16;
        big exact, x;
        pi_fraction_scaled(exact, std::uint64_t(bits) * (N - 1));
        const long error = long(rng() % 20001) - 10000;
        if (error >= 0) mpz_sub_ui(x, exact, error); else mpz_add_ui(x, exact, -error);
        if (mpz_sgn(x) < 0) continue;
        const error_range outer{-20000, 20000};
        const error_range got = wide ? pi_error_checked(limbs_of<std::uint32_t>(x, N).data(), N, 32, outer)
                                     : pi_error_checked(limbs_of<std::uint16_t>(x, N).data(), N, 16, outer);
        // the exact error is error plus pi's fraction below the last limb
        if (got.low == outer.low && got.high == outer.high) {
            EXPECT_LT(bits * (N - 1), 20u) << "N=" << N;  // too few bits to check
            continue;
        }
        EXPECT_LE(got.low, double(error) + 1) << "N=" << N;
        EXPECT_GE(got.high, double(error)) << "N=" << N;
        EXPECT_LT(got.high - got.low, 1.01) << "N=" << N;
        // the same number against a bound that it breaks
        const error_range tight{double(error) + 50, double(error) + 100};
        const error_range broken = wide ? pi_error_checked(limbs_of<std::uint32_t>(x, N).data(), N, 32, tight)
                                        : pi_error_checked(limbs_of<std::uint16_t>(x, N).data(), N, 16, tight);
        EXPECT_GT(broken.low, broken.high) << "N=" << N;
    }
}

}  // namespace

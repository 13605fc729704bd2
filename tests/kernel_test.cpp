// The primitives against their defining edge cases and against GMP's integers.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel/mp.hpp"
#include "tests/kernel_testing.hpp"

namespace {

template <class L>
constexpr L top = static_cast<L>(~L(0));

// Limbs [from, to) as one integer, most significant first.
template <class L>
void to_mpz(mpz_t z, const std::vector<L>& x, std::size_t from, std::size_t to) {
    if (to <= from) {
        mpz_set_ui(z, 0);
        return;
    }
    mpz_import(z, to - from, 1, sizeof(L), 0, 0, x.data() + from);
}

// Writes z into limbs [from, to), most significant first, zero-padded.
template <class L>
void from_mpz(std::vector<L>& x, std::size_t from, std::size_t to, const mpz_t z) {
    std::vector<L> tmp(to - from + 8, 0);
    std::size_t count = 0;
    mpz_export(tmp.data(), &count, 1, sizeof(L), 0, 0, z);
    ASSERT_LE(count, to - from);
    std::fill(x.begin() + from, x.begin() + to, L(0));
    std::copy(tmp.begin(), tmp.begin() + count, x.begin() + (to - count));
}

template <class L>
std::vector<L> random_number(std::mt19937_64& rng, std::size_t N) {
    std::vector<L> x(N);
    for (auto& v : x) v = static_cast<L>(rng());
    // Runs of zero and all-ones limbs make carries and lead moves likely.
    if (N > 2 && rng() % 2) {
        std::size_t a = rng() % N, b = a + rng() % (N - a);
        L fill = (rng() % 2) ? L(0) : top<L>;
        for (std::size_t i = a; i < b; ++i) x[i] = fill;
    }
    return x;
}

template <class L>
class Kernel : public path_test {};
TYPED_TEST_SUITE(Kernel, limb_widths);

class KernelWide : public path_test {};

TYPED_TEST(Kernel, DivSmallEdgeCases) {
    using L = TypeParam;
    constexpr L half = L(L(1) << (sizeof(L) * 8 - 1));
    struct Case {
        std::vector<L> x;
        L lead;
        L d;
        std::vector<L> want;
        L want_lead;
    };
    const std::vector<Case> cases = {
        {{1, 0, 0, 0}, 1, 2, {0, half, 0, 0}, 2},        // 1 / 2
        {{0, 5, 7, 9}, 1, 1, {0, 5, 7, 9}, 2},           // d = 1: lead moves over a zero limb
        {{3, 5, 7, 9}, 1, 1, {3, 5, 7, 9}, 1},           // d = 1: stays on a non-zero limb
        {{0, 0, 1, 0}, 1, 3, {0, 0, 0, top<L> / 3}, 2},  // at most one step per call
        {{0, 0, 0, 5}, 4, 7, {0, 0, 0, 0}, 5},           // lead = N: the number vanishes
        {{0, 0, 0, 5}, 4, 5, {0, 0, 0, 1}, 4},
        {{9, 9, 9, 9}, 3, 9, {9, 9, 1, 1}, 3},           // positions below lead untouched
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto x = cases[i].x;
        L lead = cases[i].lead;
        mp_div_small<test_path>(x.data(), lead, cases[i].d, x.size());
        EXPECT_EQ(x, cases[i].want) << "case " << i;
        EXPECT_EQ(lead, cases[i].want_lead) << "case " << i;
    }
    // Two zero limbs on top and lead 1: one step per call.
    std::vector<L> x = {0, 0, 5, 5};
    L lead = 1;
    mp_div_small<test_path>(x.data(), lead, L(1), x.size());
    EXPECT_EQ(lead, 2);
    mp_div_small<test_path>(x.data(), lead, L(1), x.size());
    EXPECT_EQ(lead, 3);
}

TYPED_TEST(Kernel, NextDigitEdgeCases) {
    using L = TypeParam;
    constexpr L half = L(L(1) << (sizeof(L) * 8 - 1));
    std::vector<L> x = {0, half, 0, 0};
    EXPECT_EQ(mp_next_digit<test_path>(x.data(), 4, 4), '5');
    EXPECT_EQ(x, (std::vector<L>{0, 0, 0, 0}));
    EXPECT_EQ(mp_next_digit<test_path>(x.data(), 4, 4), '0');

    // n < N leaves the tail alone; limb 0 is never touched.
    std::vector<L> y = {7, top<L>, top<L>, 123};
    const char d = mp_next_digit<test_path>(y.data(), 3, 4);
    EXPECT_EQ(d, '9');
    EXPECT_EQ(y[0], 7);
    EXPECT_EQ(y[3], 123);
    EXPECT_EQ(y[2], L(top<L> - 9));
    EXPECT_EQ(y[1], top<L>);
}

TYPED_TEST(Kernel, AddSubEdgeCases) {
    using L = TypeParam;
    const std::size_t N = 6;
    std::vector<L> ones(N, top<L>);
    ones[0] = 0;
    std::vector<L> unit(N, 0);
    unit[N - 1] = 1;
    std::vector<L> one(N, 0);
    one[0] = 1;

    auto x = ones;
    mp_add<test_path>(x.data(), unit.data(), N, N);
    EXPECT_EQ(x, one);  // the carry ripples through every fraction limb

    x = one;
    mp_sub<test_path>(x.data(), unit.data(), N, N);
    EXPECT_EQ(x, ones);

    // y's limb 0 is ignored without a carry into it, added with one.
    std::vector<L> y = {5, 1, 0, 0, 0, 0};
    x = std::vector<L>(N, 0);
    mp_add<test_path>(x.data(), y.data(), 2, N);
    EXPECT_EQ(x, (std::vector<L>{0, 1, 0, 0, 0, 0}));
    x = {0, top<L>, 0, 0, 0, 0};
    mp_add<test_path>(x.data(), y.data(), 2, N);
    EXPECT_EQ(x, (std::vector<L>{6, 0, 0, 0, 0, 0}));

    // A carry or borrow out of limb 0 is dropped, nothing outside is touched.
    std::vector<L> guard(N + 2, 0x55);
    std::vector<L> all(N, top<L>);
    std::copy(all.begin(), all.end(), guard.begin() + 1);
    mp_add<test_path>(guard.data() + 1, unit.data(), N, N);
    EXPECT_EQ(guard.front(), 0x55);
    EXPECT_EQ(guard.back(), 0x55);
    EXPECT_EQ(std::vector<L>(guard.begin() + 1, guard.end() - 1), std::vector<L>(N, 0));
    mp_sub<test_path>(guard.data() + 1, unit.data(), N, N);
    EXPECT_EQ(guard.front(), 0x55);
    EXPECT_EQ(std::vector<L>(guard.begin() + 1, guard.end() - 1), all);
}

TYPED_TEST(Kernel, MulSmallEdgeCases) {
    using L = TypeParam;
    constexpr L half = L(L(1) << (sizeof(L) * 8 - 1));
    std::vector<L> x = {4, half, 0, 0};
    mp_mul_small<test_path>(x.data(), L(3), x.size());
    EXPECT_EQ(x, (std::vector<L>{4, half, 0, 0}));  // 1.5 loses its integer part
    mp_mul_small<test_path>(x.data(), L(0), x.size());
    EXPECT_EQ(x, (std::vector<L>{4, 0, 0, 0}));
}

// Random operands of random sizes against GMP's integers.
TYPED_TEST(Kernel, AgreesWithGmp) {
    using L = TypeParam;
    std::mt19937_64 rng(sizeof(L) * 1234567);
    mpz_t a, b, q;
    mpz_inits(a, b, q, nullptr);
    for (int round = 0; round < 4000; ++round) {
        const std::size_t N = 2 + rng() % (round < 3000 ? 40 : 600);
        auto x = random_number<L>(rng, N);
        const std::size_t s = 1 + rng() % N;

        // mp_div_small: positions s..N as one integer, divided and truncated.
        {
            L d = static_cast<L>(rng() % 4 == 0 ? top<L> - rng() % 3 : 2 + rng() % 1000);
            if (d < 2) d = 2;
            auto got = x;
            L lead = L(s);
            mp_div_small<test_path>(got.data(), lead, d, N);
            auto want = x;
            to_mpz(a, x, s - 1, N);
            mpz_tdiv_q_ui(q, a, d);
            from_mpz(want, s - 1, N, q);
            ASSERT_EQ(got, want) << "div N=" << N << " s=" << s << " d=" << d;
            ASSERT_EQ(lead, want[s - 1] == 0 ? L(s + 1) : L(s));
        }
        // mp_next_digit over positions 2..n.
        {
            const std::size_t n = 2 + rng() % (N - 1);
            auto got = x;
            const char digit = mp_next_digit<test_path>(got.data(), n, N);
            auto want = x;
            to_mpz(a, x, 1, n);
            mpz_mul_ui(a, a, 10);
            mpz_tdiv_q_2exp(q, a, (n - 1) * sizeof(L) * 8);
            mpz_tdiv_r_2exp(a, a, (n - 1) * sizeof(L) * 8);
            from_mpz(want, 1, n, a);
            ASSERT_EQ(got, want);
            ASSERT_EQ(digit, char('0' + mpz_get_ui(q)));
        }
        // mp_add / mp_sub with y zero above start (how the programs call them),
        // or start 1: the whole numbers modulo B^N.
        {
            auto y = random_number<L>(rng, N);
            const std::size_t start = rng() % 3 == 0 ? 1 : s;
            std::fill(y.begin(), y.begin() + (start - 1), L(0));
            to_mpz(a, x, 0, N);
            to_mpz(b, y, 0, N);
            auto got = x;
            mp_add<test_path>(got.data(), y.data(), start, N);
            mpz_add(q, a, b);
            mpz_tdiv_r_2exp(q, q, N * sizeof(L) * 8);
            auto want = x;
            from_mpz(want, 0, N, q);
            ASSERT_EQ(got, want) << "add N=" << N << " start=" << start;

            got = x;
            mp_sub<test_path>(got.data(), y.data(), start, N);
            mpz_sub(q, a, b);
            mpz_fdiv_r_2exp(q, q, N * sizeof(L) * 8);
            from_mpz(want, 0, N, q);
            ASSERT_EQ(got, want) << "sub N=" << N << " start=" << start;
        }
        // mp_mul_small: (fraction * m) mod 1.
        {
            const L m = static_cast<L>(rng() % 3 == 0 ? rng() : rng() % 200);
            auto got = x;
            mp_mul_small<test_path>(got.data(), m, N);
            auto want = x;
            to_mpz(a, x, 1, N);
            mpz_mul_ui(a, a, m);
            mpz_tdiv_r_2exp(a, a, (N - 1) * sizeof(L) * 8);
            from_mpz(want, 1, N, a);
            ASSERT_EQ(got, want);
        }
    }
    mpz_clears(a, b, q, nullptr);
}

// mp_div_wide: exact truncated division by divisors of up to 63 bits, lead on
// the first non-zero limb of the quotient, on both limb widths.
template <class L>
void wide_division_agrees_with_gmp(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    mpz_t a, q, d;
    mpz_inits(a, q, d, nullptr);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t N = 2 + rng() % 80;
        auto x = random_number<L>(rng, N);
        std::size_t s = 1 + rng() % N;
        while (s <= N && x[s - 1] == 0) ++s;  // lead on the first non-zero limb
        if (s > N) continue;
        std::fill(x.begin(), x.begin() + (s - 1), L(0));
        const std::uint64_t choices[] = {65535u,
                                         65536u,
                                         65537u,
                                         131071u,
                                         0xFFFFFFFFu,
                                         1ull << 32,
                                         (1ull << 63) - 1,
                                         (rng() >> (rng() % 40)) | 1u,
                                         3u + rng() % 70000,
                                         (1ull << 32) + 2 * (rng() % 1000000) + 1};
        const std::uint64_t dv = choices[rng() % 10] & ((1ull << 63) - 1);
        if (dv == 0) continue;
        auto got = x;
        L lead = L(s);
        mp_div_wide<test_path>(got.data(), lead, dv, N);
        auto want = x;
        to_mpz(a, x, s - 1, N);
        mpz_import(d, 1, 1, sizeof dv, 0, 0, &dv);
        mpz_tdiv_q(q, a, d);
        from_mpz(want, s - 1, N, q);
        ASSERT_EQ(got, want) << "N=" << N << " d=" << dv;
        std::size_t first = 1;
        while (first <= N && want[first - 1] == 0) ++first;
        ASSERT_EQ(std::size_t(lead), first) << "N=" << N << " d=" << dv;
    }
    mpz_clears(a, q, d, nullptr);
}

TEST_F(KernelWide, AgreesWithGmpOn16BitLimbs) { wide_division_agrees_with_gmp<std::uint16_t>(99); }
TEST_F(KernelWide, AgreesWithGmpOn32BitLimbs) { wide_division_agrees_with_gmp<std::uint32_t>(98); }

}  // namespace

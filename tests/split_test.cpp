// The split engine's closed forms against the kernel's plain loops, step for
// step, from fresh and from random states, in both limb widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/reference.hpp"
#include "kernel/sizing.hpp"
#include "split/big.hpp"
#include "split/digits.hpp"
#include "split/e_series.hpp"

namespace {

template <class L>
struct width {
    using limb = L;
    static constexpr unsigned bits = limb_traits<L>::bits;
};
using widths = ::testing::Types<width<std::uint16_t>, width<std::uint32_t>>;

template <class W>
class SplitE : public ::testing::Test {};
TYPED_TEST_SUITE(SplitE, widths);

// The passes' method 1 from term_number t, lead, term and sum, one step at a
// time until the lead passes N; at(term_number) after every step.
template <class L, class At>
std::uint64_t ref_series(std::vector<L>& term, std::vector<L>& sum, std::uint64_t& lead, std::uint64_t t, At at) {
    const std::size_t N = term.size();
    while (lead <= N) {
        ref::series_steps(term.data(), sum.data(), lead, t, 1, N);
        ++t;
        at(t);
    }
    return t;
}

template <class L>
std::uint64_t lead_of(const std::vector<L>& x) {
    std::size_t p = 0;
    while (p < x.size() && x[p] == 0) ++p;
    return p + 1;
}

TYPED_TEST(SplitE, SeriesFromAnyStateMatchesTheSteps) {
    using L = typename TypeParam::limb;
    std::mt19937_64 rng(20270105 + TypeParam::bits);
    for (int round = 0; round < 60; ++round) {
        const std::size_t N = 2 + rng() % (round < 30 ? 40 : 400);
        const unsigned chunks = 1 + unsigned(rng() % 9);
        const unsigned spread = 1 + unsigned(round % 4);
        std::vector<L> term(N, 0), sum(N, 0);
        term[0] = 1;
        std::uint64_t lead = 1, t = 2;
        // a state the passes reach: some steps first
        const unsigned before = unsigned(rng() % (round % 3 == 0 ? 1 : 200));
        for (unsigned i = 0; i < before && lead <= N; ++i, ++t)
            ref::series_steps(term.data(), sum.data(), lead, t, 1, N);
        if (lead > N) continue;

        split::series_point at;
        at.term = big_of_limbs(term.data(), N);
        at.sum = big_of_limbs(sum.data(), N);
        at.term_number = t;
        // every boundary against the steps run alongside
        std::vector<L> rt = term, rs = sum;
        std::uint64_t rlead = lead, rnum = t;
        int boundaries = 0;
        split::series_rest(at, chunks, [&](const split::series_point& b) {
            while (rnum < b.term_number) {
                ref::series_steps(rt.data(), rs.data(), rlead, rnum, 1, N);
                ++rnum;
            }
            std::vector<L> bt(N), bs(N);
            limbs_of_big(bt.data(), N, b.term);
            limbs_of_big(bs.data(), N, b.sum);
            ASSERT_EQ(bt, rt) << "N " << N << " at " << b.term_number;
            ASSERT_EQ(bs, rs) << "N " << N << " at " << b.term_number;
            ASSERT_EQ(lead_of(bt), rlead);
            ++boundaries;
        }, spread);
        const std::uint64_t end = ref_series(term, sum, lead, t, [](std::uint64_t) {});
        std::vector<L> got(N);
        limbs_of_big(got.data(), N, at.sum);
        EXPECT_EQ(got, sum) << "N " << N << " from " << t;
        EXPECT_EQ(at.term_number, end) << "N " << N << " from " << t;
        EXPECT_TRUE(at.term.zero());
        if (N > 100 && before == 0) {
            EXPECT_GE(boundaries, 1);
        }
    }
}

TYPED_TEST(SplitE, NestFromAnyStateMatchesTheSteps) {
    using L = typename TypeParam::limb;
    constexpr unsigned w = TypeParam::bits;
    std::mt19937_64 rng(7 + w);
    for (int round = 0; round < 80; ++round) {
        const std::size_t N = 2 + rng() % 300;
        std::vector<L> x(N);
        for (L& l : x) l = L(rng());
        if (round % 4 == 0) x.assign(N, 0);
        const std::uint64_t m = rng() % 3000;
        big v = big_of_limbs(x.data(), N);
        split::nested_rest(v, m, std::size_t(w) * (N - 1), 1 + unsigned(round % 3));
        std::uint64_t lead = 1;
        if (m > 2) ref::nested_steps(x.data(), lead, m - 1, unsigned(m - 2), N);
        std::vector<L> got(N);
        limbs_of_big(got.data(), N, v);
        EXPECT_EQ(got, x) << "N " << N << " m " << m;
    }
}

// In runs from the top down: each boundary's state, made from the products
// handed over, is the steps' at that divisor, and so is the end.
TYPED_TEST(SplitE, NestInRunsHasTheStepsStateAtEachBoundary) {
    using L = typename TypeParam::limb;
    constexpr unsigned w = TypeParam::bits;
    std::mt19937_64 rng(31 + w);
    for (int round = 0; round < 30; ++round) {
        const std::size_t N = 2 + rng() % 200;
        const std::size_t F = std::size_t(w) * (N - 1);
        std::vector<L> x(N);
        for (L& l : x) l = L(rng());
        const std::uint64_t m = 3 + rng() % 2000;
        const big start = big_of_limbs(x.data(), N);
        big v = start;
        std::vector<L> steps = x;
        std::uint64_t d = m, lead = 1;
        int boundaries = 0;
        split::nested_rest_in_runs(v, m, F, 1 + unsigned(round % 5), [&](std::uint64_t at, const split::run_products& pc) {
            ref::nested_steps(steps.data(), lead, d - 1, unsigned(d - at), N);
            d = at;
            big state;
            split::nested_at(state, start, pc, F);
            std::vector<L> got(N);
            limbs_of_big(got.data(), N, state);
            ASSERT_EQ(got, steps) << "N " << N << " m " << m << " at " << at;
            ++boundaries;
        }, 1 + unsigned(round % 3));
        if (d > 2) ref::nested_steps(steps.data(), lead, d - 1, unsigned(d - 2), N);
        std::vector<L> got(N);
        limbs_of_big(got.data(), N, v);
        EXPECT_EQ(got, steps) << "N " << N << " m " << m;
        if (round % 5 >= 2) {
            EXPECT_GE(boundaries, 1);
        }
    }
}

TYPED_TEST(SplitE, DigitsAreTheWritersAtEveryLength) {
    using L = typename TypeParam::limb;
    constexpr unsigned w = TypeParam::bits;
    const double K = digits_per_limb_of(w);
    const unsigned k = unsigned(std::ceil(K));
    std::mt19937_64 rng(99 + w);
    for (std::size_t N = 2; N < 700; N += 1 + N / 8 + rng() % 3) {
        std::vector<L> x(N);
        for (L& l : x) l = L(rng());
        // runs of zeros and of ones, where carries and borrows travel
        if (N % 3 == 0)
            for (std::size_t i = N / 2; i < N; ++i) x[i] = L(~L(0));
        if (N % 5 == 0)
            for (std::size_t i = 1; i < N / 2; ++i) x[i] = 0;
        const std::uint64_t count = announced_decimals(N, K) + 1;
        std::string want(count, '?'), got(count, '?');
        std::vector<L> y = x;
        ref::next_digits(y.data(), N, k, k, N, unsigned(count), want.data());
        // the first drops alone, E whole, and a guard so thin that E is often
        // made whole after the first drops left the digits in doubt
        for (unsigned spread : {1u, 3u}) {
            for (auto [exact, guard] : {std::pair{false, 64u}, {true, 64u}, {false, 3u}}) {
                split::writer_digits(got.data(), big_of_limbs(x.data(), N), N, w, k, count, spread, exact, guard);
                ASSERT_EQ(got, want) << "N " << N << " on " << spread << " exact " << exact << " guard " << guard;
            }
        }
    }
}

// Runs long enough for their halves to go on threads: method 1 fresh and
// from a state within, method 2 from its start, on one thread and on four.
TYPED_TEST(SplitE, ThreadedHalvesMatchTheSteps) {
    using L = typename TypeParam::limb;
    constexpr unsigned w = TypeParam::bits;
    const std::size_t N = 80000 / w;  // some 8000 terms
    for (unsigned before : {0u, 1500u}) {
        std::vector<L> term(N, 0), sum(N, 0);
        term[0] = 1;
        std::uint64_t lead = 1, t = 2;
        for (unsigned i = 0; i < before; ++i, ++t) ref::series_steps(term.data(), sum.data(), lead, t, 1, N);
        std::vector<std::vector<L>> sums;
        for (unsigned spread : {1u, 4u}) {
            split::series_point at;
            at.term = big_of_limbs(term.data(), N);
            at.sum = big_of_limbs(sum.data(), N);
            at.term_number = t;
            split::series_rest(at, 4, [](const split::series_point&) {}, spread);
            std::vector<L> got(N);
            limbs_of_big(got.data(), N, at.sum);
            sums.push_back(got);
            if (before == 0 && spread == 4) {
                big x;
                split::nested_rest(x, at.term_number, std::size_t(w) * (N - 1), 4);
                std::vector<L> nest(N, 0), by_steps(N, 0);
                limbs_of_big(nest.data(), N, x);
                std::uint64_t l = 1;
                ref::nested_steps(by_steps.data(), l, at.term_number - 1, unsigned(at.term_number - 2), N);
                EXPECT_EQ(nest, by_steps);
            }
        }
        ref_series(term, sum, lead, t, [](std::uint64_t) {});
        EXPECT_EQ(sums[0], sum) << "from " << t;
        EXPECT_EQ(sums[1], sum) << "from " << t;
    }
}

// A number long enough for the conversion in halves: its digits on three
// threads as on one (whose conversion is GMP's, whole), and their start as
// the writer draws it.
TYPED_TEST(SplitE, DigitsInHalvesAreTheWholeConversions) {
    using L = typename TypeParam::limb;
    constexpr unsigned w = TypeParam::bits;
    const double K = digits_per_limb_of(w);
    const unsigned k = unsigned(std::ceil(K));
    const std::size_t N = 3 * split::decimal_half_least / std::size_t(K);
    std::mt19937_64 rng(5);
    std::vector<L> x(N);
    for (L& l : x) l = L(rng());
    for (std::size_t i = N / 3; i < N / 3 + 40; ++i) x[i] = 0;  // zeros at a half's top
    const std::uint64_t count = announced_decimals(N, K) + 1;
    std::string one(count, '?'), three(count, '?');
    split::writer_digits(one.data(), big_of_limbs(x.data(), N), N, w, k, count, 1);
    split::writer_digits(three.data(), big_of_limbs(x.data(), N), N, w, k, count, 3);
    ASSERT_EQ(three, one);
    std::string want(2000, '?');
    ref::next_digits(x.data(), N, k, k, N, 2000, want.data());
    EXPECT_EQ(one.substr(0, 2000), want);

    // halves that begin with zeros: 3 10^(len-1) + 7, 7 at the end and zeros
    // between, and leading zeros of the whole
    const std::uint64_t len = 5 * split::decimal_half_least;
    for (std::uint64_t top : {len, len + 9}) {
        big D;
        mpz_ui_pow_ui(D, 10, static_cast<unsigned long>(len - 1));
        mpz_mul_ui(D, D, 3);
        mpz_add_ui(D, D, 7);
        std::string text(top, '?');
        split::decimal_digits(text.data(), top, D, 4);
        std::string expect(top, '0');
        expect[top - len] = '3';
        expect[top - 1] = '7';
        EXPECT_EQ(text, expect);
    }
}

}  // namespace

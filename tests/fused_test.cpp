// The fused passes of kernel/sweeps.hpp and the loops of kernel/loops.hpp
// against the single steps they stand for, composed from the plain loops of
// kernel/reference.hpp: the same limbs, leads, counters and digits, nothing
// touched outside the numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/chain.hpp"
#include "kernel/digits.hpp"
#include "kernel/loops.hpp"
#include "kernel/reference.hpp"
#include "kernel/sweeps.hpp"
#include "tests/kernel_testing.hpp"

namespace {

template <class L>
constexpr std::uint64_t limb_max = ~std::uint64_t(0) >> (64 - 8 * sizeof(L));

template <class L>
void random_limbs(L* x, std::size_t count, std::mt19937_64& rng) {
    const unsigned kind = unsigned(rng() % 4);
    for (std::size_t i = 0; i < count; ++i) {
        switch (kind) {
            case 0: x[i] = static_cast<L>(rng()); break;
            case 1: x[i] = rng() % 4 ? static_cast<L>(~L(0)) : static_cast<L>(rng()); break;  // carries run far
            case 2: x[i] = rng() % 4 ? L(0) : static_cast<L>(rng()); break;
            default: x[i] = static_cast<L>(rng() % 3 == 0 ? 0 : rng() % 3 == 1 ? ~std::uint64_t(0) : rng());
        }
    }
}

// A shrinking number as the loops hold it: zero above lead, and its top limbs
// small, large or zero, so that the leads of the steps move or stay.
template <class L>
void shrinking(L* x, std::size_t N, std::size_t lead, std::uint64_t scale, std::mt19937_64& rng) {
    std::fill(x, x + N, L(0));
    random_limbs(x + lead - 1, N - lead + 1, rng);
    switch (rng() % 5) {
        case 0: x[lead - 1] = 1; break;
        case 1: x[lead - 1] = static_cast<L>(std::max<std::uint64_t>(1, std::min(scale, limb_max<L>) - 1)); break;
        case 2: x[lead - 1] = static_cast<L>(1 + rng() % std::min<std::uint64_t>(scale, limb_max<L>)); break;
        case 3: x[lead - 1] = static_cast<L>(rng() | 1); break;
        default: break;  // lead at a zero limb, lagging behind
    }
}

// The top limbs from lead on set to v (most significant first), so that the
// number's top value meets a product of divisors exactly.
template <class L>
void place_top(L* x, std::size_t N, std::size_t lead, unsigned __int128 v) {
    constexpr unsigned bits = 8 * sizeof(L);
    std::size_t m = 1;
    while (m < 128 / bits && (v >> (bits * m)) != 0) ++m;
    if (lead - 1 + m > N) return;
    for (std::size_t i = 0; i < m; ++i) x[lead - 1 + i] = static_cast<L>(v >> (bits * (m - 1 - i)));
}

// v, v - 1 and v + 1 for one of the values
unsigned __int128 near(const std::vector<unsigned __int128>& values, std::mt19937_64& rng) {
    const unsigned __int128 v = values[rng() % values.size()];
    const int delta = int(rng() % 3) - 1;
    return delta < 0 ? v - 1 : delta > 0 ? v + 1 : v;
}

std::vector<std::size_t> sizes() {
    std::vector<std::size_t> s;
    for (std::size_t n = 2; n <= 200; n += 1) s.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 258u, 511u, 1029u, 2078u}) s.push_back(n);
    return s;
}

// leads at every alignment near the top and the end, and a few others
std::vector<std::size_t> leads(std::size_t N, std::mt19937_64& rng) {
    std::vector<std::size_t> p;
    for (std::size_t s = 1; s <= std::min<std::size_t>(N, 12); ++s) p.push_back(s);
    for (std::size_t s = N > 40 ? N - 40 : 13; s <= N && s + 28 <= N; s += 3) p.push_back(s);
    for (int i = 0; i < 3; ++i) p.push_back(1 + rng() % N);
    return p;
}


template <class L>
class Fused : public path_test {};
TYPED_TEST_SUITE(Fused, limb_widths);

std::string at(std::size_t N, std::size_t s, std::uint64_t d, unsigned m) {
    return "N=" + std::to_string(N) + " lead=" + std::to_string(s) + " d=" + std::to_string(d) +
           " max=" + std::to_string(m);
}

// The carry and borrow helper against the plain full-length add and sub, with
// limbs equal to those taken from them and carries that run out past limb 0.
TYPED_TEST(Fused, AddSignedEqualsPlainAddAndSub) {
    using L = TypeParam;
    constexpr unsigned bits = 8 * sizeof(L);
    std::mt19937_64 rng(707);
    for (std::size_t N : {1u, 2u, 3u, 5u, 8u, 9u}) {
        for (int rep = 0; rep < 3000; ++rep) {
            const std::ptrdiff_t e = std::ptrdiff_t(rng() % (N + 1)) - 1;  // -1: nothing lands in the number
            unsigned __int128 v = (unsigned __int128)(rng()) << 64 | rng();
            v >>= 8 + rng() % 120;  // below 2^120
            guarded<L> x(N), y(N);
            random_limbs(x.x(), N, rng);
            for (std::ptrdiff_t i = e, sh = 0; i >= 0 && sh < 128; --i, sh += bits) {
                y.x()[i] = static_cast<L>(v >> sh);
                if (rng() % 3 == 0) x.x()[i] = y.x()[i];  // as much taken as there is
                if (rng() % 5 == 0) x.x()[i] = static_cast<L>(~L(0));
            }
            const bool sub = rng() % 2;
            guarded<L> rx = x;
            const mp_detail::i128 sv = static_cast<mp_detail::i128>(v);
            mp_detail::add_signed(x.x(), e, 0, sub ? -sv : sv);
            if (sub)
                ref::mp_sub(rx.x(), y.x(), 1, N);
            else
                ref::mp_add(rx.x(), y.x(), 1, N);
            ASSERT_EQ(x.limbs(), rx.limbs()) << "N=" << N << " e=" << e << " sub=" << sub;
            ASSERT_TRUE(x.guards_intact());
        }
    }
}

TYPED_TEST(Fused, SeriesSweepEqualsSteps) {
    using L = TypeParam;
    std::mt19937_64 rng(101);
    std::vector<std::uint64_t> ks = {2, 3, 7, 12, 255, 256, 1000, 40000, limb_max<L> - 70, limb_max<L> - 1};
    if constexpr (sizeof(L) == 4)
        for (std::uint64_t k : {65536ull, 205000ull, 1ull << 22, 3000000001ull}) ks.push_back(k);
    unsigned fused = 0, tried = 0;
    for (std::size_t N : sizes()) {
        for (std::size_t s : leads(N, rng)) {
            const std::uint64_t k = ks[rng() % ks.size()];
            const unsigned max = std::vector<unsigned>{2, 3, 4, 6, 9, 63}[rng() % 6];
            guarded<L> term(N), sum(N);
            shrinking(term.x(), N, s, k, rng);
            if (rng() % 3 == 0) {
                // the top value at a product k (k+1) ... that decides a lead
                std::vector<unsigned __int128> products;
                unsigned __int128 K = 1;
                for (unsigned i = 0; i < 5; ++i) products.push_back(K *= k + i);
                place_top(term.x(), N, s, near(products, rng));
            }
            random_limbs(sum.x(), N, rng);
            guarded<L> rterm = term, rsum = sum;
            std::size_t lead = s, rlead = s;
            ++tried;
            const unsigned t = mp_series_sweep<test_path>(term.x(), sum.x(), lead, k, max, N);
            ASSERT_LE(t, max) << at(N, s, k, max);
            if (t == 0) {
                ASSERT_EQ(term.limbs(), rterm.limbs()) << at(N, s, k, max);
                ASSERT_EQ(sum.limbs(), rsum.limbs()) << at(N, s, k, max);
                ASSERT_EQ(lead, s);
                continue;
            }
            ++fused;
            ref::series_steps(rterm.x(), rsum.x(), rlead, k, t, N);
            ASSERT_EQ(term.limbs(), rterm.limbs()) << at(N, s, k, max) << " t=" << t;
            ASSERT_EQ(sum.limbs(), rsum.limbs()) << at(N, s, k, max) << " t=" << t;
            ASSERT_EQ(lead, rlead) << at(N, s, k, max) << " t=" << t;
            ASSERT_TRUE(term.guards_intact() && sum.guards_intact());
        }
    }
    // most long enough passes are fused
    EXPECT_GT(fused, tried / 3);
}

TYPED_TEST(Fused, NestedSweepEqualsSteps) {
    using L = TypeParam;
    std::mt19937_64 rng(202);
    std::vector<std::uint64_t> ds = {3, 4, 5, 9, 10, 33, 255, 256, 257, 4096, 30000, limb_max<L>};
    if constexpr (sizeof(L) == 4)
        for (std::uint64_t d : {65537ull, 205001ull, 1ull << 21, 4000000000ull}) ds.push_back(d);
    unsigned fused = 0, tried = 0;
    for (std::size_t N : sizes()) {
        for (int rep = 0; rep < 3; ++rep) {
            const std::uint64_t d = ds[rng() % ds.size()];
            const unsigned max = std::vector<unsigned>{2, 3, 5, 8, 30, 1000}[rng() % 6];
            guarded<L> x(N);
            random_limbs(x.x(), N, rng);
            if (rng() % 2) x.x()[0] = 0;  // as the loop leaves it; else garbage that the step overwrites
            guarded<L> rx = x;
            std::size_t lead = 7, rlead = 7;
            ++tried;
            const unsigned t = mp_nested_sweep<test_path>(x.x(), lead, d, max, N);
            ASSERT_LE(t, max);
            ASSERT_LE(t, d - 1);
            if (t == 0) {
                ASSERT_EQ(x.limbs(), rx.limbs()) << at(N, 0, d, max);
                ASSERT_EQ(lead, 7u);
                continue;
            }
            ++fused;
            ref::nested_steps(rx.x(), rlead, d, t, N);
            ASSERT_EQ(x.limbs(), rx.limbs()) << at(N, 0, d, max) << " t=" << t;
            ASSERT_EQ(lead, rlead);
            ASSERT_TRUE(x.guards_intact());
        }
    }
    EXPECT_GT(fused, tried / 3);
}

// Divisions down to 2, where many steps fit one chain, and the whole of a
// nested run from a divisor that needs every kind of group.
TYPED_TEST(Fused, NestedSweepToTheLastDivisor) {
    using L = TypeParam;
    std::mt19937_64 rng(203);
    for (std::size_t N : {37u, 64u, 65u, 66u, 67u, 300u}) {
        guarded<L> x(N), rx(N);
        std::size_t lead = 1, rlead = 1;
        std::uint64_t d = sizeof(L) == 2 ? 3000 : 70000;
        unsigned fused = 0;
        while (d >= 2) {
            unsigned t = mp_nested_sweep<test_path>(x.x(), lead, d, unsigned(d - 1), N);
            if (t == 0) {
                t = 1;
                ref::nested_steps(x.x(), lead, d, 1, N);
            } else {
                ++fused;
            }
            ref::nested_steps(rx.x(), rlead, d, t, N);
            ASSERT_EQ(x.limbs(), rx.limbs()) << "N=" << N << " d=" << d;
            ASSERT_EQ(lead, rlead);
            d -= t;
        }
        EXPECT_GT(fused, 0u);
        ASSERT_TRUE(x.guards_intact());
    }
}

TYPED_TEST(Fused, AtnSweepEqualsPasses) {
    using L = TypeParam;
    std::mt19937_64 rng(303);
    const std::vector<std::uint32_t> ks = {2, 5, 18, 57, 239, 255, 256, 682, 12943, 65535};
    const std::vector<std::uint32_t> ns = {1, 3, 99, 65531, 65533, 65535, 131071, 1000001, 0x7FFFFFFF, 0xFFFFFFF1u};
    unsigned fused = 0, tried = 0;
    for (std::size_t N : sizes()) {
        for (std::size_t s : leads(N, rng)) {
            const std::uint32_t k = ks[rng() % ks.size()];
            const std::uint32_t n0 = ns[rng() % ns.size()];
            const std::int32_t sign0 = std::int32_t(rng() % 2);
            const unsigned max = std::vector<unsigned>{2, 3, 4, 8, 31}[rng() % 5];
            guarded<L> target(N), power(N), term(N);
            shrinking(power.x(), N, s, std::uint64_t(k) * k * n0, rng);
            if (rng() % 3 == 0) {
                // the top value at k^j or k^2i n_i, which decide the leads
                std::vector<unsigned __int128> products;
                unsigned __int128 kp = 1;
                for (unsigned i = 1; i <= 4; ++i) {
                    products.push_back(kp *= k);
                    products.push_back(kp *= k);
                    products.push_back(kp * (std::uint64_t(n0) + 2 * i));
                }
                place_top(power.x(), N, s, near(products, rng));
            }
            random_limbs(target.x(), N, rng);
            guarded<L> rtarget = target, rpower = power;
            std::size_t lead = s, rlead = s, tl = 0, rtl = 0;
            std::uint32_t n = n0, rn = n0;
            std::int32_t sign = sign0, rsign = sign0;
            ++tried;
            const unsigned t = mp_atn_sweep<test_path>(target.x(), power.x(), lead, tl, n, sign, k, max, N);
            ASSERT_LE(t, max);
            const std::string where = at(N, s, k, max) + " n=" + std::to_string(n0) + " sign=" + std::to_string(sign0);
            if (t == 0) {
                ASSERT_EQ(target.limbs(), rtarget.limbs()) << where;
                ASSERT_EQ(power.limbs(), rpower.limbs()) << where;
                ASSERT_EQ(lead, s);
                ASSERT_EQ(n, n0);
                ASSERT_EQ(sign, sign0);
                continue;
            }
            ++fused;
            ref::atn_passes(rtarget.x(), rpower.x(), term.x(), rlead, rtl, rn, rsign, k, t, N);
            ASSERT_EQ(power.limbs(), rpower.limbs()) << where << " t=" << t;
            ASSERT_EQ(target.limbs(), rtarget.limbs()) << where << " t=" << t;
            ASSERT_EQ(lead, rlead) << where << " t=" << t;
            ASSERT_EQ(tl, rtl) << where << " t=" << t;
            ASSERT_EQ(n, rn);
            ASSERT_EQ(sign, rsign);
            ASSERT_TRUE(target.guards_intact() && power.guards_intact());
        }
    }
    EXPECT_GT(fused, tried / 4);
}

TYPED_TEST(Fused, NextDigitsEqualSingleDigits) {
    using L = TypeParam;
    std::mt19937_64 rng(404);
    for (std::size_t N : sizes()) {
        for (int rep = 0; rep < 6; ++rep) {
            const unsigned k = std::vector<unsigned>{1, 2, 3, 5, 10}[rng() % 5];
            const unsigned countdown = 1 + unsigned(rng() % k);
            unsigned j = 1 + unsigned(rng() % mp_max_digits);
            std::size_t n = rep == 0 ? N : 2 + rng() % (N - 1);
            if (rep == 1) n = std::min<std::size_t>(N, 2 + rng() % 6);
            // the last digit still has two limbs, as in the writer
            auto drops_before = [&](unsigned i) { return i < countdown ? 0u : 1 + (i - countdown) / k; };
            while (j > 1 && n < 2 + drops_before(j - 1)) --j;
            if (n < 2 + drops_before(j - 1)) continue;
            guarded<L> x(N);
            random_limbs(x.x(), N, rng);
            guarded<L> rx = x;
            char got[32] = {}, want[32] = {};
            mp_next_digits<test_path>(x.x(), n, countdown, k, N, j, got);
            ref::next_digits(rx.x(), n, countdown, k, N, j, want);
            const std::string where = "N=" + std::to_string(N) + " n=" + std::to_string(n) +
                                      " k=" + std::to_string(k) + " countdown=" + std::to_string(countdown) +
                                      " j=" + std::to_string(j);
            ASSERT_EQ(std::string(got, j), std::string(want, j)) << where;
            ASSERT_EQ(x.limbs(), rx.limbs()) << where;
            ASSERT_TRUE(x.guards_intact()) << where;
        }
    }
}

// Fractions whose digits are nines for a long way, so that every word carries
// through the multiplication, and drops at every place within a call.
TYPED_TEST(Fused, NextDigitsCarryAndDrops) {
    using L = TypeParam;
    for (std::size_t N : {5u, 9u, 17u, 40u, 41u, 42u, 43u}) {
        for (unsigned k : {1u, 2u, 5u, 10u}) {
            for (unsigned countdown = 1; countdown <= k; ++countdown) {
                for (unsigned j : {2u, 5u, 10u, 18u, 19u}) {
                    // the last digit of the last pass still has two limbs, as in the writer
                    const unsigned drops = j - 1 < countdown ? 0 : 1 + (j - 1 - countdown) / k;
                    if (N - 2 < 2 + drops) continue;
                    guarded<L> x(N);
                    std::fill(x.x(), x.x() + N, static_cast<L>(~L(0)));  // 0.999...
                    guarded<L> rx = x;
                    char got[32], want[32];
                    for (int pass = 0; pass < 3; ++pass) {
                        mp_next_digits<test_path>(x.x(), N - pass, countdown, k, N, j, got);
                        ref::next_digits(rx.x(), N - pass, countdown, k, N, j, want);
                        ASSERT_EQ(std::string(got, j), std::string(want, j))
                            << "N=" << N << " k=" << k << " countdown=" << countdown << " j=" << j;
                        ASSERT_EQ(x.limbs(), rx.limbs());
                    }
                }
            }
        }
    }
}

// Whole computations: the drivers' loops, fused, against plain loops on the
// reference primitives. After every pass, where a refresh point and a save can
// fall, the numbers and counters must be those of the plain loop after the
// same number of steps.

template <class L>
std::uint64_t digest(const L* x, std::size_t N) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < N; ++i) h = (h ^ x[i]) * 1099511628211ull;
    return h;
}

// A pass callback made of checks: the loop stops at the first that fails.
template <class F>
auto checked(F body) {
    return [body]() mutable {
        body();
        return !::testing::Test::HasFatalFailure();
    };
}

template <class L> struct counter_of;
template <> struct counter_of<std::uint16_t> { using type = std::uint16_t; };
template <> struct counter_of<std::uint32_t> { using type = std::uint32_t; };

std::vector<std::size_t> loop_sizes(std::size_t large) {
    std::vector<std::size_t> s;
    for (std::size_t n = 2; n <= 400; ++n) s.push_back(n);
    for (std::size_t n : {1029u, 2078u}) s.push_back(n);
    s.push_back(large);
    return s;
}

TYPED_TEST(Fused, SeriesAndNestedLoopsMatchPlainLoops) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    unsigned fused_passes = 0;
    for (std::size_t N : loop_sizes(sizeof(L) == 2 ? 8000 : 4000)) {
        // method 1, plain: the state after every term
        guarded<L> rterm(N), rsum(N);
        rterm.x()[0] = 1;
        C rlead = 1, rk = 2;
        std::map<C, std::tuple<C, std::uint64_t, std::uint64_t>> after_term;
        while (rlead <= N) {
            const C k = rk;
            rk = C(k + 1);
            ref::mp_div_small(rterm.x(), rlead, L(k), N);
            if (rlead <= N) ref::mp_add(rsum.x(), rterm.x(), rlead, N);
            after_term[rk] = {rlead, digest(rterm.x(), N), digest(rsum.x(), N)};
        }
        // fused
        guarded<L> term(N), sum(N);
        term.x()[0] = 1;
        C lead = 1, k = 2;
        unsigned passes = 0;
        series_loop<test_path>(term.x(), sum.x(), lead, k, N, true, checked([&] {
            ++passes;
            const auto it = after_term.find(k);
            ASSERT_NE(it, after_term.end()) << "N=" << N << " term_number=" << k;
            ASSERT_EQ(it->second, std::make_tuple(lead, digest(term.x(), N), digest(sum.x(), N)))
                << "N=" << N << " term_number=" << k;
        }));
        ASSERT_EQ(term.limbs(), rterm.limbs()) << "N=" << N;
        ASSERT_EQ(sum.limbs(), rsum.limbs()) << "N=" << N;
        ASSERT_EQ(lead, rlead);
        ASSERT_EQ(k, rk) << "N=" << N;
        fused_passes += unsigned(after_term.size()) - passes;

        // method 2 from the series' last divisor, over the sum left by method 1
        C rd = rk, d = k;
        guarded<L> rx = rsum, x = sum;
        std::map<C, std::uint64_t> after_division;
        while (rd > 2) {
            rx.x()[0] = 1;
            rlead = 1;
            rd = C(rd - 1);
            ref::mp_div_small(rx.x(), rlead, L(rd), N);
            after_division[rd] = digest(rx.x(), N);
        }
        passes = 0;
        nested_loop<test_path>(x.x(), lead, d, N, true, checked([&] {
            ++passes;
            const auto it = after_division.find(d);
            ASSERT_NE(it, after_division.end()) << "N=" << N << " divisor=" << d;
            ASSERT_EQ(it->second, digest(x.x(), N)) << "N=" << N << " divisor=" << d;
            ASSERT_EQ(lead, C(2));
        }));
        ASSERT_EQ(x.limbs(), rx.limbs()) << "N=" << N;
        ASSERT_EQ(d, rd);
        if (rk > 3) {
            ASSERT_EQ(lead, rlead);
        }
        ASSERT_TRUE(term.guards_intact() && sum.guards_intact() && x.guards_intact());
        fused_passes += unsigned(after_division.size()) - passes;
    }
    EXPECT_GT(fused_passes, 1000u);
}

// A term that is not zero above its lead, as a damaged context file may hold:
// the loop takes single steps and ends as the plain loop does.
TYPED_TEST(Fused, SeriesLoopFromAStateNoSaveLeaves) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    std::mt19937_64 rng(505);
    for (std::size_t N : {200u, 301u}) {
        guarded<L> term(N), sum(N);
        random_limbs(term.x(), N, rng);
        term.x()[1] |= 1;
        guarded<L> rterm = term, rsum = sum;
        C lead = 5, rlead = 5, k = 40, rk = 40;
        series_loop<test_path>(term.x(), sum.x(), lead, k, N, true, [] { return true; });
        while (rlead <= N) {
            const C j = rk;
            rk = C(j + 1);
            ref::mp_div_small(rterm.x(), rlead, L(j), N);
            if (rlead <= N) ref::mp_add(rsum.x(), rterm.x(), rlead, N);
        }
        ASSERT_EQ(term.limbs(), rterm.limbs());
        ASSERT_EQ(sum.limbs(), rsum.limbs());
        ASSERT_EQ(k, rk);
    }
}

TYPED_TEST(Fused, ArctangentLoopsMatchPlainLoops) {
    using L = TypeParam;
    unsigned fused_passes = 0;
    for (std::uint16_t k : {5, 18, 57, 239, 682, 12943}) {
        for (std::size_t N : loop_sizes(sizeof(L) == 2 ? 4000 : 2000)) {
            if (N > 400 && k != 5 && k != 239 && N != 1029) continue;
            if (N > 160 && N <= 400 && N % 7 != 0) continue;  // every size up to 160, then a sample
            // a fresh series: power 1/k, target 1/k, sign 1, n 1
            guarded<L> power(N), target(N), term(N);
            power.x()[0] = 1;
            std::size_t lead = 1;
            ref::mp_div_small(power.x(), lead, L(k), N);
            std::copy(power.x(), power.x() + N, target.x());
            guarded<L> rpower = power, rtarget = target;
            std::size_t rlead = lead, rtl = 0;
            std::uint32_t n = 1, rn = 1;
            std::int32_t sign = 1, rsign = 1;
            std::map<std::uint32_t, std::tuple<std::size_t, std::int32_t, std::uint64_t, std::uint64_t>> after_pass;
            do {
                ref::atn_passes(rtarget.x(), rpower.x(), term.x(), rlead, rtl, rn, rsign, k, 1, N);
                after_pass[rn] = {rlead, rsign, digest(rpower.x(), N), digest(rtarget.x(), N)};
            } while (rlead <= N && rtl <= N);
            unsigned passes = 0;
            atn_passes<test_path>(target.x(), power.x(), term.x(), lead, n, sign, k, N, true, checked([&] {
                ++passes;
                const auto it = after_pass.find(n);
                ASSERT_NE(it, after_pass.end()) << "k=" << k << " N=" << N << " n=" << n;
                ASSERT_EQ(it->second, std::make_tuple(lead, sign, digest(power.x(), N), digest(target.x(), N)))
                    << "k=" << k << " N=" << N << " n=" << n;
            }));
            ASSERT_EQ(target.limbs(), rtarget.limbs()) << "k=" << k << " N=" << N;
            ASSERT_EQ(power.limbs(), rpower.limbs()) << "k=" << k << " N=" << N;
            ASSERT_EQ(lead, rlead);
            ASSERT_EQ(n, rn) << "k=" << k << " N=" << N;
            ASSERT_EQ(sign, rsign);
            ASSERT_TRUE(power.guards_intact() && target.guards_intact());
            fused_passes += unsigned(after_pass.size()) - passes;
        }
    }
    EXPECT_GT(fused_passes, 1000u);
}

// A series whose odd divisor passes 2^32, as near the top of the 32-bit
// configuration's decimals range: the divisor is carried in 64 bits, the
// fused passes step back to single ones there, and every pass is the plain one.
TYPED_TEST(Fused, ArctangentDivisorPasses32Bits) {
    using L = TypeParam;
    std::mt19937_64 rng(707);
    unsigned crossed = 0;
    for (std::uint32_t k : {5u, 239u, 12943u}) {
        for (std::size_t N : {40u, 257u, 1029u}) {
            for (std::uint64_t n0 : {(1ull << 32) - 61, (1ull << 32) - 1, (1ull << 33) + 1}) {
                guarded<L> power(N), target(N), term(N);
                const std::size_t s = 2 + N / 3;
                shrinking(power.x(), N, s, std::uint64_t(k) * k, rng);
                random_limbs(target.x(), N, rng);
                guarded<L> rpower = power, rtarget = target;
                std::size_t lead = s, rlead = s, rtl = 0;
                std::uint64_t n = n0, rn = n0;
                std::int32_t sign = 1, rsign = 1;
                atn_passes<test_path>(target.x(), power.x(), term.x(), lead, n, sign, k, N, true, checked([&] {
                    // a fused pass stands for several single ones
                    while (rn < n) ref::atn_passes(rtarget.x(), rpower.x(), term.x(), rlead, rtl, rn, rsign, k, 1, N);
                    ASSERT_EQ(n, rn) << "k=" << k << " N=" << N;
                    ASSERT_EQ(power.limbs(), rpower.limbs()) << "k=" << k << " N=" << N << " n=" << n;
                    ASSERT_EQ(target.limbs(), rtarget.limbs()) << "k=" << k << " N=" << N << " n=" << n;
                    ASSERT_EQ(std::make_tuple(lead, sign), std::make_tuple(rlead, rsign));
                    if (n > 0xFFFFFFFFu) ++crossed;
                }));
                ASSERT_GT(n, n0);
                ASSERT_TRUE(power.guards_intact() && target.guards_intact() && term.guards_intact());
            }
        }
    }
    EXPECT_GT(crossed, 1000u);
}

// The decimals writer's loop: passes of up to 19 digits, n lowered every k
// digits, against one digit at a time, through all D + 1 digits of numbers of
// many sizes; between passes the limbs are those of the single steps.
TYPED_TEST(Fused, DigitLoopsMatchSingleDigits) {
    using L = TypeParam;
    const unsigned k = sizeof(L) == 2 ? 5 : 10;
    const double K = sizeof(L) == 2 ? 4.816479930623699 : 9.632959861247398;
    std::mt19937_64 rng(606);
    for (std::size_t N : loop_sizes(sizeof(L) == 2 ? 8000 : 4000)) {
        guarded<L> x(N);
        random_limbs(x.x(), N, rng);
        guarded<L> rx = x;
        const std::uint64_t D = std::uint64_t(double(N - 1) * K);
        // one digit at a time, the limbs' digest after every digit
        std::string want;
        std::map<std::size_t, std::uint64_t> after_digit;  // at the ends of the passes below
        std::size_t n = N;
        unsigned countdown = k;
        for (std::uint64_t r = D;; --r) {
            want.push_back(ref::mp_next_digit(rx.x(), n, N));
            if (want.size() % mp_max_digits == 0) after_digit[want.size()] = digest(rx.x(), N);
            if (--countdown == 0) {
                countdown = k;
                --n;
            }
            if (r == 0) break;
        }
        std::string got;
        n = N;
        countdown = k;
        for (std::uint64_t r = D;;) {
            const unsigned pass = unsigned(std::min<std::uint64_t>(r + 1, mp_max_digits));
            char drawn[mp_max_digits];
            mp_next_digits<test_path>(x.x(), n, countdown, k, N, pass, drawn);
            got.append(drawn, pass);
            if (pass == mp_max_digits) {
                ASSERT_EQ(digest(x.x(), N), after_digit.at(got.size())) << "N=" << N << " digits=" << got.size();
            }
            for (unsigned i = 0; i < pass; ++i)
                if (--countdown == 0) {
                    countdown = k;
                    --n;
                }
            if (r + 1 == pass) break;
            r -= pass;
        }
        ASSERT_EQ(got, want) << "N=" << N;
        ASSERT_EQ(x.limbs(), rx.limbs()) << "N=" << N;
        ASSERT_TRUE(x.guards_intact());
    }
}

}  // namespace

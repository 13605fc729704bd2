// The fused passes of fused.hpp against the single steps they stand for,
// composed from the plain loops (fused_ref.hpp): the same limbs, leads,
// counters and digits, nothing touched outside the numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/fused.hpp"
#include "kernel/fused_ref.hpp"

namespace {

constexpr std::size_t guard = 8;

template <class L>
struct guarded {
    std::vector<L> buf;
    std::size_t N;
    explicit guarded(std::size_t n) : buf(n + 2 * guard), N(n) {
        for (std::size_t i = 0; i < guard; ++i) {
            buf[i] = static_cast<L>(0xC3A5F00Du * (i + 1));
            buf[guard + N + i] = static_cast<L>(0x3C5A0FF1u * (i + 5));
        }
    }
    L* x() { return buf.data() + guard; }
    bool guards_intact() const {
        for (std::size_t i = 0; i < guard; ++i)
            if (buf[i] != static_cast<L>(0xC3A5F00Du * (i + 1)) ||
                buf[guard + N + i] != static_cast<L>(0x3C5A0FF1u * (i + 5)))
                return false;
        return true;
    }
    std::vector<L> limbs() const { return {buf.begin() + guard, buf.begin() + guard + std::ptrdiff_t(N)}; }
};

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

template <class F>
void on_each_path(F body) {
    const bool chosen = mp_detail::use_bmi2;
    for (bool bmi2 : {false, true}) {
        if (bmi2 && !mp_detail::cpu_has_bmi2()) {
            std::printf("BMI2/ADX loops not run: not built, or not on this processor\n");
            continue;
        }
        mp_detail::use_bmi2 = bmi2;
        SCOPED_TRACE(bmi2 ? "BMI2/ADX loops" : "plain x86-64 loops");
        body();
    }
    mp_detail::use_bmi2 = chosen;
}

template <class L>
class Fused : public ::testing::Test {};
using widths = ::testing::Types<std::uint16_t, std::uint32_t>;
TYPED_TEST_SUITE(Fused, widths);

std::string at(std::size_t N, std::size_t s, std::uint64_t d, unsigned m) {
    return "N=" + std::to_string(N) + " lead=" + std::to_string(s) + " d=" + std::to_string(d) +
           " max=" + std::to_string(m);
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
            random_limbs(sum.x(), N, rng);
            guarded<L> rterm = term, rsum = sum;
            std::size_t lead = s, rlead = s;
            ++tried;
            const unsigned t = mp_series_sweep(term.x(), sum.x(), lead, k, max, N);
            ASSERT_LE(t, max) << at(N, s, k, max);
            if (t == 0) {
                ASSERT_EQ(term.limbs(), rterm.limbs()) << at(N, s, k, max);
                ASSERT_EQ(sum.limbs(), rsum.limbs()) << at(N, s, k, max);
                ASSERT_EQ(lead, s);
                continue;
            }
            ++fused;
            fused_ref::series_steps(rterm.x(), rsum.x(), rlead, k, t, N);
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
            const unsigned t = mp_nested_sweep(x.x(), lead, d, max, N);
            ASSERT_LE(t, max);
            ASSERT_LE(t, d - 1);
            if (t == 0) {
                ASSERT_EQ(x.limbs(), rx.limbs()) << at(N, 0, d, max);
                ASSERT_EQ(lead, 7u);
                continue;
            }
            ++fused;
            fused_ref::nested_steps(rx.x(), rlead, d, t, N);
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
            unsigned t = mp_nested_sweep(x.x(), lead, d, unsigned(d - 1), N);
            if (t == 0) {
                t = 1;
                fused_ref::nested_steps(x.x(), lead, d, 1, N);
            } else {
                ++fused;
            }
            fused_ref::nested_steps(rx.x(), rlead, d, t, N);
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
            random_limbs(target.x(), N, rng);
            guarded<L> rtarget = target, rpower = power;
            std::size_t lead = s, rlead = s, tl = 0, rtl = 0;
            std::uint32_t n = n0, rn = n0;
            std::int32_t sign = sign0, rsign = sign0;
            ++tried;
            const unsigned t = mp_atn_sweep(target.x(), power.x(), lead, tl, n, sign, k, max, N);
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
            fused_ref::atn_passes(rtarget.x(), rpower.x(), term.x(), rlead, rtl, rn, rsign, k, t, N);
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
    on_each_path([&] {
        std::mt19937_64 rng(404);
        for (std::size_t N : sizes()) {
            for (int rep = 0; rep < 6; ++rep) {
                const unsigned k = std::vector<unsigned>{1, 2, 3, 5, 10}[rng() % 5];
                const unsigned countdown = 1 + unsigned(rng() % k);
                const unsigned j = 1 + unsigned(rng() % 21);
                std::size_t n = rep == 0 ? N : 2 + rng() % (N - 1);
                if (rep == 1) n = std::min<std::size_t>(N, 2 + rng() % 6);
                guarded<L> x(N);
                random_limbs(x.x(), N, rng);
                guarded<L> rx = x;
                char got[32] = {}, want[32] = {};
                mp_next_digits(x.x(), n, countdown, k, N, j, got);
                fused_ref::next_digits(rx.x(), n, countdown, k, N, j, want);
                const std::string where = "N=" + std::to_string(N) + " n=" + std::to_string(n) +
                                          " k=" + std::to_string(k) + " countdown=" + std::to_string(countdown) +
                                          " j=" + std::to_string(j);
                ASSERT_EQ(std::string(got, j), std::string(want, j)) << where;
                ASSERT_EQ(x.limbs(), rx.limbs()) << where;
                ASSERT_TRUE(x.guards_intact()) << where;
            }
        }
    });
}

// Fractions whose digits are nines for a long way, so that every word carries
// through the multiplication, and drops at every place within a call.
TYPED_TEST(Fused, NextDigitsCarryAndDrops) {
    using L = TypeParam;
    on_each_path([&] {
        for (std::size_t N : {5u, 9u, 17u, 40u, 41u, 42u, 43u}) {
            for (unsigned k : {1u, 2u, 5u, 10u}) {
                for (unsigned countdown = 1; countdown <= k; ++countdown) {
                    for (unsigned j : {2u, 5u, 10u, 18u, 19u}) {
                        guarded<L> x(N);
                        std::fill(x.x(), x.x() + N, static_cast<L>(~L(0)));  // 0.999...
                        guarded<L> rx = x;
                        char got[32], want[32];
                        for (int pass = 0; pass < 3; ++pass) {
                            mp_next_digits(x.x(), N - pass, countdown, k, N, j, got);
                            fused_ref::next_digits(rx.x(), N - pass, countdown, k, N, j, want);
                            ASSERT_EQ(std::string(got, j), std::string(want, j))
                                << "N=" << N << " k=" << k << " countdown=" << countdown << " j=" << j;
                            ASSERT_EQ(x.limbs(), rx.limbs());
                        }
                    }
                }
            }
        }
    });
}

}  // namespace

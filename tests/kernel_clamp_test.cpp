// Broken preconditions where the kernel's assertions are off, as in a release
// build of the programs: each routine does nothing (or clamps) and touches
// nothing outside its number, on every path.
#undef MP_ASSERTIONS
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/cpu_path.hpp"
#include "kernel/digits.hpp"
#include "kernel/mp.hpp"
#include "kernel/reference.hpp"

#include "tests/kernel_testing.hpp"

namespace {

template <class L, cpu_path P>
struct on_path {
    using limb = L;
    static constexpr cpu_path path = P;
};

template <class T>
class Clamp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cpu_path_runs(T::path)) GTEST_SKIP() << "the " << cpu_path_name(T::path) << " path cannot run here";
    }
};

struct path_names {
    template <class T>
    static std::string GetName(int) {
        return std::string(sizeof(typename T::limb) == 2 ? "u16_" : "u32_") + cpu_path_name(T::path);
    }
};

using cases = ::testing::Types<on_path<std::uint16_t, cpu_path::portable>, on_path<std::uint16_t, cpu_path::x86>,
                               on_path<std::uint16_t, cpu_path::bmi2>, on_path<std::uint32_t, cpu_path::portable>,
                               on_path<std::uint32_t, cpu_path::x86>, on_path<std::uint32_t, cpu_path::bmi2>>;
TYPED_TEST_SUITE(Clamp, cases, path_names);

// Broken preconditions: the same outcome as the plain loops, and the limbs
// outside the number untouched.
TYPED_TEST(Clamp, BrokenPreconditionsStayInside) {
    using L = typename TypeParam::limb;
    using P = L;
    constexpr cpu_path test_path = TypeParam::path;
    std::mt19937_64 rng(81);
    for (std::size_t N : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 33u}) {
        guarded<L> a(N), b(N);
        for (std::size_t i = 0; i < N; ++i) {
            a.x()[i] = static_cast<L>(rng());
            b.x()[i] = static_cast<L>(rng());
        }
        for (std::size_t s : {std::size_t(0), N + 1, N + 2}) {
            for (std::uint32_t d : {0u, 1u, 7u, 70000u}) {
                guarded<L> f = a, r = a;
                P lf = P(s), lr = P(s);
                mp_div_small<test_path>(f.x(), lf, L(d), N);
                ref::mp_div_small(r.x(), lr, L(d), N);
                EXPECT_EQ(f.limbs(), r.limbs());
                EXPECT_EQ(lf, lr);
                mp_div_wide<test_path>(f.x(), lf, d, N);
                ref::mp_div_wide(r.x(), lr, d, N);
                EXPECT_EQ(f.limbs(), r.limbs());
                EXPECT_EQ(lf, lr);
                EXPECT_EQ(f.limbs(), a.limbs());
                EXPECT_TRUE(f.guards_intact());
            }
            guarded<L> f = a, r = a;
            mp_add<test_path>(f.x(), b.x(), s, N);
            ref::mp_add(r.x(), b.x(), s, N);
            mp_sub<test_path>(f.x(), b.x(), s, N);
            ref::mp_sub(r.x(), b.x(), s, N);
            EXPECT_EQ(f.limbs(), r.limbs());
            EXPECT_EQ(f.limbs(), a.limbs());
            EXPECT_TRUE(f.guards_intact());
        }
        // a zero divisor at a valid lead
        for (std::size_t s = 1; s <= N; ++s) {
            guarded<L> f = a;
            P lf = P(s);
            mp_div_small<test_path>(f.x(), lf, L(0), N);
            mp_div_wide<test_path>(f.x(), lf, 0u, N);
            EXPECT_EQ(f.limbs(), a.limbs());
            EXPECT_EQ(lf, P(s));
            EXPECT_TRUE(f.guards_intact());
        }
        // n below 2 draws '0' and changes nothing; n above N counts as N
        for (std::size_t n : {std::size_t(0), std::size_t(1), N + 1, N + 100}) {
            guarded<L> f = a, r = a;
            EXPECT_EQ(mp_next_digit<test_path>(f.x(), n, N), ref::mp_next_digit(r.x(), n, N));
            EXPECT_EQ(f.limbs(), r.limbs());
            EXPECT_TRUE(f.guards_intact());
        }
        guarded<L> f = a;
        EXPECT_EQ(mp_next_digit<test_path>(f.x(), 1, N), '0');
        EXPECT_EQ(f.limbs(), a.limbs());
    }
}


// The cases a table of edge cases once held: lead 0 or N+1, a zero divisor,
// n below 2 or above N, start outside 1..N.
TYPED_TEST(Clamp, EdgeCases) {
    using L = typename TypeParam::limb;
    constexpr cpu_path P = TypeParam::path;
    constexpr L half = L(L(1) << (sizeof(L) * 8 - 1));
    struct Case {
        L lead;
        L d;
    };
    for (const Case c : {Case{0, 2}, Case{5, 2}, Case{1, 0}}) {
        std::vector<L> x = {1, 2, 3, 4};
        L lead = c.lead;
        mp_div_small<P>(x.data(), lead, c.d, x.size());
        EXPECT_EQ(x, (std::vector<L>{1, 2, 3, 4}));
        EXPECT_EQ(lead, c.lead);
    }
    std::vector<L> z = {1, half, 3};
    EXPECT_EQ(mp_next_digit<P>(z.data(), 1, 3), '0');
    EXPECT_EQ(z, (std::vector<L>{1, half, 3}));
    EXPECT_EQ(mp_next_digit<P>(z.data(), 9, 3), '5');  // n above N is held to N
    std::vector<L> one = {1, 0, 0, 0, 0, 0}, unit = {0, 0, 0, 0, 0, 1};
    std::vector<L> x = one;
    mp_add<P>(x.data(), unit.data(), 0, 6);
    mp_sub<P>(x.data(), unit.data(), 7, 6);
    EXPECT_EQ(x, one);
}

// mp_next_digits outside its range falls back on single digits.
TYPED_TEST(Clamp, NextDigitsOutsideItsRange) {
    using L = typename TypeParam::limb;
    constexpr cpu_path P = TypeParam::path;
    std::mt19937_64 rng(17);
    for (std::size_t N : {6u, 40u}) {
        for (unsigned j : {mp_max_digits + 1, 25u}) {
            guarded<L> x(N), r(N);
            for (std::size_t i = 0; i < N; ++i) x.x()[i] = r.x()[i] = static_cast<L>(rng());
            char got[32], want[32];
            mp_next_digits<P>(x.x(), N, 3, 5, N, j, got);
            ref::next_digits(r.x(), N, 3, 5, N, j, want);
            EXPECT_EQ(std::string(got, j), std::string(want, j));
            EXPECT_EQ(x.limbs(), r.limbs());
            EXPECT_TRUE(x.guards_intact());
        }
    }
}

}  // namespace

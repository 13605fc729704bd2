// The kernel's assertions fire on broken preconditions in test builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/chain.hpp"
#include "kernel/digits.hpp"
#include "kernel/mp.hpp"
#include "tests/kernel_testing.hpp"

namespace {

class Preconditions : public path_test {};

TEST_F(Preconditions, AreAsserted) {
    // In this style the child process starts the test binary again and reruns this test up to the
    // death statement, so the setup before each one must give the same values every time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::uint16_t> x = {1, 2, 3, 4}, y = {0, 0, 0, 1};
    // lead counts limbs from 1, so with 4 limbs both 0 and 5 are out of range. A division that
    // empties the number leaves lead at N + 1, here 5, and the caller must stop there.
    std::uint16_t lead = 0;
    const char* fired = "kernel assertion failed";
    EXPECT_DEATH(mp_div_small<test_path>(x.data(), lead, std::uint16_t(3), 4), fired);
    lead = 5;
    EXPECT_DEATH(mp_div_small<test_path>(x.data(), lead, std::uint16_t(3), 4), fired);
    // A valid lead again, so that only the zero divisor can fire.
    lead = 1;
    EXPECT_DEATH(mp_div_small<test_path>(x.data(), lead, std::uint16_t(0), 4), fired);
    EXPECT_DEATH(mp_div_wide<test_path>(x.data(), lead, 0u, 4), fired);
    // n runs from 2 to N; 1 and 5 are the nearest values outside.
    EXPECT_DEATH(mp_next_digit<test_path>(x.data(), 1, 4), fired);
    EXPECT_DEATH(mp_next_digit<test_path>(x.data(), 5, 4), fired);
    EXPECT_DEATH(mp_add<test_path>(x.data(), y.data(), 0, 4), fired);
    EXPECT_DEATH(mp_sub<test_path>(x.data(), y.data(), 5, 4), fired);
    char digits[32];
    EXPECT_DEATH(mp_next_digits<test_path>(x.data(), 4, 1, 5, 4, mp_max_digits + 1, digits), fired);
    EXPECT_DEATH(mp_next_digits<test_path>(x.data(), 4, 6, 5, 4, 3, digits), fired);
    // 2^63 is the first divisor too large, as divisors have at most 63 bits.
    EXPECT_DEATH(mp_detail::divider(cpu_path_tag<test_path>{}, std::uint64_t(1) << 63), fired);
    EXPECT_DEATH(mp_detail::divider(cpu_path_tag<test_path>{}, 0), fired);
    EXPECT_EQ(x, (std::vector<std::uint16_t>{1, 2, 3, 4}));  // the deaths were in children
}

}  // namespace

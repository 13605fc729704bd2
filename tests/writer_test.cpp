// The decimals writer's digit loop and layout against digits drawn one by one
// by the plain loop and laid out by the rules of the decimals file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/decimals.hpp"
#include "kernel/reference.hpp"
#include "tests/kernel_testing.hpp"

namespace {

template <class L>
class Writer : public path_test {};
TYPED_TEST_SUITE(Writer, limb_widths);

template <class L>
constexpr double K = sizeof(L) == 2 ? 4.816479930623699 : 9.632959861247398;

// The D + 1 digits, n dropping by one every ceil(K) digits.
template <class L>
std::string plain_digits(std::vector<L> x, std::size_t N) {
    const std::uint64_t D = std::uint64_t(std::floor(double(N - 1) * K<L>));
    const unsigned k = unsigned(std::ceil(K<L>));
    std::string digits;
    std::size_t n = N;
    for (std::uint64_t i = 0; i <= D; ++i) {
        digits.push_back(ref::mp_next_digit(x.data(), n, N));
        if ((i + 1) % k == 0) --n;
    }
    return digits;
}

// Numbered lines of ten groups of five, or raw lines of 50.
std::string layout(const std::string& digits, bool raw) {
    std::string text = raw ? "" : "     1: ";
    for (std::size_t i = 0; i < digits.size(); i += 5) {
        if (!raw) text += ' ';
        text += digits.substr(i, 5);
        if ((i + 5) % 50 == 0 && i + 5 <= digits.size()) {
            text += '\n';
            if (!raw) {
                char prefix[16];
                std::snprintf(prefix, sizeof prefix, "%6zu: ", i + 6);
                text += prefix;
            }
        }
    }
    return text;
}

TYPED_TEST(Writer, DigitsAndLayout) {
    using L = TypeParam;
    std::mt19937_64 rng(909);
    std::vector<std::size_t> sizes;
    for (std::size_t N = 2; N <= 120; ++N) sizes.push_back(N);
    for (std::size_t N : {209u, 210u, 1040u, 2078u}) sizes.push_back(N);
    unsigned ends_on_line = 0;
    for (std::size_t N : sizes) {
        std::vector<L> x(N);
        for (L& v : x) v = static_cast<L>(rng());
        const std::string want_digits = plain_digits(x, N);
        if (want_digits.size() % 50 == 0) ++ends_on_line;
        const unsigned k = unsigned(std::ceil(K<L>));
        for (bool raw : {false, true}) {
            for (bool fuse : {false, true}) {
                std::vector<L> y = x;
                std::string text;
                std::size_t n = 0, passes = 0;
                std::uint64_t last_r = want_digits.size();
                bool order = true, tracked = true;
                digit_tail tail;
                const bool done = mp_write_decimals<test_path>(
                    y.data(), N, K<L>, raw, fuse, n, tail, [&](const char* t, std::size_t len) { text.append(t, len); },
                    [&](std::uint64_t r) {
                        ++passes;
                        order = order && r < last_r;
                        last_r = r;
                        // n is the count of the last digit drawn
                        const std::uint64_t drawn = want_digits.size() - r;
                        tracked = tracked && n == N - (drawn - 1) / k;
                        return true;
                    });
                const std::string where = "N=" + std::to_string(N) + " raw=" + std::to_string(raw) +
                                          " fuse=" + std::to_string(fuse);
                ASSERT_TRUE(done) << where;
                ASSERT_EQ(text, layout(want_digits, raw)) << where;
                EXPECT_EQ(last_r, 0u) << where;
                EXPECT_TRUE(order && tracked) << where;
                EXPECT_EQ(n, N - want_digits.size() / k) << where;
                // the tail saw every digit, in order
                ASSERT_EQ(tail.count(), want_digits.size()) << where;
                std::string seen;
                for (std::size_t i = tail.held(); i-- > 0;) seen += tail.back(i);
                EXPECT_EQ(seen, want_digits.substr(want_digits.size() - tail.held())) << where;
                const std::size_t per_pass = fuse ? mp_max_digits : 1;
                EXPECT_EQ(passes, (want_digits.size() + per_pass - 1) / per_pass) << where;
            }
        }
    }
    EXPECT_GT(ends_on_line, 0u);  // a file that ends with its line end was among them
}

// A pass callback that says stop ends the loop there, after that pass's text.
TYPED_TEST(Writer, StopsWhereTheCallbackSays) {
    using L = TypeParam;
    const std::size_t N = 300;
    std::vector<L> x(N, static_cast<L>(0x9E37));
    const std::string digits = plain_digits(x, N);
    for (std::size_t stop_at : {1u, 2u, 17u, 40u}) {
        std::vector<L> y = x;
        std::string text;
        std::size_t n = 0, calls = 0;
        digit_tail tail;
        const bool done = mp_write_decimals<test_path>(
            y.data(), N, K<L>, false, true, n, tail, [&](const char* t, std::size_t len) { text.append(t, len); },
            [&](std::uint64_t) { return ++calls < stop_at; });
        EXPECT_FALSE(done);
        EXPECT_EQ(calls, stop_at);
        // the complete groups of the digits drawn so far
        const std::size_t drawn = stop_at * mp_max_digits;
        EXPECT_EQ(text, layout(digits.substr(0, drawn - drawn % 5), false)) << stop_at;
    }
}

}  // namespace

// Helpers of the kernel tests. Each kernel test binary is built for one CPU
// path (KERNEL_TEST_PATH), and every test of the binary runs on that path; a
// path that this build or this processor cannot run is reported as skipped.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/cpu_path.hpp"

#ifdef KERNEL_TEST_PATH
inline constexpr cpu_path test_path = KERNEL_TEST_PATH;

class path_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cpu_path_built(test_path))
            GTEST_SKIP() << "the " << cpu_path_name(test_path) << " path is not built for this processor family";
        if (!cpu_path_runs(test_path))
            GTEST_SKIP() << "this processor cannot run the " << cpu_path_name(test_path) << " path";
    }
};
#endif

using limb_widths = ::testing::Types<std::uint16_t, std::uint32_t>;

constexpr std::size_t guard = 8;

// A number of N limbs with guard limbs of a known pattern on both sides.
template <class L>
struct guarded {
    std::vector<L> buf;
    std::size_t N;
    explicit guarded(std::size_t n) : buf(n + 2 * guard), N(n) {
        for (std::size_t i = 0; i < guard; ++i) {
            buf[i] = static_cast<L>(0xA5C3F00Du * (i + 1));
            buf[guard + N + i] = static_cast<L>(0x5A3C0FF1u * (i + 3));
        }
    }
    L* x() { return buf.data() + guard; }
    const L* x() const { return buf.data() + guard; }
    bool guards_intact() const {
        for (std::size_t i = 0; i < guard; ++i) {
            if (buf[i] != static_cast<L>(0xA5C3F00Du * (i + 1))) return false;
            if (buf[guard + N + i] != static_cast<L>(0x5A3C0FF1u * (i + 3))) return false;
        }
        return true;
    }
    std::vector<L> limbs() const { return {x(), x() + N}; }
};

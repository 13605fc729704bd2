// Helpers of the kernel tests.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "kernel/mp.hpp"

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

// Runs a test body on the plain x86-64 loops of the kernel and, where the
// processor has BMI2 and ADX, again on the loops chosen for it.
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

// Runs a test body on the plain x86-64 loops of the kernel and, where the
// processor has BMI2 and ADX, again on the loops chosen for it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "kernel/mp.hpp"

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

// The ways the kernel's loops are made: plain C++, which builds and runs
// everywhere, x86-64 assembly, and x86-64 with BMI2 and ADX (mulx, rorx,
// shlx, adc chains that keep the carry in the flags). Every loop takes the
// path as a template parameter, so that a program chooses it once from the
// processor and a test can run each one.
#pragma once
#include <type_traits>
#if defined(__x86_64__)
#define MP_X86_64 1
#include <cpuid.h>
#endif

// For the few small routines of the innermost loops: a call there costs
// more than the work, and the compiler's size limits may refuse them once
// a loop is made in many places.
#define MP_INLINE inline __attribute__((always_inline))

enum class cpu_path { portable, x86, bmi2 };

template <cpu_path P>
using cpu_path_tag = std::integral_constant<cpu_path, P>;

constexpr const char* cpu_path_name(cpu_path p) {
    return p == cpu_path::portable ? "portable" : p == cpu_path::x86 ? "x86" : "bmi2";
}

// Whether the path's own code is in this build (elsewhere it is the portable code).
constexpr bool cpu_path_built(cpu_path p) {
#if defined(MP_X86_64)
    (void)p;
    return true;
#else
    return p == cpu_path::portable;
#endif
}

// Whether this processor can run the path.
inline bool cpu_path_runs(cpu_path p) {
    if (!cpu_path_built(p)) return false;
    if (p != cpu_path::bmi2) return true;
#if defined(MP_X86_64)
    // cpuid leaf 7: EBX bit 8 is BMI2, bit 19 ADX (clang's builtin knows no "adx").
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 8 & 1) && (b >> 19 & 1);
#else
    return false;
#endif
}

inline cpu_path best_cpu_path() {
    if (cpu_path_runs(cpu_path::bmi2)) return cpu_path::bmi2;
    if (cpu_path_runs(cpu_path::x86)) return cpu_path::x86;
    return cpu_path::portable;
}

// f(cpu_path_tag<p>{}), with p as a constant.
template <class F>
decltype(auto) with_cpu_path(cpu_path p, F&& f) {
#if defined(MP_X86_64)
    if (p == cpu_path::bmi2) return f(cpu_path_tag<cpu_path::bmi2>{});
    if (p == cpu_path::x86) return f(cpu_path_tag<cpu_path::x86>{});
#else
    (void)p;
#endif
    return f(cpu_path_tag<cpu_path::portable>{});
}

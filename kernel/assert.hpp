// MP_ASSERT checks a routine's preconditions in test, debug and sanitizer
// builds (MP_ASSERTIONS) and costs nothing in a release build, where the
// routines fall back on doing nothing rather than touching memory outside
// their numbers.
#pragma once

#if defined(MP_ASSERTIONS)
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void mp_assert_fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: kernel assertion failed: %s\n", file, line, condition);
    std::abort();
}
#define MP_ASSERT(condition) ((condition) ? void(0) : mp_assert_fail(#condition, __FILE__, __LINE__))
#else
#define MP_ASSERT(condition) ((void)0)
#endif

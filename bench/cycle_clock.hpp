// The machine's real clock rate: 1024 dependent adds per iteration, so the
// time of one is one cycle.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>

inline void cycle_clock(benchmark::State& state) {
    std::uint64_t v = 0;
    for (auto _ : state) {
        for (int i = 0; i < 128; ++i) {
#if defined(__x86_64__)
            __asm__ volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(v));
#else
            for (int k = 0; k < 8; ++k) benchmark::DoNotOptimize(v += 1);
#endif
        }
    }
    benchmark::DoNotOptimize(v);
    state.counters["cycle"] =
        benchmark::Counter(1024, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

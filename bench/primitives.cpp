// Per-primitive timings: the word-wise routines of mp.hpp, the plain loops of
// kernel/reference.hpp and GMP's mpn layer on the same number of bits. Counters give the
// time per limb and per bit; "clock" measures a chain of dependent adds, one
// cycle each, so that ns convert to cycles at the clock actually running.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/cycle_clock.hpp"
#include "kernel/mp.hpp"
#include "kernel/reference.hpp"

namespace {

// Sizes in 16-bit limbs' worth of bits: 1000, 10,000 and 100,000 decimals, and
// a million (103,812 32-bit limbs).
constexpr std::size_t sizes16[] = {210, 2078, 20764, 207624};

// The generator is seeded by the caller with a fixed number, so every run and every variant with
// the same seed, limb type and N works on identical limbs.
template <class L>
std::vector<L> random_number(std::size_t N, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<L> x(N);
    for (auto& l : x) l = static_cast<L>(rng());
    return x;
}

// "limb" and "bit" are times per unit, from the work of one iteration; "limbs" is a plain number
// that shows the operand size.
void per_unit(benchmark::State& state, std::size_t limbs, std::size_t bits) {
    using C = benchmark::Counter;
    state.counters["limb"] = C(double(limbs), C::kIsIterationInvariantRate | C::kInvert);
    state.counters["bit"] = C(double(bits), C::kIsIterationInvariantRate | C::kInvert);
    state.counters["limbs"] = double(limbs);
}

// Divides the same vector in place over and over. fast selects at compile time between the routine
// for path P and the plain reference, so no run-time branch enters the timing.
template <class L, cpu_path P, bool fast>
void div_small(benchmark::State& state, std::size_t N, L d) {
    auto x = random_number<L>(N, 1);
    for (auto _ : state) {
        // a non-zero integer part each time keeps every quotient limb busy
        x[0] = 0x1234;
        // Starts over at 1 each time, since the division is handed lead to update and would
        // otherwise begin where the last one ended.
        std::size_t lead = 1;
        if constexpr (fast)
            mp_div_small<P>(x.data(), lead, d, N);
        else
            ref::mp_div_small(x.data(), lead, d, N);
        // These two make the compiler treat the limbs as read and memory as changed, so the writes
        // of an iteration cannot be dropped.
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    per_unit(state, N, N * sizeof(L) * 8);
}

// The divisor is 32 bits wide whatever L is. The one registered below, 1000003, does not fit a
// 16-bit limb.
template <class L, cpu_path P, bool fast>
void div_wide(benchmark::State& state, std::size_t N, std::uint32_t d) {
    auto x = random_number<L>(N, 2);
    for (auto _ : state) {
        x[0] = 0x1234;
        std::size_t lead = 1;
        if constexpr (fast)
            mp_div_wide<P>(x.data(), lead, d, N);
        else
            ref::mp_div_wide(x.data(), lead, d, N);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    per_unit(state, N, N * sizeof(L) * 8);
}

// x is not restored between iterations: each digit is drawn over the full length N from what the
// previous one left.
template <class L, cpu_path P, bool fast>
void next_digit(benchmark::State& state, std::size_t N) {
    auto x = random_number<L>(N, 3);
    for (auto _ : state) {
        char c;
        if constexpr (fast)
            c = mp_next_digit<P>(x.data(), N, N);
        else
            c = ref::mp_next_digit(x.data(), N, N);
        benchmark::DoNotOptimize(c);
        benchmark::ClobberMemory();
    }
    per_unit(state, N, N * sizeof(L) * 8);
}

// All digits of an N-limb number as the decimals writer draws them: n is
// lowered by one limb every ceil(digits per limb) digits. Per limb and bit of N.
template <class L, cpu_path P, bool fast>
void digits(benchmark::State& state, std::size_t N) {
    const auto x0 = random_number<L>(N, 4);
    auto x = x0;
    const std::size_t k = sizeof(L) == 2 ? 5 : 10;
    std::uint64_t count = 0;
    for (auto _ : state) {
        // Drawing digits consumes the number, so each iteration starts from a copy of x0, and the
        // copying is timed as well.
        std::memcpy(x.data(), x0.data(), N * sizeof(L));
        unsigned sum = 0;
        std::size_t n = N, countdown = k;
        // Stops when one limb is left. With N = 210 and k = 5 that takes 209 * 5 = 1045 digits.
        for (std::size_t j = 0; n >= 2; ++j) {
            if constexpr (fast)
                sum += mp_next_digit<P>(x.data(), n, N);
            else
                sum += ref::mp_next_digit(x.data(), n, N);
            if (--countdown == 0) {
                countdown = k;
                --n;
            }
            ++count;
        }
        benchmark::DoNotOptimize(sum);
    }
    per_unit(state, N, N * sizeof(L) * 8);
    // count has grown over all iterations, unlike the per-iteration figures of per_unit, so it
    // uses the plain rate without the iteration factor.
    state.counters["digit"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Adds or subtracts y repeatedly with no reset of x in between. The lead of 1 is the same in all
// four calls, so the variants cover the same range.
template <class L, cpu_path P, bool fast, bool sub>
void add_sub(benchmark::State& state, std::size_t N) {
    auto x = random_number<L>(N, 5);
    const auto y = random_number<L>(N, 6);
    for (auto _ : state) {
        if constexpr (fast) {
            if constexpr (sub)
                mp_sub<P>(x.data(), y.data(), 1, N);
            else
                mp_add<P>(x.data(), y.data(), 1, N);
        } else {
            if constexpr (sub)
                ref::mp_sub(x.data(), y.data(), 1, N);
            else
                ref::mp_add(x.data(), y.data(), 1, N);
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    per_unit(state, N, N * sizeof(L) * 8);
}

// Multiplies x in place by m again and again; the limbs are not restored between iterations.
template <class L, cpu_path P, bool fast>
void mul_small(benchmark::State& state, std::size_t N, L m) {
    auto x = random_number<L>(N, 7);
    for (auto _ : state) {
        if constexpr (fast)
            mp_mul_small<P>(x.data(), m, N);
        else
            ref::mp_mul_small(x.data(), m, N);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    per_unit(state, N, N * sizeof(L) * 8);
}

// GMP on the same bits, in 64-bit limbs.
enum class gmp_op { divrem_1, add_n, sub_n, mul_1 };

// bits is rounded up to whole 64-bit limbs: 3360 bits make 53 limbs, and the counters then use 53
// * 64 = 3392. d matters to divrem_1 and mul_1 only; the other two ignore it.
void gmp(benchmark::State& state, std::size_t bits, gmp_op op, mp_limb_t d) {
    const std::size_t n = (bits + 63) / 64;
    auto x = random_number<mp_limb_t>(n, 8);
    const auto y = random_number<mp_limb_t>(n, 9);
    for (auto _ : state) {
        mp_limb_t r = 0;
        switch (op) {
            case gmp_op::divrem_1:
                // Only the division needs its top limb renewed, because its quotients shrink x
                // towards zero. GMP stores the most significant limb last.
                x[n - 1] = 0x1234;
                r = mpn_divrem_1(x.data(), 0, x.data(), mp_size_t(n), d);
                break;
            case gmp_op::add_n:
                r = mpn_add_n(x.data(), x.data(), y.data(), mp_size_t(n));
                break;
            case gmp_op::sub_n:
                r = mpn_sub_n(x.data(), x.data(), y.data(), mp_size_t(n));
                break;
            case gmp_op::mul_1:
                r = mpn_mul_1(x.data(), x.data(), mp_size_t(n), d);
                break;
        }
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    per_unit(state, n, n * 64);
}


// Each path this processor runs, and the plain reference.
template <class L, cpu_path P, bool fast>
void register_width(const char* w, std::size_t N16) {
    // A path the processor cannot run is still compiled, so it has to be kept out here, before
    // anything of it is registered. The reference ignores P and is not held back.
    if (fast && !cpu_path_runs(P)) return;
    // N16 counts 16-bit limbs, so 32-bit limbs need half as many: 207624 becomes 103812.
    const std::size_t N = N16 * 2 / sizeof(L);
    const char* kind = fast ? cpu_path_name(P) : "ref";
    auto name = [&](const char* op) { return std::string(op) + "/" + kind + "/" + w + "/" + std::to_string(N); };
    benchmark::RegisterBenchmark(name("div_small").c_str(), div_small<L, P, fast>, N, L(57121));
    benchmark::RegisterBenchmark(name("div_wide").c_str(), div_wide<L, P, fast>, N, std::uint32_t(1000003));
    benchmark::RegisterBenchmark(name("next_digit").c_str(), next_digit<L, P, fast>, N);
    // Both the number of digits and the length of each step grow with N, so the work grows with
    // its square; the largest size is left out.
    if (N16 <= 20764) benchmark::RegisterBenchmark(name("digits").c_str(), digits<L, P, fast>, N);
    benchmark::RegisterBenchmark(name("add").c_str(), add_sub<L, P, fast, false>, N);
    benchmark::RegisterBenchmark(name("sub").c_str(), add_sub<L, P, fast, true>, N);
    benchmark::RegisterBenchmark(name("mul_small").c_str(), mul_small<L, P, fast>, N, L(176));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("clock", cycle_clock);
    for (std::size_t N16 : sizes16) {
        for (const char* w : {"16", "32"}) {
            // The argument is there only for its type, which becomes L. The reference is
            // registered once per width, with portable merely filling the path parameter.
            auto each = [&]<class L>(L) {
                register_width<L, cpu_path::bmi2, true>(w, N16);
                register_width<L, cpu_path::x86, true>(w, N16);
                register_width<L, cpu_path::portable, true>(w, N16);
                register_width<L, cpu_path::portable, false>(w, N16);
            };
            // Only the first character is looked at, '1' for "16"; another width name starting
            // with 1 would be taken for 16 bits.
            if (w[0] == '1')
                each(std::uint16_t());
            else
                each(std::uint32_t());
        }
        // The same number of bits as both limb widths above, so that the per-bit counters can be
        // compared directly.
        const std::size_t bits = N16 * 16;
        const std::string b = std::to_string(bits);
        benchmark::RegisterBenchmark(("gmp_divrem_1/bits/" + b).c_str(), gmp, bits, gmp_op::divrem_1, 57121);
        benchmark::RegisterBenchmark(("gmp_add_n/bits/" + b).c_str(), gmp, bits, gmp_op::add_n, 0);
        benchmark::RegisterBenchmark(("gmp_sub_n/bits/" + b).c_str(), gmp, bits, gmp_op::sub_n, 0);
        benchmark::RegisterBenchmark(("gmp_mul_1/bits/" + b).c_str(), gmp, bits, gmp_op::mul_1, 10);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// The fused passes against the single steps they stand for, and against GMP's
// mpn_divrem_1 on the same bits.
//
// "step" counters give the time per limb of one single step summed over the
// steps a loop makes (a term, a nested division, a digit): the figure to hold
// against a division pass of mpn_divrem_1 per bit. "word" counters of one pass
// give its time per 64-bit word, whatever number of steps it fuses.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/cycle_clock.hpp"
#include "kernel/chain.hpp"
#include "kernel/cpu_path.hpp"
#include "kernel/digits.hpp"
#include "kernel/proven.hpp"
#include "kernel/loops.hpp"
#include "kernel/mp.hpp"

namespace {

using benchmark::Counter;

// Turns one iteration's work into a time per unit of it: the rate flag multiplies by the
// iterations run and divides by the time, and kInvert flips units per second into seconds per
// unit. limb_steps must therefore be the work of a single iteration, not of the whole run.
void per_step(benchmark::State& state, double limb_steps, unsigned bits) {
    state.counters["step_limb"] = Counter(limb_steps, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["step_bit"] = Counter(limb_steps * bits, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// The limbs that the single steps of method 1 walk: N - lead + 1 a term.
template <cpu_path P, class L>
double series_limbs(std::size_t N) {
    // Replays the series one division per term just to count its work. mp_div_small moves lead up
    // as the term shrinks, and the loop ends once lead has passed N.
    std::vector<L> term(N);
    term[0] = 1;
    double limbs = 0;
    std::size_t lead = 1;
    for (std::size_t k = 2; lead <= N; ++k) {
        limbs += double(N - lead + 1);
        mp_div_small<P>(term.data(), lead, L(k), N);
    }
    return limbs;
}

// Method 1 of vorla on N limbs, fused or a term per pass.
template <cpu_path P, class L>
void series(benchmark::State& state, std::size_t N, bool fuse) {
    std::vector<L> term(N), sum(N);
    for (auto _ : state) {
        // The previous iteration used up the term and filled the sum, so both are cleared and lead
        // and k start over; this clearing is inside the timed region.
        std::fill(term.begin(), term.end(), L(0));
        std::fill(sum.begin(), sum.end(), L(0));
        term[0] = 1;
        std::size_t lead = 1, k = 2;
        series_loop<P>(term.data(), sum.data(), lead, k, N, fuse, [] { return true; });
        benchmark::DoNotOptimize(sum.data());
    }
    // Counted outside the timed loop, and from single steps even when fuse is set, so both
    // variants are measured against the same work.
    per_step(state, series_limbs<P, L>(N), 8 * sizeof(L));
}

// Method 2 from the series' last divisor.
template <cpu_path P, class L>
void nested(benchmark::State& state, std::size_t N, bool fuse) {
    std::vector<L> term(N);
    term[0] = 1;
    // Untimed setup that finds the divisors: the term is divided by 2, 3, ... until it vanishes,
    // which leaves top one past the last divisor. Had that been 5, top would be 6 and the divisors
    // 2 to 5 number top - 2 = 4.
    std::size_t lead = 1, top = 2;
    for (; lead <= N; ++top) mp_div_small<P>(term.data(), lead, L(top), N);
    std::vector<L> x(N);
    for (auto _ : state) {
        std::fill(x.begin(), x.end(), L(0));
        // A copy, since top is needed again by the next iteration and by the count below.
        std::size_t d = top;
        nested_loop<P>(x.data(), lead, d, N, fuse, [] { return true; });
        benchmark::DoNotOptimize(x.data());
    }
    per_step(state, double(top - 2) * double(N), 8 * sizeof(L));
}

// The limbs that the single steps of a series walk: the power step's
// divisions and the term's, each over N - lead + 1 limbs.
template <cpu_path P>
double arctangent_limbs(std::size_t N, std::uint16_t k) {
    using L = std::uint16_t;
    std::vector<L> power(N);
    power[0] = 1;
    std::size_t lead = 1;
    // This first division by k only sets up the power and is not counted.
    mp_div_small<P>(power.data(), lead, L(k), N);
    double limbs = 0;
    while (lead <= N) {
        // k * k has to fit a 16-bit limb: 239 * 239 = 57121 does, 256 * 256 = 65536 does not. From
        // 256 on the power step is therefore two divisions by k, the second skipped if the first
        // already used the power up.
        for (int half = 0; half < (k >= 256 ? 2 : 1) && lead <= N; ++half) {
            limbs += double(N - lead + 1);
            mp_div_small<P>(power.data(), lead, k >= 256 ? L(k) : L(k * k), N);
        }
        // The term's division covers the limbs the power has left, so it is charged after the
        // power step has moved lead.
        if (lead <= N) limbs += double(N - lead + 1);
    }
    return limbs;
}

// One arctangent series of pi, 16-bit limbs.
template <cpu_path P>
void arctangent(benchmark::State& state, std::size_t N, std::uint16_t k, bool fuse) {
    using L = std::uint16_t;
    std::vector<L> power(N), target(N), term(N);
    for (auto _ : state) {
        // atn_start gets this state first and atn_passes goes on with it, so the two calls must
        // keep their order.
        std::size_t lead = 0;
        std::uint32_t n = 0;
        std::int32_t sign = 0;
        atn_start<P>(target.data(), power.data(), lead, n, sign, k, N);
        atn_passes<P>(target.data(), power.data(), term.data(), lead, n, sign, k, N, fuse, [] { return true; });
        benchmark::DoNotOptimize(target.data());
    }
    per_step(state, arctangent_limbs<P>(N, k), 16);
}

// All digits of a number as the writer draws them.
template <cpu_path P, class L>
void digits(benchmark::State& state, std::size_t N, bool fuse) {
    std::mt19937_64 rng(1);
    std::vector<L> x0(N), x(N);
    for (auto& l : x0) l = static_cast<L>(rng());
    // k is K rounded up: a limb is worth 4.82 or 9.63 decimals and is given up after 5 or 10
    // digits, so n shrinks a little slower than the digits use the number up.
    const unsigned k = sizeof(L) == 2 ? 5 : 10;
    const double K = sizeof(L) == 2 ? 4.816479930623699 : 9.632959861247398;
    // For 2078 limbs of 16 bits D is 2077 * 4.816... cut to 10003. The loop draws D + 1 = 10004
    // digits, which lowers n 2000 times, to 78.
    const std::uint64_t D = std::uint64_t(double(N - 1) * K);
    double work = 0;  // limbs of the single digits
    for (auto _ : state) {
        x = x0;
        std::size_t n = N;
        unsigned countdown = k;
        char drawn[mp_max_digits];
        unsigned sum = 0;
        digit_tail tail;
        // Reset here so that it ends up holding the work of one iteration, as per_step needs.
        work = 0;
        // r + 1 digits are still to be drawn. The exit test comes before the subtraction, so the
        // unsigned r cannot wrap below zero.
        for (std::uint64_t r = D;;) {
            const unsigned pass = fuse ? unsigned(std::min<std::uint64_t>(r + 1, mp_max_digits)) : 1;
            // A fused run may have one digit left over at the end, which goes through the
            // single-digit routine.
            if (pass > 1)
                mp_next_digits<P>(x.data(), n, countdown, k, N, pass, drawn);
            else
                drawn[0] = mp_next_digit<P>(x.data(), n, N);
            tail.take(drawn, pass);  // as the writer keeps them for the count proven
            sum += unsigned(drawn[0]);
            // Goes through the pass digit by digit and charges each the length it would have as a
            // single step, so fused and single runs report against equal work.
            for (unsigned i = 0; i < pass; ++i) {
                work += double(n);
                if (--countdown == 0) {
                    countdown = k;
                    --n;
                }
            }
            if (r + 1 == pass) break;
            r -= pass;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(tail.back(0));
    }
    per_step(state, work, 8 * sizeof(L));
}

// One pass of C chains over N limbs, per 64-bit word.
template <cpu_path P, mp_detail::chain_kind kind, int C, class L>
void pass(benchmark::State& state, std::size_t N) {
    using namespace mp_detail;
    std::mt19937_64 rng(2);
    std::vector<L> x(N), acc(N);
    for (auto& l : x) l = static_cast<L>(rng());
    for (auto& l : acc) l = static_cast<L>(rng());
    chain_set<C> ch{};
    // Four entries, so C can be at most 4. The first fits in 32 bits, the other three do not.
    const u64 divisors[] = {390625, 625ull * 100001 * 100003, 390625ull * 100005 * 100007, 8589934591ull};
    for (int c = 0; c < C; ++c) {
        ch.div[c] = divider(cpu_path_tag<P>{}, divisors[c]);
        ch.mul[c] = kind == chain_kind::nested ? 0 : 100001ull * 25 + 2 * c;
        ch.sub[c] = c % 2 == 1;
        ch.r0[c] = 0;
    }
    u64 rem[C];
    for (auto _ : state) {
        // Set again each iteration so that the range, which begins at index 8, starts on a
        // non-zero limb.
        x[8] = 1;
        run_chains_n<kind, C, P>(C, ch, x.data(), acc.data(), 8, N, rem);
        benchmark::DoNotOptimize(rem);
        benchmark::ClobberMemory();
    }
    // Limbs 8 to N - 1 in 64-bit words: 10383 limbs of 32 bits give 10375 * 4 / 8 = 5187.5.
    const double words = double(N - 8) * sizeof(L) / 8;
    state.counters["word"] = Counter(words, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["chain_word"] = Counter(words * C, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void gmp_divrem_1(benchmark::State& state, std::size_t bits) {
    const std::size_t n = (bits + 63) / 64;
    std::mt19937_64 rng(3);
    std::vector<mp_limb_t> x(n);
    for (auto& l : x) l = rng();
    for (auto _ : state) {
        // The quotient overwrites x, whose most significant limb is the last. Without a fresh top
        // limb the repeated divisions would wear the number down to zero.
        x[n - 1] = 0x1234;
        benchmark::DoNotOptimize(mpn_divrem_1(x.data(), 0, x.data(), mp_size_t(n), 57121));
        benchmark::ClobberMemory();
    }
    state.counters["bit"] = Counter(double(n) * 64, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["word"] = Counter(double(n), Counter::kIsIterationInvariantRate | Counter::kInvert);
}


// Everything on the path the programs take on this processor.
template <cpu_path P>
void register_all() {
    using mp_detail::chain_kind;
    const std::string path = std::string("/") + cpu_path_name(P);
    for (bool fuse : {true, false}) {
        const std::string how = (fuse ? "fused" : "single") + path;
        for (std::size_t N : {2078u, 20764u}) {
            benchmark::RegisterBenchmark(("series/" + how + "/16/" + std::to_string(N)).c_str(),
                                         series<P, std::uint16_t>, N, fuse)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("nested/" + how + "/16/" + std::to_string(N)).c_str(),
                                         nested<P, std::uint16_t>, N, fuse)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("digits/" + how + "/16/" + std::to_string(N)).c_str(),
                                         digits<P, std::uint16_t>, N, fuse)->Unit(benchmark::kMillisecond);
        }
        // The same sizes in bits as the 16-bit runs to within one 32-bit limb: 1040 * 32 = 33280
        // against 2078 * 16 = 33248.
        for (std::size_t N : {1040u, 10383u}) {
            benchmark::RegisterBenchmark(("series/" + how + "/32/" + std::to_string(N)).c_str(),
                                         series<P, std::uint32_t>, N, fuse)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("nested/" + how + "/32/" + std::to_string(N)).c_str(),
                                         nested<P, std::uint32_t>, N, fuse)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("digits/" + how + "/32/" + std::to_string(N)).c_str(),
                                         digits<P, std::uint32_t>, N, fuse)->Unit(benchmark::kMillisecond);
        }
        // 5 and 239 take one power division per term, 12943 is above 255 and takes two.
        for (std::uint16_t k : {5, 239, 12943})
            benchmark::RegisterBenchmark(("atn/" + how + "/16/20764/k=" + std::to_string(k)).c_str(), arctangent<P>,
                                         std::size_t(20764), k, fuse)->Unit(benchmark::kMillisecond);
    }
    auto chains = [&](const char* name, auto run, std::size_t N) {
        benchmark::RegisterBenchmark((std::string("pass/") + name + path).c_str(), run, N);
    };
    chains("series/32/C=1", pass<P, chain_kind::series, 1, std::uint32_t>, 10383);
    chains("series/32/C=2", pass<P, chain_kind::series, 2, std::uint32_t>, 10383);
    chains("series/32/C=3", pass<P, chain_kind::series, 3, std::uint32_t>, 10383);
    chains("nested/32/C=1", pass<P, chain_kind::nested, 1, std::uint32_t>, 10383);
    chains("nested/32/C=2", pass<P, chain_kind::nested, 2, std::uint32_t>, 10383);
    chains("nested/32/C=3", pass<P, chain_kind::nested, 3, std::uint32_t>, 10383);
    chains("atn/16/C=2", pass<P, chain_kind::atn, 2, std::uint16_t>, 20764);
    chains("atn/16/C=3", pass<P, chain_kind::atn, 3, std::uint16_t>, 20764);
    chains("atn/16/C=4", pass<P, chain_kind::atn, 4, std::uint16_t>, 20764);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("clock", cycle_clock);
    // Turns the path chosen at run time into a template argument: p carries it in its type, so its
    // value can be used at compile time.
    with_cpu_path(best_cpu_path(), [](auto p) { register_all<decltype(p)::value>(); });
    for (std::size_t bits : {std::size_t(20764) * 16, std::size_t(103812) * 32})
        benchmark::RegisterBenchmark(("gmp_divrem_1/bits/" + std::to_string(bits)).c_str(), gmp_divrem_1, bits);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// e's two methods in closed form, from any state the passes leave between
// two steps.
//
// Method 1 divides its term by k = term_number, term_number + 1, ... and
// adds it while it lasts. A division from lead on is the floor of the whole
// number, and floor(floor(x / a) / b) = floor(x / (a b)), so from a term x
// the term after dividing by t..m is floor(x / P(t..m)) and the sum gains
// G(x, t, m) (split/factorials.hpp). The run is cut into chunks; at the end
// of each the state is the passes' at that step, handed to the caller.
//
// Method 2 sets the integer limb to 1 and divides by d = m - 1 down to 2;
// floor(a / b) + c = floor((a + b c) / b), so the whole nest is one floor:
// x_end = floor(((x mod X) + X C(2..m-1)) / P(2..m-1)), X = 2^F.
#pragma once
#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "split/big.hpp"
#include "split/factorials.hpp"
#include "split/fork.hpp"

namespace split {

// log2 P(a..b), a <= b + 1
inline long double log2_run(std::uint64_t a, std::uint64_t b) {
    if (b < a) return 0;
    return (std::lgammal((long double)b + 1) - std::lgammal((long double)a)) / std::log(2.0L);
}

// The state of method 1 between two steps: the term, the sum, the next
// divisor.
struct series_point {
    big term, sum;
    std::uint64_t term_number = 0;
};

// The last divisor of a chunk from t on whose product takes at most `bits`
// bits off the term (t - 1 when none fits).
inline std::uint64_t chunk_end(std::uint64_t t, long double bits) {
    std::uint64_t lo = t - 1, hi = t;
    while (log2_run(t, hi) <= bits) hi = t + 2 * (hi - t) + 1;
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (log2_run(t, mid) <= bits ? lo : hi) = mid;
    }
    return lo;
}

// Terms of the first chunk: as many as the passes fuse into one pass.
inline constexpr std::uint64_t first_chunk_terms = 64;

// Bits a chunk leaves the term at least: its floor is then far from zero,
// whatever the rounding of the estimate.
inline constexpr long double series_margin = 96;

// Method 1 from `at` (a non-zero term) to the step at which the term
// vanishes; at.term_number is then one past that divisor, as the passes
// leave it. boundary(at) is called at the end of each of about `chunks`
// chunks with the state there.
// The first chunk is the passes' first pass, so that a stop soon after the
// start loses as little as theirs; each after it takes 1/chunks of the run.
// A chunk's terms are summed while the next chunk's tree is made and its
// term divided, which only the caller's thread can do; a chunk's boundary is
// handed over once its sum is in, in order.
// Without `first_pass` the first chunk is as long as the others.
template <class Boundary>
void series_rest(series_point& at, unsigned chunks, Boundary boundary, unsigned spread = 1,
                 bool first_pass = true) {
    const long double room = (long double)at.term.bits() - series_margin;
    const long double step = room / (chunks ? chunks : 1);
    long double taken = 0;
    long double grown = first_pass ? log2_run(at.term_number, at.term_number + first_chunk_terms - 1) : step;
    // the chunk being summed: its share of the sum, and its boundary's term
    struct summing {
        std::thread worker;
        big part, term;
        std::uint64_t next = 0;
        bool on = false;
    } chunk;
    auto hand_over = [&] {
        if (!chunk.on) return;
        if (chunk.worker.joinable()) chunk.worker.join();
        mpz_add(at.sum, at.sum, chunk.part);
        chunk.part.release();
        // the boundary's state, lent without a copy
        series_point b;
        b.term = std::move(chunk.term);
        mpz_swap(b.sum, at.sum);
        b.term_number = chunk.next;
        boundary(static_cast<const series_point&>(b));
        mpz_swap(b.sum, at.sum);
        chunk.on = false;
    };
    while (room - taken >= 1) {
        const long double want = std::fmin(std::fmin(step, grown), room - taken);
        grown = step;
        const std::uint64_t m = chunk_end(at.term_number, want < 1 ? 1 : want);
        if (m < at.term_number) break;
        taken += log2_run(at.term_number, m);
        const bool beside = spread >= 2 && m - at.term_number >= thread_least;
        const unsigned mine = beside && chunk.on ? rest_of(spread) : spread;
        auto whole = std::make_shared<run_products>();
        std::shared_ptr<split_node> tree(split_tree(at.term_number, m, *whole, mine).release());
        big Y;
        mpz_tdiv_qr(Y, at.term, at.term, whole->P);
        whole->P.release();
        hand_over();
        chunk.term = Y;
        chunk.next = m + 1;
        chunk.on = true;
        auto Z = std::make_shared<big>(std::move(at.term));
        at.term = std::move(Y);
        at.term_number = m + 1;
        // Y's share of the chunk's terms, Y C, and the chunk's own, G(Z)
        auto sum_chunk = [&chunk, Z, tree, whole](unsigned threads) {
            big t;
            both(
                spread_for(tree->hi - tree->lo, threads), [&] { mpz_mul(t, chunk.term, whole->C); },
                [&] { add_split(chunk.part, *Z, *tree, rest_of(threads)); });
            mpz_add(chunk.part, chunk.part, t);
        };
        mpz_set_ui(chunk.part, 0);
        if (beside) {
            try {
                chunk.worker = std::thread([sum_chunk, threads = half_of(spread)] {
                    try {
                        sum_chunk(threads);
                    } catch (...) {
                        out_of_memory();
                    }
                });
                continue;
            } catch (const std::system_error&) {
            }
        }
        sum_chunk(spread);
        hand_over();
    }
    hand_over();
    // the last few steps, a word or two each
    for (;;) {
        const std::uint64_t k = at.term_number++;
        mpz_tdiv_q_ui(at.term, at.term, static_cast<unsigned long>(k));
        if (at.term.zero()) return;
        mpz_add(at.sum, at.sum, at.term);
    }
}

// The value after the divisions from nested_divisor m down to d, from x at
// m and the products of d..m-1: floor(((x mod X) + X C) / P).
inline void nested_at(big& out, mpz_srcptr x, const run_products& pc, std::size_t F) {
    mpz_tdiv_r_2exp(out, x, F);
    big t;
    mpz_mul_2exp(t, pc.C, F);
    mpz_add(out, out, t);
    t.release();
    mpz_tdiv_q(out, out, pc.P);
}

// Method 2 from a value x and nested_divisor m down to the division by lo:
// x becomes the value after it (x itself when m <= lo).
inline void nested_down_to(big& x, std::uint64_t m, std::uint64_t lo, std::size_t F, unsigned spread = 1) {
    if (m <= lo) return;
    run_products pc;
    products_of(pc, lo, m - 1, spread);
    big out;
    nested_at(out, x, pc, F);
    x = std::move(out);
}

// Method 2 from a value x and nested_divisor m: x becomes the value after
// the division by 2 (x itself when m <= 2).
inline void nested_rest(big& x, std::uint64_t m, std::size_t F, unsigned spread = 1) {
    nested_down_to(x, m, 2, F, spread);
}


// The least d >= lo whose run d..top-1 takes at most `bits` bits.
inline std::uint64_t chunk_start(std::uint64_t top, std::uint64_t lo, long double bits) {
    std::uint64_t good = top, bad = lo;  // log2_run(good, top - 1) <= bits; bad may not be
    if (log2_run(lo, top - 1) <= bits) return lo;
    while (good - bad > 1) {
        const std::uint64_t mid = bad + (good - bad) / 2;
        (log2_run(mid, top - 1) <= bits ? good : bad) = mid;
    }
    return good;
}

// Method 2 from x at nested_divisor m to its end, the products of the
// divisors made in about `chunks` runs from the top down. After each run,
// boundary(d, pc) gets the products of d..m-1: the state at d is then one
// floor away (nested_at), made only when a save asks for it.
template <class Boundary>
void nested_rest_in_runs(big& x, std::uint64_t m, std::size_t F, unsigned chunks, Boundary boundary,
                         unsigned spread = 1) {
    if (m <= 2) return;
    const long double each = log2_run(2, m - 1) / (chunks ? chunks : 1) + 1;
    // the runs d..top-1, from the top down
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (std::uint64_t top = m; top > 2;) {
        const std::uint64_t d = std::max<std::uint64_t>(2, std::min(top - 1, chunk_start(top, 2, each)));
        runs.emplace_back(d, top);
        top = d;
    }
    run_products acc, run, next;
    mpz_set_ui(acc.P, 1);
    products_of(run, runs[0].first, runs[0].second - 1, spread);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // this run joined to those above it beside the next run's products
        both(
            i + 1 < runs.size() ? spread : 1,
            [&] {
                products_join(run, acc, half_of(spread));  // d..top-1 before top..m-1
                acc = std::move(run);
            },
            [&] {
                if (i + 1 < runs.size()) products_of(next, runs[i + 1].first, runs[i + 1].second - 1, rest_of(spread));
            });
        if (runs[i].first > 2) boundary(runs[i].first, static_cast<const run_products&>(acc));
        run = std::move(next);
        next = run_products();
    }
    big out;
    nested_at(out, x, acc, F);
    x = std::move(out);
}

// Method 2 from x at nested_divisor m as the engine runs it: the passes'
// first pass of `steps` divisions, whose state goes to first(x, d), then
// the rest in runs as nested_rest_in_runs makes them, to run(d, pc).
template <class First, class Run>
void nested_in_runs_after_first(big& x, std::uint64_t m, std::uint64_t steps, std::size_t F, unsigned chunks,
                                First first, Run run, unsigned spread = 1) {
    if (steps == 0) return;
    nested_down_to(x, m, m - steps, F);
    first(static_cast<const big&>(x), m - steps);
    nested_rest_in_runs(x, m - steps, F, chunks, run, spread);
}

}  // namespace split

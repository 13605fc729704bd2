// Products of runs of consecutive integers, and the sums that e's two
// methods make of their floors.
//
// P(a..b) = a (a+1) ... b, and C(a..b) = sum over k = a..b of P(k+1..b), so
// that C(a..b) = C(a..m) P(m+1..b) + C(m+1..b) and C(b..b) = 1.
//
// G(X, lo, hi) = sum over k = lo..hi of floor(X / P(lo..k)): what lo, lo+1,
// ..., hi do to a term X that the series divides and adds. With
// (Y, Z) = divmod(X, P(lo..m)), floor(X / P(lo..k)) is Y P(k+1..m) +
// floor(Z / P(lo..k)) for k <= m and floor(Y / P(m+1..k)) above m, so
//   G(X, lo, hi) = Y C(lo..m) + G(Z, lo, m) + G(Y, m+1, hi).
#pragma once
#include <gmp.h>

#include <cstdint>
#include <memory>

#include "split/big.hpp"
#include "split/fork.hpp"

namespace split {

struct run_products {
    big P, C;
};

// (P, C) of lo..hi from words: as many factors to a word as fit.
inline void products_leaf(run_products& out, std::uint64_t lo, std::uint64_t hi) {
    mpz_set_ui(out.P, 1);
    mpz_set_ui(out.C, 0);
    std::uint64_t k = lo;
    while (k <= hi) {
        // a run k..j whose P fits a word, and its C (which is below its P)
        unsigned long p = 1, c = 0;
        while (k <= hi && (p == 1 || p <= ~0ul / k)) {
            p *= k;
            c = c * k + 1;
            ++k;
        }
        mpz_mul_ui(out.C, out.C, p);
        mpz_add_ui(out.C, out.C, c);
        mpz_mul_ui(out.P, out.P, p);
    }
}

// left then right, into left; the two products at once on `spread` >= 2
inline void products_join(run_products& left, run_products& right, unsigned spread = 1) {
    both(
        spread_for(mpz_size(right.P), spread), [&] { mpz_mul(left.C, left.C, right.P); },
        [&] { mpz_mul(left.P, left.P, right.P); });
    mpz_add(left.C, left.C, right.C);
}

inline constexpr std::uint64_t leaf_terms = 32;

// (P, C) of lo..hi, lo <= hi, by halves, on `spread` threads.
inline void products_of(run_products& out, std::uint64_t lo, std::uint64_t hi, unsigned spread = 1) {
    if (hi - lo < leaf_terms) {
        products_leaf(out, lo, hi);
        return;
    }
    const std::uint64_t mid = lo + (hi - lo) / 2;
    run_products right;
    spread = spread_for(hi - lo, spread);
    both(
        spread, [&] { products_of(out, lo, mid, half_of(spread)); },
        [&] { products_of(right, mid + 1, hi, rest_of(spread)); });
    products_join(out, right, spread);
}

// The tree of a run lo..hi for G: every node keeps the products of its left
// half, which is where its X splits; the right halves' are folded into
// their parents and let go.
struct split_node {
    std::uint64_t lo, hi, mid;
    run_products left;  // of lo..mid
    std::unique_ptr<split_node> low, high;
};

// The tree of lo..hi on `spread` threads; its own products go to whole.
inline std::unique_ptr<split_node> split_tree(std::uint64_t lo, std::uint64_t hi, run_products& whole,
                                              unsigned spread = 1) {
    auto node = std::make_unique<split_node>();
    node->lo = lo;
    node->hi = hi;
    if (hi - lo < leaf_terms) {
        node->mid = hi;
        products_leaf(whole, lo, hi);
        return node;
    }
    node->mid = lo + (hi - lo) / 2;
    run_products right;
    spread = spread_for(hi - lo, spread);
    both(
        spread, [&] { node->low = split_tree(lo, node->mid, node->left, half_of(spread)); },
        [&] { node->high = split_tree(node->mid + 1, hi, right, rest_of(spread)); });
    whole.P = node->left.P;
    whole.C = node->left.C;
    products_join(whole, right, spread);
    return node;
}

// sum += G(X, node's lo, node's hi), for X below P(lo..hi), on `spread`
// threads; X is consumed.
inline void add_split(big& sum, big& X, const split_node& node, unsigned spread = 1) {
    if (X.zero()) return;
    if (!node.low) {
        for (std::uint64_t k = node.lo; k <= node.hi; ++k) {
            mpz_tdiv_q_ui(X, X, static_cast<unsigned long>(k));
            if (X.zero()) return;
            mpz_add(sum, sum, X);
        }
        return;
    }
    big Y;
    mpz_tdiv_qr(Y, X, X, node.left.P);
    spread = spread_for(node.hi - node.lo, spread);
    if (spread < 2) {
        big t;
        mpz_mul(t, Y, node.left.C);
        mpz_add(sum, sum, t);
        t.release();
        add_split(sum, X, *node.low);
        X.release();
        add_split(sum, Y, *node.high);
        return;
    }
    big upper;
    both(
        spread,
        [&] {
            add_split(sum, X, *node.low, half_of(spread));
            X.release();
        },
        [&] {
            mpz_mul(upper, Y, node.left.C);
            add_split(upper, Y, *node.high, rest_of(spread));
        });
    mpz_add(sum, sum, upper);
}

}  // namespace split

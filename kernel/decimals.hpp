// The decimals writer's arithmetic and layout: draws the D + 1 decimals of a
// number's fraction (D = floor((N - 1) K)) and lays them out as the decimals
// file holds them, in numbered lines of ten groups of five digits, or raw
// lines of 50. The text goes to put(text, length); where the text goes, the
// messages and the progress are the caller's.
//
// n, the limbs that take part in the multiplication by 10, starts at N and
// drops by one every k = ceil(K) digits, as the digits consume precision; it
// is the caller's variable, which holds the last n at the end. After every
// pass (one digit, or up to 19 with `fuse`) after_pass(r) is called with r
// the decimals still to come after the last one drawn, n being the count in
// use for it; it returns false to stop there. The digits drawn go to tail
// too, for the count of them that is proven.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kernel/cpu_path.hpp"
#include "kernel/digits.hpp"
#include "kernel/mp.hpp"
#include "kernel/proven.hpp"
#include "kernel/sizing.hpp"

template <cpu_path P, class L, class C, class Put, class After>
bool mp_write_decimals(L* x, std::size_t N, double digits_per_limb, bool raw, bool fuse, C& n, digit_tail& tail,
                       Put put, After after_pass) {
    const unsigned k = static_cast<unsigned>(std::ceil(digits_per_limb));
    unsigned countdown = k;
    const std::uint64_t D = announced_decimals(N, digits_per_limb);
    std::uint64_t r = D, j = 0;
    n = static_cast<C>(N);
    char group[6];  // a blank, then up to five digits
    unsigned group_len = 1;
    if (!raw) put("     1: ", 8);
    char drawn[mp_max_digits];
    for (;;) {
        const unsigned pass = fuse ? unsigned(std::min<std::uint64_t>(r + 1, mp_max_digits)) : 1;
        if (pass > 1)
            mp_next_digits<P>(x, std::size_t(n), countdown, k, N, pass, drawn);
        else
            drawn[0] = mp_next_digit<P>(x, std::size_t(n), N);
        tail.take(drawn, pass);
        for (unsigned i = 0; i < pass; ++i) {
            group[group_len++] = drawn[i];
            ++j;
            if (j % 5 == 0 || r == 0) {
                if (raw) {
                    put(group + 1, group_len - 1);
                } else {
                    group[0] = ' ';
                    put(group, group_len);
                }
                group_len = 1;
                if (j % 50 == 0) {
                    if (raw) {
                        put("\n", 1);
                    } else {
                        char prefix[32];
                        const int len = std::snprintf(prefix, sizeof prefix, "\n%6llu: ",
                                                      static_cast<unsigned long long>(j + 1));
                        put(prefix, std::size_t(len));
                    }
                }
            }
            // the clock is read once a pass, after its last digit
            if (i + 1 == pass && !after_pass(r)) return false;
            if (--countdown == 0) {
                countdown = k;
                n = static_cast<C>(n - 1);
            }
            if (r == 0) return true;
            --r;
        }
    }
}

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
#include <utility>

#include "kernel/cpu_path.hpp"
#include "kernel/digits.hpp"
#include "kernel/mp.hpp"
#include "kernel/proven.hpp"
#include "kernel/sizing.hpp"
#include "kernel/wavefront.hpp"

// The layout of the digits as they come: groups of five, lines of ten
// groups, numbered or raw; and the tail of digits for the proof.
template <class Put>
struct decimals_layout {
    Put& put;
    bool raw;
    digit_tail& tail;
    std::uint64_t j = 0;  // digits laid out
    char group[6] = {};   // a blank, then up to five digits
    unsigned group_len = 1;

    void begin() {
        if (!raw) put("     1: ", 8);
    }
    // count digits, r the decimals still to come after the first of them
    void take(const char* drawn, unsigned count, std::uint64_t r) {
        tail.take(drawn, count);
        for (unsigned i = 0; i < count; ++i, --r) {
            group[group_len++] = drawn[i];
            ++j;
            if (j % 5 != 0 && r != 0) continue;
            if (raw) {
                put(group + 1, group_len - 1);
            } else {
                group[0] = ' ';
                put(group, group_len);
            }
            group_len = 1;
            if (j % 50 != 0) continue;
            if (raw) {
                put("\n", 1);
            } else {
                char prefix[32];
                const int len =
                    std::snprintf(prefix, sizeof prefix, "\n%6llu: ", static_cast<unsigned long long>(j + 1));
                put(prefix, std::size_t(len));
            }
        }
    }
};

// Where the writer stands between passes: r decimals to come after the one
// drawn last, n the limbs in use for it, countdown the digits to n's next
// drop. A pass's last digit has its countdown taken after the refresh point.
template <class C>
struct writer_counts {
    std::uint64_t r;
    unsigned countdown;
    unsigned k;
    C& n;

    void drop() {
        if (--countdown == 0) {
            countdown = k;
            n = static_cast<C>(n - 1);
        }
    }
    // the counts of the digit after
    void next() {
        drop();
        --r;
    }
};

namespace mp_detail {

template <cpu_path P, class L, class C, class Put, class Due>
struct writer_round {
    static constexpr wave_order order = wave_order::up;
    // a multiplication is a few cycles a word, and a block goes through a
    // group's passes between two hand-overs
    static constexpr std::size_t least_block_words = 256;
    struct pass {
        digits_plan plan;
        std::uint64_t r = 0;  // at the pass's first digit
        std::uint64_t carry = 0;
    };
    L* x;
    std::size_t N;
    writer_counts<C>& at;
    decimals_layout<Put>& layout;
    const Due& due;

    // The counts after pass i - 1 still have its last digit's countdown to
    // take; they change only for a pass that is made.
    template <class G>
    bool plan(std::size_t i, pass& p, const G&) {
        if (i > 0 && due()) return false;
        C n = at.n;
        writer_counts<C> next{at.r, at.countdown, at.k, n};
        if (i > 0) {
            if (next.r == 0) return false;
            next.next();
        }
        const unsigned count = unsigned(std::min<std::uint64_t>(next.r + 1, mp_max_digits));
        if (count < 2 || !plan_digits(n, next.countdown, at.k, N, count, p.plan)) return false;
        p.r = next.r;
        for (unsigned d = 1; d < count; ++d) next.next();
        at.r = next.r;
        at.countdown = next.countdown;
        at.n = n;
        return true;
    }
    std::pair<std::size_t, std::size_t> range(const pass& p) const { return {1, p.plan.n}; }
    template <class G>
    void block(pass& p, std::size_t, std::size_t lo, std::size_t hi, const G& g) {
        const std::size_t head_end = p.plan.n - p.plan.tail;
        if (hi == p.plan.n) {
            // the tail may reach into the block above
            g.upto(head_end);
            p.carry = digits_tail(p.plan, x);
        }
        p.carry = digits_head<P>(p.plan, x, lo, std::min(hi, head_end), p.carry);
        if (lo == 1) {
            // the pass's last block; the layout goes in pass order with it
            char drawn[mp_max_digits];
            digits_of(p.plan, p.carry, drawn);
            layout.take(drawn, p.plan.j, p.r);
        }
    }
};

}  // namespace mp_detail

template <cpu_path P, class L, class C, class Put, class After, class Due = never_due>
bool mp_write_decimals(L* x, std::size_t N, double digits_per_limb, bool raw, bool fuse, C& n, digit_tail& tail,
                       Put put, After after_pass, wave_team* team = nullptr, Due due = {}) {
    const unsigned k = static_cast<unsigned>(std::ceil(digits_per_limb));
    n = static_cast<C>(N);
    writer_counts<C> at{announced_decimals(N, digits_per_limb), k, k, n};
    decimals_layout<Put> layout{put, raw, tail};
    layout.begin();
    char drawn[mp_max_digits];
    for (;;) {
        bool made = false;
        if (team && fuse) {
            mp_detail::writer_round<P, L, C, Put, Due> round{x, N, at, layout, due};
            made = team->run(round, N, mp_detail::per_word<L>) > 0;
        }
        if (!made) {
            const unsigned pass = fuse ? unsigned(std::min<std::uint64_t>(at.r + 1, mp_max_digits)) : 1;
            if (pass > 1)
                mp_next_digits<P>(x, std::size_t(n), at.countdown, k, N, pass, drawn);
            else
                drawn[0] = mp_next_digit<P>(x, std::size_t(n), N);
            layout.take(drawn, pass, at.r);
            for (unsigned d = 1; d < pass; ++d) at.next();
        }
        // the clock is read once a pass, after its last digit
        if (!after_pass(at.r)) return false;
        at.drop();
        if (at.r == 0) return true;
        --at.r;
    }
}

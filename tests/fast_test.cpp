// The word-wise primitives of mp.hpp against the plain loops of reference.hpp:
// the same limbs, the same lead, the same digit, and nothing touched outside
// the number.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/mp.hpp"
#include "kernel/reference.hpp"
#include "tests/kernel_testing.hpp"

namespace {

// Runs each multi-limb routine and its ref:: twin on equal copies of a number and compares what
// they leave behind. width gives a limb type its lead counter and base B; the primary template is
// only declared, so another limb type does not compile here without its own specialisation. fill,
// sizes, positions and the divisor lists make the input from generators with fixed seeds, so a
// failure repeats. check_division and check_add_sub sweep that input for a pair of callables,
// while other tests chain steps, force long carries or check hand-worked values. Limbs run from
// the most significant down, and position s is x[s - 1].
template <class L> struct width;
template <> struct width<std::uint16_t> {
    using counter = std::uint16_t;
    static constexpr std::uint64_t B = 1ull << 16;
};
template <> struct width<std::uint32_t> {
    using counter = std::uint32_t;
    // Kept in 64 bits because 2^32 does not fit the limb type itself; B / 2, B - 1 and rng() % B
    // are then exact.
    static constexpr std::uint64_t B = 1ull << 32;
};

enum class fill_kind { uniform, sparse, ones, runs, zero };
constexpr fill_kind all_kinds[] = {fill_kind::uniform, fill_kind::sparse, fill_kind::ones, fill_kind::runs};

// Writes x[0] to x[N - 1] and nothing for N = 0. The number of draws from rng depends on the kind
// and on the values drawn, so a change here alters all later input of the same test.
template <class L>
void fill(L* x, std::size_t N, fill_kind kind, std::mt19937_64& rng) {
    // For 16-bit limbs ~ works on a promoted int and gives -1; the cast brings it back to 0xFFFF.
    const L top = static_cast<L>(~L(0));
    auto any = [&] { return static_cast<L>(rng()); };
    std::size_t i = 0;
    while (i < N) {
        switch (kind) {
            case fill_kind::uniform:
                x[i++] = any();
                break;
            case fill_kind::sparse:
                x[i++] = rng() % 8 == 0 ? any() : L(0);
                break;
            case fill_kind::ones:
                x[i++] = rng() % 16 == 0 ? any() : top;
                break;
            case fill_kind::zero:
                x[i++] = 0;
                break;
            case fill_kind::runs: {
                // Runs of 1 to 9 equal limbs, cut off at N, can cover whole 64-bit words and also
                // end in the middle of one. Only the random case draws a new value for each limb.
                const std::size_t run = 1 + rng() % 9;
                const unsigned what = unsigned(rng() % 3);
                for (std::size_t k = 0; k < run && i < N; ++k, ++i) x[i] = what == 0 ? L(0) : what == 1 ? top : any();
                break;
            }
        }
    }
}

// arg is whatever the caller varies: the divisor, the multiplier, 10 for a digit step, or 0, 1 and
// 2 for the three ways y is set up in check_add_sub.
std::string where(std::size_t N, std::size_t pos, std::uint64_t d, fill_kind kind) {
    return "N=" + std::to_string(N) + " pos=" + std::to_string(pos) + " arg=" + std::to_string(d) +
           " kind=" + std::to_string(int(kind));
}

// Sizes: all up to 300, then some large ones around word boundaries.
std::vector<std::size_t> sizes() {
    std::vector<std::size_t> s;
    for (std::size_t n = 1; n <= 300; ++n) s.push_back(n);
    for (std::size_t n : {509u, 1024u, 1027u, 2078u}) s.push_back(n);
    return s;
}

// Start positions of a pass: every alignment at both ends, and a few at random.
std::vector<std::size_t> positions(std::size_t N, std::mt19937_64& rng) {
    std::vector<std::size_t> p;
    // For N = 300 this gives 1 to 9, then 292 to 300, then three random positions. For N = 12 the
    // two ranges overlap (1 to 9 and 4 to 12), which only repeats some cases. Up to N = 9 the
    // first loop covers every position, and the second starts at 10 and does not run.
    for (std::size_t k = 1; k <= std::min<std::size_t>(N, 9); ++k) p.push_back(k);
    for (std::size_t k = N > 9 ? N - 8 : 10; k <= N; ++k) p.push_back(k);
    for (int k = 0; k < 3 && N > 1; ++k) p.push_back(1 + rng() % N);
    return p;
}

// Every value must be non-zero and fit in L, because the callers narrow it with L(d).
template <class L>
std::vector<std::uint64_t> small_divisors(std::mt19937_64& rng) {
    std::vector<std::uint64_t> d = {1, 2, 3, 5, 7, 10, 25, 127, 128, 129, 255, 256, 257, 1000, 4095, 4096, 4097,
                                    32767, 32768, 32769, 57121, 65534, 65535};
    // These need 32-bit limbs: narrowed to 16 bits, 65536 would become 0 and the test would divide
    // by zero.
    if constexpr (sizeof(L) == 4) {
        for (std::uint32_t v : {65536u, 65537u, 16777215u, 16777216u, 16777217u, 0x7FFFFFFFu, 0x80000000u,
                                0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu})
            d.push_back(v);
        // Setting the low bit rules out a zero divisor.
        for (int k = 0; k < 4; ++k) d.push_back(std::uint32_t(rng()) | 1u);
    }
    for (int k = 0; k < 4; ++k) d.push_back(2 + std::uint32_t(rng() % 65534));
    return d;
}

// Up to 2^63 - 1: the odd divisor of an arctangent passes 32 bits near the
// top of the 32-bit configuration's range.
std::vector<std::uint64_t> wide_divisors(std::mt19937_64& rng) {
    std::vector<std::uint64_t> d = {2,           65535,       65536,       65537,       131071,
                                    131072,      131073,      16777215,    16777216,    16777217,
                                    0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu,
                                    1ull << 32,  (1ull << 32) + 1, (1ull << 33) - 1, 0x1234567890Bull,
                                    (1ull << 62) + 1, (1ull << 63) - 1};
    // The remainder is at most 0xFFFEFFFF, so the divisor lies between 65536 and 0xFFFFFFFF, wider
    // than a 16-bit limb but within a 32-bit one.
    for (int k = 0; k < 6; ++k) d.push_back(65536 + rng() % (0xFFFFFFFFull - 65535));
    // A shift of 1 to 31 clears at least the top bit, which keeps the value below 2^63, and
    // setting bit 32 makes it at least 2^32. The varying shift spreads the divisors over the
    // lengths between.
    for (int k = 0; k < 6; ++k) d.push_back((rng() >> (1 + rng() % 31)) | (1ull << 32));
    return d;
}

// The fixture is a template on the limb type, so each test body below is instantiated once for
// every type in limb_widths and sees it as TypeParam.
template <class L>
class Fast : public path_test {};
TYPED_TEST_SUITE(Fast, limb_widths);


// One division on a copy by each routine; limbs, lead and guards compared.
template <class L, class Div, class RefDiv>
void check_division(Div div, RefDiv ref_div, const std::vector<std::uint64_t>& divisors, std::uint64_t seed) {
    using P = typename width<L>::counter;
    std::mt19937_64 rng(seed);
    for (std::size_t N : sizes()) {
        for (fill_kind kind : all_kinds) {
            guarded<L> a(N);
            fill(a.x(), N, kind, rng);
            for (std::size_t s : positions(N, rng)) {
                // lead entering at a non-zero limb, or at a zero one, so that it moves
                guarded<L> base = a;
                // A lead of s promises that the s - 1 limbs before it are zero, so they are
                // cleared to meet that before either routine runs.
                std::fill(base.x(), base.x() + s - 1, L(0));
                // Clears limb s in about a third of the cases and, independently, the next one in
                // a quarter, so in about one case of twelve the number starts with two zero limbs
                // behind the lead.
                if (rng() % 3 == 0) base.x()[s - 1] = 0;
                if (rng() % 4 == 0 && s < N) base.x()[s] = 0;
                for (std::uint64_t d : divisors) {
                    // Fresh copies for each divisor: the division works in place, and both sides
                    // have to start from the same limbs and the same lead.
                    guarded<L> f = base, r = base;
                    P lf = P(s), lr = P(s);
                    div(f.x(), lf, d, N);
                    ref_div(r.x(), lr, d, N);
                    // ASSERT_ returns from this function at the first mismatch, which is why the
                    // function must be void. The comparison covers all N limbs, not just those
                    // from s on.
                    ASSERT_EQ(f.limbs(), r.limbs()) << where(N, s, d, kind);
                    ASSERT_EQ(lf, lr) << where(N, s, d, kind);
                    ASSERT_TRUE(f.guards_intact()) << where(N, s, d, kind);
                }
            }
        }
    }
}

TYPED_TEST(Fast, DivSmallMatchesPlainDivision) {
    using L = TypeParam;
    using P = typename width<L>::counter;
    std::mt19937_64 rng(11);
    // The lambdas give both routines one signature with a 64-bit divisor. L(d) loses nothing,
    // since small_divisors holds only values that fit the limb.
    check_division<L>([](L* x, P& lead, std::uint64_t d, std::size_t N) { mp_div_small<test_path>(x, lead, L(d), N); },
                      [](L* x, P& lead, std::uint64_t d, std::size_t N) { ref::mp_div_small(x, lead, L(d), N); },
                      small_divisors<L>(rng), 12);
}

TYPED_TEST(Fast, DivWideMatchesPlainDivision) {
    using L = TypeParam;
    using P = typename width<L>::counter;
    std::mt19937_64 rng(21);
    auto divisors = wide_divisors(rng);
    // Divisors that would fit a 16-bit limb go through the wide routine as well, so it is also
    // held to the reference below 2^16.
    if constexpr (sizeof(L) == 2)
        for (std::uint64_t d : {1u, 3u, 255u, 65534u}) divisors.push_back(d);
    check_division<L>([](L* x, P& lead, std::uint64_t d, std::size_t N) { mp_div_wide<test_path>(x, lead, d, N); },
                      [](L* x, P& lead, std::uint64_t d, std::size_t N) { ref::mp_div_wide(x, lead, d, N); },
                      divisors, 22);
}

// Whole chains as the programs run them: every step compared, so lead walks
// through every alignment while the term vanishes limb by limb.
TYPED_TEST(Fast, DivisionChainsMatchStepByStep) {
    using L = TypeParam;
    using P = typename width<L>::counter;
    for (std::size_t N : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 211u, 300u}) {
        // terms 1/k! and the sum of the series
        guarded<L> f(N), r(N), fs(N), rs(N);
        // Limb 0 is the integer part, so this is the number 1 with its lead at position 1.
        f.x()[0] = r.x()[0] = 1;
        P lf = 1, lr = 1;
        // Each pass divides the last term by the next k, so the term is 1/2!, 1/3! and so on. The
        // loop ends when the reference lead passes N, that is, when no non-zero limb is left.
        for (std::uint32_t k = 2; lr <= N; ++k) {
            mp_div_small<test_path>(f.x(), lf, L(k), N);
            ref::mp_div_small(r.x(), lr, L(k), N);
            ASSERT_EQ(f.limbs(), r.limbs()) << "N=" << N << " k=" << k;
            ASSERT_EQ(lf, lr) << "N=" << N << " k=" << k;
            // Once the lead is past N there is no limb left to add and N + 1 is no valid start.
            // The sums begin at zero and so collect 1/2! + 1/3! + ..., each term cut off at N
            // limbs.
            if (lr <= N) {
                mp_add<test_path>(fs.x(), f.x(), lf, N);
                ref::mp_add(rs.x(), r.x(), lr, N);
                ASSERT_EQ(fs.limbs(), rs.limbs()) << "N=" << N << " k=" << k;
            }
        }
        // the nested form over the whole number
        for (std::uint32_t k = 40; k >= 2; --k) {
            // After a division by k >= 2 the integer limb is 0, so storing 1 there adds one and
            // keeps the fraction. The lead must go back to 1, or the division would start below
            // the new limb.
            f.x()[0] = r.x()[0] = 1;
            lf = lr = 1;
            mp_div_small<test_path>(f.x(), lf, L(k), N);
            ref::mp_div_small(r.x(), lr, L(k), N);
            ASSERT_EQ(f.limbs(), r.limbs()) << "N=" << N << " k=" << k;
            ASSERT_EQ(lf, lr);
        }
        // an arctangent power with divisors 57121 and 2n+1 above the limb range
        guarded<L> pf(N), pr(N), tf(N), tr(N);
        pf.x()[0] = pr.x()[0] = 1;
        lf = lr = 1;
        // 239 squared is 57121, so after this first division each step by 57121 gives the next odd
        // power: 1/239^3 at n = 3, 1/239^5 at n = 5.
        mp_div_small<test_path>(pf.x(), lf, L(239), N);
        ref::mp_div_small(pr.x(), lr, L(239), N);
        for (std::uint32_t n = 3; lr <= N; n += 2) {
            mp_div_small<test_path>(pf.x(), lf, L(57121), N);
            ref::mp_div_small(pr.x(), lr, L(57121), N);
            ASSERT_EQ(pf.limbs(), pr.limbs()) << "N=" << N << " n=" << n;
            ASSERT_EQ(lf, lr);
            if (lr > N) break;
            // The wide division works on copies, with copies of the lead, because the power itself
            // has to go on unchanged into the next step.
            tf = pf;
            tr = pr;
            P tlf = lf, tlr = lr;
            // At n = 3 this is 3 * 40503 + 1 = 121510, already more than a 16-bit limb holds.
            const std::uint32_t wide = n * 40503u + 1u;  // above 2^16 from the start
            mp_div_wide<test_path>(tf.x(), tlf, wide, N);
            ref::mp_div_wide(tr.x(), tlr, wide, N);
            ASSERT_EQ(tf.limbs(), tr.limbs()) << "N=" << N << " n=" << n;
            ASSERT_EQ(tlf, tlr) << "N=" << N << " n=" << n;
        }
        EXPECT_TRUE(f.guards_intact() && fs.guards_intact() && pf.guards_intact() && tf.guards_intact());
    }
}

TYPED_TEST(Fast, NextDigitMatchesPlainLoop) {
    using L = TypeParam;
    std::mt19937_64 rng(31);
    for (std::size_t N : sizes()) {
        for (fill_kind kind : all_kinds) {
            guarded<L> a(N);
            fill(a.x(), N, kind, rng);
            for (std::size_t n : positions(N, rng)) {
                if (n < 2) continue;  // below the precondition: kernel_clamp_test
                // Both sides start again from a, so each n is tested on the same limbs and not on
                // what an earlier digit step left.
                guarded<L> f = a, r = a;
                const char df = mp_next_digit<test_path>(f.x(), n, N);
                const char dr = ref::mp_next_digit(r.x(), n, N);
                ASSERT_EQ(df, dr) << where(N, n, 10, kind);
                // All N limbs are compared, so for n < N a change to the limbs after n that the
                // reference does not make shows up too.
                ASSERT_EQ(f.limbs(), r.limbs()) << where(N, n, 10, kind);
                ASSERT_TRUE(f.guards_intact()) << where(N, n, 10, kind);
            }
        }
    }
}

// The digit loop: n lowered now and then, every digit and every limb compared.
TYPED_TEST(Fast, DigitSequencesMatch) {
    using L = TypeParam;
    std::mt19937_64 rng(32);
    for (std::size_t N : {2u, 3u, 4u, 5u, 6u, 7u, 9u, 50u, 211u}) {
        guarded<L> f(N);
        fill(f.x(), N, fill_kind::uniform, rng);
        guarded<L> r = f;
        // Here the number is not reset between digits. n falls by one after every third digit and
        // the loop stops at n = 1, which gives 3 * (N - 1) digits: 9 for N = 4, 630 for N = 211.
        std::size_t n = N;
        for (std::size_t j = 0; n >= 2; ++j) {
            ASSERT_EQ(mp_next_digit<test_path>(f.x(), n, N), ref::mp_next_digit(r.x(), n, N)) << "N=" << N << " j=" << j;
            ASSERT_EQ(f.limbs(), r.limbs()) << "N=" << N << " j=" << j;
            if (j % 3 == 2) --n;
        }
        EXPECT_TRUE(f.guards_intact());
    }
}

// op and ref_op update x in place from y, starting at position s. Three cases run for each s: y
// cleared before s, y left as filled, and x used as its own y.
template <class L, class Op, class RefOp>
void check_add_sub(Op op, RefOp ref_op, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (std::size_t N : sizes()) {
        for (fill_kind kx : all_kinds) {
            // The 4 is the length of all_kinds and has to follow it. Drawing the kind of y at
            // random mixes the patterns without a second full loop over the kinds.
            const fill_kind ky = all_kinds[rng() % 4];
            guarded<L> a(N), b(N);
            fill(a.x(), N, kx, rng);
            fill(b.x(), N, ky, rng);
            for (std::size_t s : positions(N, rng)) {
                for (int above = 0; above < 2; ++above) {
                    // y zero above start (as from its lead), or not
                    guarded<L> y = b;
                    if (above == 0) std::fill(y.x(), y.x() + s - 1, L(0));
                    // y is only an input, so a snapshot taken after the clearing shows whether
                    // either routine wrote to it.
                    const std::vector<L> y_before = y.limbs();
                    guarded<L> f = a, r = a;
                    op(f.x(), y.x(), s, N);
                    ref_op(r.x(), y.x(), s, N);
                    ASSERT_EQ(f.limbs(), r.limbs()) << where(N, s, std::uint64_t(above), kx);
                    ASSERT_TRUE(f.guards_intact()) << where(N, s, std::uint64_t(above), kx);
                    ASSERT_EQ(y.limbs(), y_before);
                }
                // one number with itself
                guarded<L> f = a, r = a;
                op(f.x(), f.x(), s, N);
                ref_op(r.x(), r.x(), s, N);
                ASSERT_EQ(f.limbs(), r.limbs()) << where(N, s, 2, kx);
            }
        }
    }
}

TYPED_TEST(Fast, AddMatchesPlainLoop) {
    using L = TypeParam;
    check_add_sub<L>([](L* x, const L* y, std::size_t s, std::size_t N) { mp_add<test_path>(x, y, s, N); },
                     [](L* x, const L* y, std::size_t s, std::size_t N) { ref::mp_add(x, y, s, N); }, 41);
}

TYPED_TEST(Fast, SubMatchesPlainLoop) {
    using L = TypeParam;
    check_add_sub<L>([](L* x, const L* y, std::size_t s, std::size_t N) { mp_sub<test_path>(x, y, s, N); },
                     [](L* x, const L* y, std::size_t s, std::size_t N) { ref::mp_sub(x, y, s, N); }, 51);
}

// Carries and borrows that run through every limb and out past position 1.
TYPED_TEST(Fast, CarriesRippleThroughAllLimbs) {
    using L = TypeParam;
    const L top = static_cast<L>(~L(0));
    for (std::size_t N : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 17u, 100u, 301u}) {
        for (std::size_t s = 1; s <= N; ++s) {
            for (L x0 : {L(0), top}) {
                guarded<L> a(N), one(N), ones(N);
                std::fill(a.x(), a.x() + N, top);
                // With x0 = 0, N = 3 and s = 3, the limbs 0, top, top plus one become 1, 0, 0, and
                // the carry stops in the integer limb. With x0 = top that limb overflows as well
                // and the carry leaves the number, where it must not reach the guards.
                a.x()[0] = x0;
                one.x()[s - 1] = 1;
                std::fill(ones.x(), ones.x() + N, top);
                guarded<L> f = a, r = a;
                mp_add<test_path>(f.x(), one.x(), s, N);
                ref::mp_add(r.x(), one.x(), s, N);
                ASSERT_EQ(f.limbs(), r.limbs()) << "add N=" << N << " s=" << s;
                ASSERT_TRUE(f.guards_intact());
                // from zero, minus one at s: every limb from s up borrows
                guarded<L> z(N), zr(N);
                // x0 & 1 makes the integer limb 0 or 1. From 1, 0, 0 the borrow ends there and
                // leaves 0, top, top; from 0, 0, 0 it runs out past position 1.
                z.x()[0] = zr.x()[0] = L(x0 & 1);
                mp_sub<test_path>(z.x(), one.x(), s, N);
                ref::mp_sub(zr.x(), one.x(), s, N);
                ASSERT_EQ(z.limbs(), zr.limbs()) << "sub N=" << N << " s=" << s;
                ASSERT_TRUE(z.guards_intact());
                // all ones plus all ones: the carry passes limbs where y is not zero
                f = a;
                r = a;
                mp_add<test_path>(f.x(), ones.x(), s, N);
                ref::mp_add(r.x(), ones.x(), s, N);
                ASSERT_EQ(f.limbs(), r.limbs()) << "add ones N=" << N << " s=" << s;
                guarded<L> g(N), gr(N);
                // Zero minus all ones gives 1 and a borrow in the last limb; further up, 0 - top -
                // 1 gives 0 and another borrow.
                mp_sub<test_path>(g.x(), ones.x(), s, N);
                ref::mp_sub(gr.x(), ones.x(), s, N);
                ASSERT_EQ(g.limbs(), gr.limbs()) << "sub ones N=" << N << " s=" << s;
                ASSERT_TRUE(f.guards_intact() && g.guards_intact());
            }
        }
    }
}

TYPED_TEST(Fast, MulSmallMatchesPlainLoop) {
    using L = TypeParam;
    constexpr std::uint64_t B = width<L>::B;
    std::mt19937_64 rng(61);
    std::vector<std::uint64_t> ms = {0, 1, 2, 3, 4, 10, 16, 20, 32, 48, 96, 176, 255, 256, 257, B / 2 - 1, B / 2,
                                     B / 2 + 1, B - 2, B - 1};
    for (int k = 0; k < 4; ++k) ms.push_back(rng() % B);
    std::vector<std::size_t> Ns = sizes();
    // Multiplication is the one routine tested here with an empty number: nothing may be written,
    // and the guards show it.
    Ns.insert(Ns.begin(), 0);
    for (std::size_t N : Ns) {
        for (fill_kind kind : all_kinds) {
            guarded<L> a(N);
            fill(a.x(), N, kind, rng);
            for (std::uint64_t m : ms) {
                guarded<L> f = a, r = a;
                mp_mul_small<test_path>(f.x(), L(m), N);
                ref::mp_mul_small(r.x(), L(m), N);
                ASSERT_EQ(f.limbs(), r.limbs()) << where(N, 0, m, kind);
                ASSERT_TRUE(f.guards_intact()) << where(N, 0, m, kind);
            }
        }
    }
}

// Words whose product with m ends just below 2^64 under words whose high part
// is large: adding the high part from below carries, which random limbs almost
// never do. For m = 2^a m', w m = -2^a mod 2^64 when w = -1/m' mod 2^64.
std::uint64_t carry_word(std::uint64_t m) {
    const int a = std::countr_zero(m);
    const std::uint64_t odd = m >> a;
    std::uint64_t inv = odd;  // Newton's iteration for 1/odd mod 2^64
    // An odd number is its own inverse modulo 8, so the start is right in 3 bits and each step
    // doubles that: 6, 12, 24, 48, 96. Five steps already pass 64 bits. The unsigned wraparound is
    // the reduction modulo 2^64.
    for (int k = 0; k < 6; ++k) inv *= 2 - odd * inv;
    return 0 - inv;
}

TYPED_TEST(Fast, MultiplyCarriesBetweenWords) {
    using L = TypeParam;
    constexpr std::size_t per = 8 / sizeof(L);
    constexpr unsigned bits = 8 * sizeof(L);
    for (std::uint64_t m : std::vector<std::uint64_t>{3, 10, 12, 176, 255, width<L>::B - 1, width<L>::B - 2}) {
        const std::uint64_t w = carry_word(m);
        // m & (0 - m) is the lowest set bit of m, for example 4 for m = 12, so this checks that
        // the product is -4 modulo 2^64 before the pattern is relied on.
        ASSERT_EQ(w * m, 0 - (m & (0 - m)));
        for (std::size_t N : {2u, 3u, 5u, 6u, 9u, 17u, 40u, 41u, 42u, 43u}) {
            for (std::size_t n : {N, N - 1}) {
                if (n < 2) continue;
                // words counted from position n upward, alternately w and all ones
                guarded<L> a(N);
                std::fill(a.x(), a.x() + N, static_cast<L>(~L(0)));
                // Word 0, the last one before n, stays all ones, and word 1 gets w. For m = 10 the
                // ones pass up a high part of 9, and 2^64 - 2 + 9 overflows. With 16-bit limbs and
                // n = 9, w fills x[1] to x[4] and the ones x[5] to x[8]. The strict < keeps x[0]
                // out of the pattern, and j = 0 takes the top bits of w.
                for (std::size_t k = 1; (k + 1) * per < n; k += 2)
                    for (std::size_t j = 0; j < per; ++j)
                        a.x()[n - (k + 1) * per + j] = static_cast<L>(w >> (bits * (per - 1 - j)));
                guarded<L> f = a, r = a;
                // The digit step multiplies by ten, so it stands in for m = 10 and also runs with
                // n below N. mp_mul_small takes no n, so it runs only where n is N.
                if (m == 10) {
                    ASSERT_EQ(mp_next_digit<test_path>(f.x(), n, N), ref::mp_next_digit(r.x(), n, N));
                } else if (n == N) {
                    mp_mul_small<test_path>(f.x(), L(m), N);
                    ref::mp_mul_small(r.x(), L(m), N);
                }
                ASSERT_EQ(f.limbs(), r.limbs()) << "m=" << m << " N=" << N << " n=" << n;
                ASSERT_TRUE(f.guards_intact());
            }
        }
    }
}

// Large numbers, as in runs of tens of thousands of limbs.
TYPED_TEST(Fast, LargeNumbersMatch) {
    using L = TypeParam;
    using P = typename width<L>::counter;
    std::mt19937_64 rng(71);
    // The lead is stored in the counter type, so N + 1 has to fit it: 20764 does in 16 bits, while
    // 103812 needs 32.
    const std::size_t N = sizeof(L) == 2 ? 20764 : 103812;
    guarded<L> a(N), b(N);
    fill(a.x(), N, fill_kind::uniform, rng);
    fill(b.x(), N, fill_kind::runs, rng);
    for (std::size_t s : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4), N / 2 + 1, N - 5}) {
        for (std::uint64_t d : {2ull, 3ull, 10ull, 57121ull, 65535ull, 0xFFFFFFFFull, 6000000001ull}) {
            guarded<L> f = a, r = a;
            P lf = P(s), lr = P(s);
            mp_div_wide<test_path>(f.x(), lf, d, N);
            ref::mp_div_wide(r.x(), lr, d, N);
            ASSERT_EQ(f.limbs(), r.limbs()) << where(N, s, d, fill_kind::uniform);
            ASSERT_EQ(lf, lr);
            ASSERT_TRUE(f.guards_intact());
        }
        guarded<L> f = a, r = a;
        mp_add<test_path>(f.x(), b.x(), s, N);
        ref::mp_add(r.x(), b.x(), s, N);
        ASSERT_EQ(f.limbs(), r.limbs());
        mp_sub<test_path>(f.x(), b.x(), s, N);
        ref::mp_sub(r.x(), b.x(), s, N);
        ASSERT_EQ(f.limbs(), r.limbs());
        // This holds even if the sum carried out past position 1, because the subtraction borrows
        // the same amount back modulo B^N.
        EXPECT_EQ(f.limbs(), a.limbs());  // x + y - y
        // N - s is at least 5, reached at s = N - 5, so n meets the digit routine's lower limit of
        // 2. The multiplication then goes on from the limbs this step left.
        ASSERT_EQ(mp_next_digit<test_path>(f.x(), N - s, N), ref::mp_next_digit(r.x(), N - s, N));
        mp_mul_small<test_path>(f.x(), L(176), N);
        ref::mp_mul_small(r.x(), L(176), N);
        ASSERT_EQ(f.limbs(), r.limbs());
        ASSERT_TRUE(f.guards_intact());
    }
}

// A few values worked out by hand, so that the reference itself is checked too.
TYPED_TEST(Fast, KnownValues) {
    using L = TypeParam;
    using P = typename width<L>::counter;
    const L top = static_cast<L>(~L(0));
    const L half = static_cast<L>(width<L>::B / 2);
    const std::size_t N = 7;
    {
        guarded<L> x(N);
        x.x()[0] = 1;
        P lead = 1;
        mp_div_small<test_path>(x.x(), lead, L(3), N);  // 1/3 = 0.5555... in hex
        EXPECT_EQ(lead, 2);
        EXPECT_EQ(x.x()[0], 0);
        // top is divisible by 3, so each fraction limb is exactly top / 3, 0x5555 with 16-bit
        // limbs. The 1 moves out of the integer limb, which takes the lead from 1 to 2.
        for (std::size_t i = 1; i < N; ++i) EXPECT_EQ(x.x()[i], static_cast<L>(top / 3));
        mp_div_wide<test_path>(x.x(), lead, 0x10001u, N);  // 0x5555... / 0x10001 = 0x5555 0000 5555 ... with 16-bit limbs
        // Each 16-bit pair 0x5555 0x5555 divides to 0x0000 0x5555. With 32-bit limbs the divisor
        // fits in one limb and the zeros fall inside the limbs, so this pattern applies only here.
        if constexpr (sizeof(L) == 2) {
            EXPECT_EQ(lead, 3);  // both zero limbs skipped
            const std::vector<L> want = {0, 0, 0x5555, 0, 0x5555, 0, 0x5555};
            EXPECT_EQ(x.limbs(), want);
        }
    }
    {
        guarded<L> x(N);
        // half in the first fraction limb is 0.5: times ten it gives the digit 5 and leaves
        // nothing, so the next digit is 0.
        x.x()[1] = half;
        EXPECT_EQ(mp_next_digit<test_path>(x.x(), N, N), '5');
        EXPECT_EQ(x.limbs(), std::vector<L>(N, 0));
        EXPECT_EQ(mp_next_digit<test_path>(x.x(), N, N), '0');
    }
    {
        guarded<L> x(N), y(N);
        // The fraction is one unit in the last place short of 1. Adding that unit carries through
        // every limb into the integer part, and taking it away again restores the ones.
        std::fill(x.x() + 1, x.x() + N, top);
        y.x()[N - 1] = 1;
        mp_add<test_path>(x.x(), y.x(), N, N);
        std::vector<L> one(N, 0);
        one[0] = 1;
        EXPECT_EQ(x.limbs(), one);
        mp_sub<test_path>(x.x(), y.x(), N, N);
        std::vector<L> ones(N, top);
        ones[0] = 0;
        EXPECT_EQ(x.limbs(), ones);
    }
    {
        guarded<L> x(N);
        // 0.5 * 3 = 1.5: the 1 that leaves the fraction is dropped and does not reach the integer
        // limb, which stays 9. Multiplying by 0 clears the fraction and still leaves the 9.
        x.x()[0] = 9;
        x.x()[1] = half;
        mp_mul_small<test_path>(x.x(), L(3), N);
        std::vector<L> want(N, 0);
        want[0] = 9;
        want[1] = half;
        EXPECT_EQ(x.limbs(), want);
        mp_mul_small<test_path>(x.x(), L(0), N);
        want[1] = 0;
        EXPECT_EQ(x.limbs(), want);
    }
}

}  // namespace

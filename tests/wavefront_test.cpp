// The loops on teams of threads against the same loops on one thread: the
// same limbs, leads and counters at the end and at every refresh point the
// threads stop at, for team sizes from one to more threads than blocks,
// blocks of a word to many, and numbers of one block to many.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/decimals.hpp"
#include "kernel/loops.hpp"
#include "kernel/pi_bits.hpp"
#include "kernel/wavefront.hpp"
#include "tests/kernel_testing.hpp"

namespace {

template <class L>
class Wavefront : public path_test {};
TYPED_TEST_SUITE(Wavefront, limb_widths);

template <class L> struct counter_of;
template <> struct counter_of<std::uint16_t> { using type = std::uint16_t; };
template <> struct counter_of<std::uint32_t> { using type = std::uint32_t; };

const unsigned team_sizes[] = {1, 2, 3, 7, 16, 33};
const std::size_t block_sizes[] = {1, 3, 16, 512};
// passes a thread takes on each block in a row; the last is the default
const unsigned group_sizes[] = {3, wave_group_passes};

// Refresh points at pseudo-random passes, asked from whichever thread plans.
struct sometimes_due {
    std::shared_ptr<std::atomic<std::uint64_t>> calls = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t every;
    bool operator()() const {
        const std::uint64_t c = calls->fetch_add(1, std::memory_order_relaxed);
        return (c * 0x9E3779B97F4A7C15ull >> 40) % every == 0;
    }
};

// Random limbs under a top limb, for sums that carry far.
template <class L>
std::vector<L> random_number(std::size_t N, std::mt19937_64& rng) {
    std::vector<L> x(N);
    for (L& l : x) l = rng() % 3 == 0 ? static_cast<L>(~L(0)) : static_cast<L>(rng());
    return x;
}

template <class L>
using state = std::tuple<std::vector<L>, std::vector<L>, std::uint64_t, std::uint64_t>;

// Every team against the one thread's passes, for one loop. run(team, due,
// at_pass) runs the loop from its start and calls at_pass() at each pass
// the loop stops at, which gives the pass's key and state.
// Adds to hand_overs the slots the teams' threads took over from one another.
template <class L, class Run>
void against_one_thread(std::uint64_t& hand_overs, const std::string& what, Run run) {
    std::map<std::uint64_t, state<L>> passes;
    const state<L> end = run(nullptr, never_due{}, [&](std::uint64_t key, const state<L>& s) {
        passes.emplace(key, s);
        return true;
    });
    ASSERT_FALSE(passes.empty()) << what;
    for (unsigned T : team_sizes) {
        for (std::size_t words : block_sizes) {
            for (unsigned group : group_sizes) {
                wave_team team(T, std::thread::hardware_concurrency(), words, words != wave_block_words, group);
                const std::string at = what + " T=" + std::to_string(T) + " words=" + std::to_string(words) +
                                       " group=" + std::to_string(group);
                unsigned stops = 0;
                const state<L> got =
                    run(&team, sometimes_due{.every = 1 + T % 5}, [&](std::uint64_t key, const state<L>& s) {
                        ++stops;
                        const auto it = passes.find(key);
                        EXPECT_NE(it, passes.end()) << at << " key=" << key;
                        if (it == passes.end()) return false;
                        EXPECT_EQ(it->second, s) << at << " key=" << key;
                        return it->second == s;
                    });
                ASSERT_EQ(got, end) << at;
                ASSERT_GT(stops, 0u);
                hand_overs += team.hand_overs();
            }
        }
    }
}

std::vector<std::size_t> sizes_for(std::size_t large) { return {2, 5, 11, 40, 97, 300, large}; }

// Where threads have a CPU each, those that wait take slots over from
// slower ones; the results above then came through slots that moved.
void expect_slots_moved(std::uint64_t hand_overs) {
    if (std::thread::hardware_concurrency() >= 3) {
        EXPECT_GT(hand_overs, 0u);
    }
}

TYPED_TEST(Wavefront, SeriesLoop) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    std::uint64_t hand_overs = 0;
    std::mt19937_64 rng(11);
    for (std::size_t N : sizes_for(sizeof(L) == 2 ? 3000 : 1500)) {
        const std::vector<L> start_sum = random_number<L>(N, rng);
        against_one_thread<L>(hand_overs, "series N=" + std::to_string(N), [&](wave_team* team, auto due, auto at_pass) {
            std::vector<L> term(N), sum = start_sum;
            term[0] = 1;
            C lead = 1, k = 2;
            auto now = [&] { return state<L>{term, sum, lead, 0}; };
            series_loop<test_path>(
                term.data(), sum.data(), lead, k, N, true, [&] { return at_pass(k, now()); }, team, due);
            return state<L>{term, sum, lead, k};
        });
    }
    expect_slots_moved(hand_overs);
}

TYPED_TEST(Wavefront, NestedLoop) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    std::uint64_t hand_overs = 0;
    std::mt19937_64 rng(12);
    for (std::size_t N : sizes_for(sizeof(L) == 2 ? 3000 : 1500)) {
        const std::vector<L> start = random_number<L>(N, rng);
        const C first = C(sizeof(L) == 2 ? 6000 : 4 * N);
        against_one_thread<L>(hand_overs, "nested N=" + std::to_string(N), [&](wave_team* team, auto due, auto at_pass) {
            std::vector<L> x = start;
            C lead = 1, d = first;
            nested_loop<test_path>(
                x.data(), lead, d, N, true, [&] { return at_pass(d, state<L>{x, {}, lead, 0}); }, team, due);
            return state<L>{x, {}, lead, d};
        });
    }
    expect_slots_moved(hand_overs);
}

TYPED_TEST(Wavefront, ArctangentLoop) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    std::uint64_t hand_overs = 0;
    std::mt19937_64 rng(13);
    for (std::uint32_t k : {5u, 239u, 682u, 12943u}) {
        for (std::size_t N : sizes_for(sizeof(L) == 2 ? 2000 : 1000)) {
            const std::vector<L> start = random_number<L>(N, rng);
            against_one_thread<L>(hand_overs, "atn k=" + std::to_string(k) + " N=" + std::to_string(N),
                                  [&](wave_team* team, auto due, auto at_pass) {
                                      std::vector<L> target = start, power(N), term(N);
                                      C lead = 0;
                                      std::uint64_t n = 0;
                                      std::int32_t sign = 0;
                                      atn_start<test_path>(target.data(), power.data(), lead, n, sign, k, N);
                                      auto now = [&] {
                                          return state<L>{target, power, lead, std::uint64_t(sign)};
                                      };
                                      atn_passes<test_path>(
                                          target.data(), power.data(), term.data(), lead, n, sign, k, N, true,
                                          [&] { return at_pass(n, now()); }, team, due);
                                      return state<L>{target, power, lead, n * 2 + std::uint64_t(sign)};
                                  });
        }
    }
    expect_slots_moved(hand_overs);
}

TYPED_TEST(Wavefront, DecimalsWriter) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    const double K = sizeof(L) == 2 ? 4.816479930623699 : 9.632959861247398;
    std::uint64_t hand_overs = 0;
    std::mt19937_64 rng(14);
    for (std::size_t N : sizes_for(sizeof(L) == 2 ? 2000 : 1000)) {
        const std::vector<L> start = random_number<L>(N, rng);
        for (bool raw : {false, true}) {
            // the text so far is the state's first number, one char a limb
            against_one_thread<L>(hand_overs, "writer N=" + std::to_string(N), [&](wave_team* team, auto due, auto at_pass) {
                std::vector<L> x = start;
                std::vector<L> text;
                C n = 0;
                digit_tail tail;
                mp_write_decimals<test_path>(
                    x.data(), N, K, raw, true, n, tail,
                    [&](const char* s, std::size_t len) { text.insert(text.end(), s, s + len); },
                    [&](std::uint64_t r) { return at_pass(r, state<L>{text, x, n, 0}); }, team, due);
                return state<L>{text, x, n, std::uint64_t(tail.count())};
            });
        }
    }
    expect_slots_moved(hand_overs);
}

// Many short runs in blocks of a word: slots change hands at most blocks.
// A slot taken over before its thread had published its last block moved
// its lane back (which these builds check) and could leave a run waiting.
TYPED_TEST(Wavefront, SlotsChangeHandsAtTinyBlocks) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    const std::size_t N = 300;
    const C first = C(sizeof(L) == 2 ? 6000 : 4 * N);
    std::mt19937_64 rng(15);
    const std::vector<L> start = random_number<L>(N, rng);
    std::vector<L> one = start;
    C one_lead = 1, one_d = first;
    nested_loop<test_path>(one.data(), one_lead, one_d, N, true, [] { return true; }, nullptr, never_due{});
    wave_team team(3, std::thread::hardware_concurrency(), 1, true, 3);
    for (int run = 0; run < 1500; ++run) {
        std::vector<L> x = start;
        C lead = 1, d = first;
        nested_loop<test_path>(x.data(), lead, d, N, true, [] { return true; }, &team, sometimes_due{.every = 4});
        ASSERT_EQ(x, one) << run;
        ASSERT_EQ(lead, one_lead) << run;
        ASSERT_EQ(d, one_d) << run;
    }
    expect_slots_moved(team.hand_overs());
}

// A stop asked for at every plan: the loop still moves a pass each round.
TYPED_TEST(Wavefront, RefreshDueAtEveryPass) {
    using L = TypeParam;
    using C = typename counter_of<L>::type;
    const std::size_t N = 900;
    std::vector<L> t1(N), s1(N), t2(N), s2(N);
    t1[0] = t2[0] = 1;
    C lead1 = 1, k1 = 2, lead2 = 1, k2 = 2;
    unsigned passes1 = 0, passes2 = 0;
    series_loop<test_path>(t1.data(), s1.data(), lead1, k1, N, true, [&] { return ++passes1, true; });
    wave_team team(4, 4, 2);
    series_loop<test_path>(
        t2.data(), s2.data(), lead2, k2, N, true, [&] { return ++passes2, true; }, &team, [] { return true; });
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(passes1, passes2);
}

// Work in parts of its own: every thread's part once, as many parts as
// the team works on at once.
TEST(WavefrontEach, EveryPartOnce) {
    for (unsigned T : team_sizes) {
        wave_team team(T);
        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<unsigned>> calls(T);
            std::atomic<unsigned> parts{0};
            auto job = [&](unsigned t, unsigned n) {
                calls[t].fetch_add(1);
                parts.store(n);
            };
            team.each(job);
            const unsigned n = parts.load();
            EXPECT_EQ(n, std::min(T, std::max(std::thread::hardware_concurrency(), 1u))) << "T=" << T;
            for (unsigned t = 0; t < T; ++t) EXPECT_EQ(calls[t].load(), t < n ? 1u : 0u) << "T=" << T << " t=" << t;
        }
    }
}

// Pi's far bits summed by a team: the same sum as one thread's.
TEST(WavefrontEach, FarBitsOfPi) {
    for (unsigned T : team_sizes) {
        wave_team team(T);
        for (std::uint64_t d : {0ull, 1ull, 2ull, 15ull, 16ull, 1000ull, 40001ull}) {
            const pi_fraction one = pi_fraction_at(d), many = pi_fraction_at(d, &team);
            EXPECT_EQ(many.value, one.value) << "T=" << T << " d=" << d;
            EXPECT_EQ(many.error, one.error);
        }
    }
}

}  // namespace

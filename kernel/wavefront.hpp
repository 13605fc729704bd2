// The wavefront engine: the passes of a loop on a team of threads, giving
// exactly the limbs of one thread.
//
// A number is cut into blocks, and the passes into groups of a few passes
// in a row. Group g runs on thread g mod T and works on a block only once
// group g - 1 has released it; within a group, the passes take each block in
// turn while it is in the thread's cache, so a block moves between threads
// once a group rather than once a pass. Each thread publishes how far its
// group has come in one counter on its own cache line. A pass's plan is
// made in pass order from the counters the plan before left and from limbs
// the pass before has made final, so it is the plan that one thread makes.
// Passes go through the blocks from block 0 down (divisions, whose
// remainders go toward the end) or from the last block up (the digit
// extraction, whose carries go toward limb 0).
//
// A round deals passes until a plan refuses one (the loop's end, a pass it
// cannot take, a refresh point due); the passes under way finish and the
// round returns with every pass whole.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Block b of a number of N limbs. Block 0 holds limb 0; the others end on
// whole 64-bit words counted from the number's end, as the loops walk it,
// and all but block 0 have `limbs` limbs.
struct wave_blocks {
    std::size_t N = 0;
    std::size_t limbs = 1;
    std::size_t count = 0;
    wave_blocks(std::size_t n, std::size_t block_limbs)
        : N(n), limbs(block_limbs), count(n == 0 ? 0 : (n + block_limbs - 1) / block_limbs) {}
    std::size_t start(std::size_t b) const { return b == 0 ? 0 : N - (count - b) * limbs; }
    std::size_t end(std::size_t b) const { return N - (count - 1 - b) * limbs; }
    std::size_t of(std::size_t index) const { return count - 1 - (N - 1 - index) / limbs; }
};

// A refresh point that never comes: a loop's rounds end only where it needs
// a single step.
struct never_due {
    bool operator()() const { return false; }
};

enum class wave_order {
    down,  // block 0 first
    up,    // the last block first
};

// Limbs to a block: a few hundred words keep a block of every number a pass
// touches in the first two cache levels.
inline constexpr std::size_t wave_block_words = 512;

// How far the group before must be past a block before the next takes it:
// the next group's reads run ahead of it, and a line taken from under the
// thread still writing it costs both threads.
inline constexpr std::size_t wave_gap_blocks = 1;

// Passes to a group at the most.
inline constexpr unsigned wave_group_passes = 8;

class wave_team {
    struct lane;

public:
    // threads >= 1 in all, the caller's included; where the system starts
    // fewer, the team has those. cpus: those the threads may run on; with
    // fewer than threads, a round works on as many threads as there are
    // CPUs, and a wait gives its CPU away at once rather than spinning on
    // it. block_words: see wave_block_words; group: see wave_group_passes.
    // fixed: every round on every thread in blocks of block_words, however
    // short its passes (the tests' way to reach every case).
    explicit wave_team(unsigned threads, unsigned cpus = std::thread::hardware_concurrency(),
                       std::size_t block_words = wave_block_words, bool fixed = false,
                       unsigned group = wave_group_passes)
        : block_words_(std::max<std::size_t>(block_words, 1)),
          group_(std::clamp(group, 1u, wave_group_passes)),
          fixed_(fixed) {
        const unsigned wanted = std::max(threads, 1u);
        // before the workers start, which read these
        if (cpus != 0 && cpus < wanted) {
            cpus_ = cpus;
            spins_ = 0;
            wake_ahead_ = 16;
        }
        round_spins_ = 4 * spins_;
        lanes_ = std::make_unique<lane[]>(wanted);
        workers_.reserve(wanted - 1);
        for (unsigned t = 1; t < wanted; ++t) {
            try {
                workers_.emplace_back([this, t] { worker(t); });
            } catch (const std::system_error&) {
                break;
            }
        }
        threads_ = unsigned(workers_.size()) + 1;
    }

    ~wave_team() {
        quit_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (std::thread& w : workers_) w.join();
    }

    wave_team(const wave_team&) = delete;
    wave_team& operator=(const wave_team&) = delete;

    const wave_blocks& blocks() const { return blocks_; }  // of the round under way, or the last
    // The most blocks a round of the kind given may cut a number of N limbs into.
    template <class Round>
    std::size_t most_blocks(std::size_t N, std::size_t per_word) const {
        return wave_blocks(N, (fixed_ ? block_words_ : std::min(block_words_, Round::least_block_words)) * per_word)
            .count;
    }

    // Waits until the group before has released limb `index`; a plan reads
    // the number through one. Free for pass 0, whose number is whole.
    class gate {
    public:
        std::size_t upto(std::size_t index) const {
            if (!team_) return ~std::size_t(0);
            const lane& pred = *pred_;
            if (index < top_end_) {
                team_->wait(pred.top, group_ + 1);
                return top_end_;
            }
            const std::size_t b = team_->blocks_.of(std::min(index, team_->blocks_.N - 1));
            team_->wait_block(pred, group_, b);
            return team_->blocks_.end(b);
        }

    private:
        friend class wave_team;
        const wave_team* team_ = nullptr;
        const lane* pred_ = nullptr;
        std::uint32_t group_ = 0;  // the group before
        // its top_end, read once it is planned: its thread goes on to other
        // groups while this one still waits for its blocks
        std::size_t top_end_ = 0;
    };

    // Runs the round's passes from its pass 0 on; returns how many were
    // made, all of them whole. The round gives:
    //   order              wave_order of its passes
    //   pass               what a plan holds for its pass, one per thread
    //   plan(i, p, g)      plans pass i into p, in pass order; false ends
    //                      the round before pass i, with nothing changed
    //   range(p)           the limbs [lo, hi) pass p works on, hi > lo
    //   block(p, b, lo, hi, g)  the pass's work on block b, limbs [lo, hi)
    // The number has `N` limbs, cut into blocks of whole words of
    // `per_word` limbs.
    template <class Round>
    std::size_t run(Round& round, std::size_t N, std::size_t per_word) {
        if (N == 0) return 0;
        typename Round::pass first;
        if (!round.plan(std::size_t(0), first, gate{})) return 0;
        // Blocks small enough for every thread to have a few of a pass, but
        // not so small that hand-overs cost more than the work between them;
        // and threads for those blocks only.
        const auto [lo, hi] = round.range(first);
        first_span_ = hi - lo;
        const std::size_t words = first_span_ / per_word;
        std::size_t block_words = block_words_;
        active_ = threads_;
        if (!fixed_) {
            // threads beyond the CPUs would only hand the work over between them
            const unsigned most = std::min(threads_, cpus_);
            const std::size_t least = std::min(block_words_, Round::least_block_words);
            block_words = std::clamp(words / (blocks_per_thread * most), least, block_words_);
            active_ = unsigned(std::clamp<std::size_t>(words / block_words / 2, 1, most));
        }
        blocks_ = wave_blocks(N, block_words * per_word);
        per_word_ = per_word;
        // a stop waits for the groups under way: a group of long passes is fewer of them
        group_size_ = fixed_ ? group_
                             : unsigned(std::clamp<std::size_t>(group_words / std::max<std::size_t>(words, 1), 1, group_));
        stride_ = std::uint32_t(blocks_.count + 2);
        // positions stay below 2^31 within a round
        most_groups_ = std::uint32_t((std::uint32_t(1) << 31) / stride_ - 1);
        for (unsigned t = 0; t < threads_; ++t) {
            for (waitable* w : {&lanes_[t].progress, &lanes_[t].top}) {
                w->value.store(0, std::memory_order_relaxed);
                w->wanted.store(none, std::memory_order_relaxed);
            }
            lanes_[t].top_end = 0;
        }
        stop_.store(none, std::memory_order_relaxed);
        finished_.store(0, std::memory_order_relaxed);
        round_ = &round;
        work_ = &work<Round>;
        order_ = Round::order;
        if (active_ > 1) {
            generation_.fetch_add(1, std::memory_order_release);
            generation_.notify_all();
        }
        passes(round, 0, &first);
        // the others' passes, all before the stop
        if (active_ > 1) between_rounds(finished_, [this](std::uint32_t done) { return done == threads_ - 1; });
        return stop_.load(std::memory_order_relaxed);
    }

private:
    static constexpr std::uint32_t none = ~std::uint32_t(0);
    // Words at the top of a pass that the next plan may read: it reads as
    // far as a pass's lead moves and a few limbs beyond.
    static constexpr std::size_t top_words = 96;
    // A round's blocks: at most block_words, at least the round's
    // least_block_words (its work on those takes a microsecond or two), and
    // blocks_per_thread for each thread in its first pass where that is
    // possible; short passes in large blocks leave threads waiting.
    static constexpr std::size_t blocks_per_thread = 4;
    // Words a group's passes go through at the most, a few milliseconds' work.
    static constexpr std::size_t group_words = std::size_t(1) << 19;

    struct waitable {
        std::atomic<std::uint32_t> value{0};
        std::atomic<std::uint32_t> wanted{none};  // what its one waiter sleeps for, or none
    };

    struct alignas(64) lane {
        // g * stride + k: group g planned (k = 1), its first m blocks in its
        // order released (k = 1 + m), done or stopped (k = stride - 1)
        waitable progress;
        // g + 1 once the limbs of group g below top_end are final: the next
        // plan reads there, and need not wait for the whole first block
        waitable top;
        std::size_t top_end = 0;
        std::size_t span = 0;  // the limbs the group's last pass works on
    };

    std::uint32_t position(std::uint32_t group, std::uint32_t k) const { return group * stride_ + k; }

    // Block b's place in the round's order.
    std::uint32_t rank(std::size_t b) const {
        return std::uint32_t(order_ == wave_order::down ? b : blocks_.count - 1 - b);
    }

    static void publish(waitable& w, std::uint32_t v) {
        w.value.store(v, std::memory_order_seq_cst);
        if (v >= w.wanted.load(std::memory_order_seq_cst)) w.value.notify_all();
    }
    static void publish(lane& l, std::uint32_t v) { publish(l.progress, v); }

    static void pause() {
#if defined(__x86_64__)
        _mm_pause();
#endif
    }

    // Until lane l is at `target` or past it: a spin long enough for a
    // block or two where each thread has a CPU, a few yields, then sleep
    // (where threads share CPUs, until the lane is well ahead, so that
    // they hand a CPU over seldom).
    // `most`: the furthest a sleeper may ask for.
    void wait(const waitable& w_, std::uint32_t target, std::uint32_t most) const {
        waitable& w = const_cast<waitable&>(w_);
        if (w.value.load(std::memory_order_acquire) >= target) return;
        for (int i = 0; i < spins_; ++i) {
            pause();
            if (w.value.load(std::memory_order_acquire) >= target) return;
        }
        for (int i = 0; i < 16; ++i) {
            std::this_thread::yield();
            if (w.value.load(std::memory_order_acquire) >= target) return;
        }
        const std::uint32_t wake = std::min<std::uint32_t>(target + wake_ahead_, most);
        w.wanted.store(wake, std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t v = w.value.load(std::memory_order_seq_cst);
            if (v >= wake) break;
            w.value.wait(v, std::memory_order_acquire);
        }
        w.wanted.store(none, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    void wait(const lane& l, std::uint32_t target) const {
        wait(l.progress, target, target / stride_ * stride_ + stride_ - 1);
    }
    void wait(const waitable& top, std::uint32_t target) const { wait(top, target, target); }

    void wait_block(const lane& pred, std::uint32_t group, std::size_t b) const {
        wait(pred, position(group, 2 + rank(b)));
    }

    // A group's passes on the thread that runs it. Pass j of the group has
    // made the limbs of its range final up to `at` (down) or from it (up).
    template <class Round>
    struct group_run {
        struct sub {
            typename Round::pass p;
            std::size_t lo = 0, hi = 0, at = 0, top = 0;
        };
        group_run(wave_team& t, Round& r) : team(t), round(r) {}
        wave_team& team;
        Round& round;
        gate before;  // the group before
        sub subs[wave_group_passes];

        static constexpr bool down = Round::order == wave_order::down;

        // Pass j's limbs final up to pos (down) or from pos (up): the passes
        // before it there first, and pass 0 after the group before has
        // released the blocks (not only the top a plan reads: the sums'
        // carries go up to the start of a block).
        void advance(unsigned j, std::size_t pos) {
            if (j > 0) {
                advance(j - 1, pos);
            } else if (before.team_) {
                const wave_blocks& blocks = team.blocks_;
                const std::size_t b = blocks.of(std::min(down ? pos - 1 : pos, blocks.N - 1));
                team.wait_block(*before.pred_, before.group_,
                                down ? std::min(b + wave_gap_blocks, blocks.count - 1)
                                     : b - std::min(b, wave_gap_blocks));
            }
            sub& s = subs[j];
            const wave_blocks& blocks = team.blocks_;
            if (down) {
                const std::size_t target = std::min(pos, s.hi);
                while (s.at < target) {
                    const std::size_t b = blocks.of(s.at), to = std::min(target, blocks.end(b));
                    work(j, b, s.at, to);
                    s.at = to;
                }
            } else {
                const std::size_t target = std::max(pos, s.lo);
                while (s.at > target) {
                    const std::size_t b = blocks.of(s.at - 1), from = std::max(target, blocks.start(b));
                    work(j, b, from, s.at);
                    s.at = from;
                }
            }
        }

        // Makes pass j - 1's limbs final through `index` for pass j.
        struct own_gate {
            group_run* run;
            unsigned j;
            std::size_t upto(std::size_t index) const {
                const sub& s = run->subs[j - 1];
                const wave_blocks& blocks = run->team.blocks_;
                const std::size_t b = blocks.of(std::min(index, blocks.N - 1));
                if (down) {
                    const std::size_t to = s.top && index < s.top ? s.top : blocks.end(b);
                    run->advance(j - 1, to);
                    return to;
                }
                run->advance(j - 1, blocks.start(b));
                return blocks.end(b);
            }
        };

        void work(unsigned j, std::size_t b, std::size_t from, std::size_t to) {
            if (j == 0)
                round.block(subs[0].p, b, from, to, before);
            else
                round.block(subs[j].p, b, from, to, own_gate{this, j});
        }
    };

    // Thread t's groups of the round: t, t + T, ...
    template <class Round>
    void passes(Round& round, unsigned t, typename Round::pass* planned) {
        constexpr bool down = Round::order == wave_order::down;
        const unsigned m = group_size_;
        lane& me = lanes_[t];
        auto run = std::make_unique<group_run<Round>>(*this, round);
        for (std::uint32_t g = t;; g += active_) {
            const lane* pred = g == 0 ? nullptr : &lanes_[(g - 1) % active_];
            run->before = gate{};
            unsigned made = 0;  // passes planned
            if (pred) {
                run->before.team_ = this;
                run->before.pred_ = pred;
                run->before.group_ = g - 1;
                wait(*pred, position(g - 1, 1));
                run->before.top_end_ = pred->top_end;
                if (stop_.load(std::memory_order_relaxed) != none) {
                    publish(me, position(g, stride_ - 1));
                    break;
                }
            }
            // the plans, in pass order; a plan may need the limbs of the pass
            // before it in the group, which are made for it
            for (unsigned j = 0; j < m; ++j) {
                const std::size_t i = std::size_t(g) * m + j;
                auto& s = run->subs[j];
                if (i == 0) {
                    s.p = *planned;
                } else {
                    // passes a quarter shorter than the round's first want
                    // smaller blocks or fewer threads: a round of their own
                    const std::size_t before_span = j == 0 ? pred->span : run->subs[j - 1].hi - run->subs[j - 1].lo;
                    const bool taken = g < most_groups_ && (fixed_ || before_span * 4 >= first_span_ * 3) &&
                                       (j == 0 ? round.plan(i, s.p, run->before)
                                               : round.plan(i, s.p, typename group_run<Round>::own_gate{run.get(), j}));
                    if (!taken) {
                        stop_.store(std::uint32_t(i), std::memory_order_relaxed);
                        break;
                    }
                }
                const auto [lo, hi] = round.range(s.p);
                s.lo = lo;
                s.hi = hi;
                s.at = down ? lo : hi;
                // the top of a long first block goes first, on a word boundary
                // counted from the end
                const std::size_t top = lo + (hi - lo) % per_word_ + top_words * per_word_;
                s.top = down && top < std::min(hi, blocks_.end(blocks_.of(lo))) ? top : 0;
                made = j + 1;
            }
            if (made == 0) {
                publish(me, position(g, stride_ - 1));
                break;
            }
            const auto& first_pass = run->subs[0];
            const auto& last_pass = run->subs[made - 1];
            me.span = last_pass.hi - last_pass.lo;
            me.top_end = last_pass.top;
            const std::size_t first = blocks_.of(down ? first_pass.lo : first_pass.hi - 1),
                              last = blocks_.of(down ? first_pass.hi - 1 : first_pass.lo);
            publish(me, position(g, 1 + rank(first)));
            if (me.top_end) {
                run->advance(made - 1, me.top_end);
                publish(me.top, g + 1);
            }
            for (std::size_t b = first;; b = down ? b + 1 : b - 1) {
                run->advance(made - 1, down ? blocks_.end(b) : blocks_.start(b));
                publish(me, position(g, 2 + rank(b)));
                if (b == last) break;
            }
            publish(me, position(g, stride_ - 1));
            if (made < m) break;
        }
    }

    template <class Round>
    static void work(wave_team& team, void* round, unsigned t) {
        team.passes(*static_cast<Round*>(round), t, nullptr);
    }

    // Until a's value passes `ready`, between rounds: a spin of
    // round_spins_, then sleep. Returns the value.
    template <class Ready>
    std::uint32_t between_rounds(const std::atomic<std::uint32_t>& a, Ready ready) const {
        std::uint32_t v = a.load(std::memory_order_acquire);
        for (int i = 0; i < round_spins_ && !ready(v); ++i) {
            pause();
            v = a.load(std::memory_order_acquire);
        }
        while (!ready(v)) {
            a.wait(v, std::memory_order_acquire);
            v = a.load(std::memory_order_acquire);
        }
        return v;
    }

    void worker(unsigned t) {
        std::uint32_t seen = 0;
        for (;;) {
            seen = between_rounds(generation_, [seen](std::uint32_t g) { return g != seen; });
            if (quit_.load(std::memory_order_relaxed)) return;
            if (t < active_) work_(*this, round_, t);
            if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_ - 1) finished_.notify_one();
        }
    }

    std::size_t block_words_;
    unsigned group_ = wave_group_passes;
    unsigned threads_ = 1;
    unsigned active_ = 1;  // the threads of the round under way
    std::size_t first_span_ = 0;  // the limbs its first pass works on
    bool fixed_ = false;
    unsigned cpus_ = ~0u;  // below the threads asked for only
    int spins_ = 4096;
    std::uint32_t wake_ahead_ = 0;
    // Between rounds, a thread spins this long before it sleeps (a wake
    // costs more than the gap between two rounds); none where threads share
    // CPUs.
    int round_spins_ = 0;
    std::unique_ptr<lane[]> lanes_;
    std::vector<std::thread> workers_;

    // The round, set before the generation moves.
    wave_blocks blocks_{0, 1};
    std::uint32_t stride_ = 2;
    std::size_t per_word_ = 1;
    std::uint32_t most_groups_ = 0;
    unsigned group_size_ = 1;  // of the round
    void* round_ = nullptr;
    void (*work_)(wave_team&, void*, unsigned) = nullptr;
    wave_order order_ = wave_order::down;

    alignas(64) std::atomic<std::uint32_t> generation_{0};
    std::atomic<bool> quit_{false};
    alignas(64) std::atomic<std::uint32_t> stop_{none};  // the pass the round ends before
    alignas(64) std::atomic<std::uint32_t> finished_{0};  // the other threads done with the round
};

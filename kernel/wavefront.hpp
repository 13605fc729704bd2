// The wavefront engine: the passes of a loop on a team of threads, giving
// exactly the limbs of one thread.
//
// A number is cut into blocks, and the passes into groups of a few passes
// in a row. Group g runs in slot g mod T and works on a block only once
// group g - 1 has released it; within a group, the passes take each block in
// turn while it is in the thread's cache, so a block moves between threads
// once a group rather than once a pass. Each slot publishes how far its
// group has come in one counter on its own cache line. Each thread holds
// one slot. A thread that must wait for the slot before its own offers to
// take it over; the thread there, once it has released what the waiter
// needs, hands its slot over and goes on with the waiter's. Otherwise one
// slow thread would set the pace of all; so it drifts back, a slot at a
// time. A pass's plan is made in pass order from the counters the plan
// before left and from limbs the pass before has made final, so it is the
// plan that one thread makes.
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

#include "kernel/assert.hpp"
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
            hand_overs_ = false;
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

    unsigned size() const { return threads_; }  // the threads, the caller's included
    const wave_blocks& blocks() const { return blocks_; }  // of the round under way, or the last
    // Slots taken over from a slower thread so far (see before_block).
    std::uint64_t hand_overs() const { return hand_overs_made_.load(std::memory_order_relaxed); }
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
    //   pass               what a plan holds for its pass, kept with its group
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
            for (waitable* w : {&lanes_[t].progress, &lanes_[t].top, &lanes_[t].given}) {
                w->value.store(0, std::memory_order_relaxed);
                w->wanted.store(none, std::memory_order_relaxed);
            }
            lanes_[t].top_end = 0;
            lanes_[t].wanted_by_next.store(0, std::memory_order_relaxed);
        }
        // a slot's group and passes, which go from thread to thread with it
        const auto runs = std::make_unique<group_run<Round>[]>(active_);
        for (unsigned t = 0; t < active_; ++t) runs[t].start(*this, round, t);
        runs_ = runs.get();
        first_pass_ = &first;
        stop_.store(none, std::memory_order_relaxed);
        work_ = &work<Round>;
        order_ = Round::order;
        // the others' passes too, all before the stop
        on_team();
        return stop_.load(std::memory_order_relaxed);
    }

    // Calls f(t, n) on n threads of the team at once, t = 0 (the caller)
    // to n - 1, and returns once every call has: for work in n parts of
    // its own, not in passes.
    template <class F>
    void each(F& f) {
        active_ = std::min(threads_, cpus_);
        job_ = &f;
        work_ = &each_work<F>;
        on_team();
    }

private:
    static constexpr std::uint32_t none = ~std::uint32_t(0);
    static constexpr std::uint32_t handed = none;  // see lane::wanted_by_next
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
        // The position the next slot's thread waits for, offering to take
        // this slot over (0: none); `handed` once this slot's thread has
        // taken the offer. Only the waiter clears it.
        std::atomic<std::uint32_t> wanted_by_next{0};
        // 1 once this slot's thread has left it for the slot before, whose
        // thread takes this one then and sets it back.
        waitable given;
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
    // A lane only moves forward within a round: a slot has one thread at a time.
    static void publish(lane& l, std::uint32_t v) {
        MP_ASSERT(v >= l.progress.value.load(std::memory_order_relaxed));
        publish(l.progress, v);
    }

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

    // A slot's group, which goes with the slot from thread to thread: its
    // passes, pass j having made the limbs of its range final up to `at`
    // (down) or from it (up), and its blocks.
    template <class Round>
    struct alignas(64) group_run {
        struct sub {
            typename Round::pass p;
            std::size_t lo = 0, hi = 0, at = 0, top = 0;
        };
        void start(wave_team& t, Round& r, std::uint32_t first_group) {
            team_ = &t;
            round_ = &r;
            g = first_group;
        }
        wave_team* team_ = nullptr;
        Round* round_ = nullptr;
        wave_team& team() const { return *team_; }
        Round& round() const { return *round_; }
        gate before;  // the group before
        sub subs[wave_group_passes];
        std::uint32_t g = 0;  // the group
        unsigned made = 0;  // its passes planned
        bool planned = false;
        std::size_t first = 0, last = 0, next = 0;  // its blocks, and the next to make

        static constexpr bool down = Round::order == wave_order::down;

        // Pass j's limbs final up to pos (down) or from pos (up): the passes
        // before it there first, and pass 0 after the group before has
        // released the blocks (not only the top a plan reads: the sums'
        // carries go up to the start of a block).
        void advance(unsigned j, std::size_t pos) {
            if (j > 0) {
                advance(j - 1, pos);
            } else if (before.team_) {
                const wave_blocks& blocks = team().blocks_;
                team().wait_block(*before.pred_, before.group_,
                                team().block_before(blocks.of(std::min(down ? pos - 1 : pos, blocks.N - 1))));
            }
            sub& s = subs[j];
            const wave_blocks& blocks = team().blocks_;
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
                const wave_blocks& blocks = run->team().blocks_;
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
                round().block(subs[0].p, b, from, to, before);
            else
                round().block(subs[j].p, b, from, to, own_gate{this, j});
        }
    };

    // The block of the group before that block b of a group needs released.
    std::size_t block_before(std::size_t b) const {
        return order_ == wave_order::down ? std::min(b + wave_gap_blocks, blocks_.count - 1)
                                          : b - std::min(b, wave_gap_blocks);
    }

    std::uint32_t slot_before(std::uint32_t s) const { return (s + active_ - 1) % active_; }

    // Plans slot s's group, in pass order; false where the slot's part in
    // the round is over.
    template <class Round>
    bool plan(group_run<Round>& run, lane& me) {
        constexpr bool down = Round::order == wave_order::down;
        const unsigned m = group_size_;
        const std::uint32_t g = run.g;
        const lane* pred = g == 0 ? nullptr : &lanes_[(g - 1) % active_];
        run.before = gate{};
        run.made = 0;
        if (pred) {
            run.before.team_ = this;
            run.before.pred_ = pred;
            run.before.group_ = g - 1;
            wait(*pred, position(g - 1, 1));
            run.before.top_end_ = pred->top_end;
            if (stop_.load(std::memory_order_relaxed) != none) {
                publish(me, position(g, stride_ - 1));
                return false;
            }
        }
        // a plan may need the limbs of the pass before it in the group,
        // which are made for it
        for (unsigned j = 0; j < m; ++j) {
            const std::size_t i = std::size_t(g) * m + j;
            auto& s = run.subs[j];
            if (i == 0) {
                s.p = *static_cast<typename Round::pass*>(first_pass_);
            } else {
                // passes a quarter shorter than the round's first want
                // smaller blocks or fewer threads: a round of their own
                const std::size_t before_span = j == 0 ? pred->span : run.subs[j - 1].hi - run.subs[j - 1].lo;
                const bool taken = g < most_groups_ && (fixed_ || before_span * 4 >= first_span_ * 3) &&
                                   (j == 0 ? run.round().plan(i, s.p, run.before)
                                           : run.round().plan(i, s.p, typename group_run<Round>::own_gate{&run, j}));
                if (!taken) {
                    stop_.store(std::uint32_t(i), std::memory_order_relaxed);
                    break;
                }
            }
            const auto [lo, hi] = run.round().range(s.p);
            s.lo = lo;
            s.hi = hi;
            s.at = down ? lo : hi;
            // the top of a long first block goes first, on a word boundary
            // counted from the end
            const std::size_t top = lo + (hi - lo) % per_word_ + top_words * per_word_;
            s.top = down && top < std::min(hi, blocks_.end(blocks_.of(lo))) ? top : 0;
            run.made = j + 1;
        }
        if (run.made == 0) {
            publish(me, position(g, stride_ - 1));
            return false;
        }
        const auto& first_pass = run.subs[0];
        const auto& last_pass = run.subs[run.made - 1];
        me.span = last_pass.hi - last_pass.lo;
        me.top_end = last_pass.top;
        run.first = blocks_.of(down ? first_pass.lo : first_pass.hi - 1);
        run.last = blocks_.of(down ? first_pass.hi - 1 : first_pass.lo);
        run.next = run.first;
        publish(me, position(g, 1 + rank(run.first)));
        if (me.top_end) {
            run.advance(run.made - 1, me.top_end);
            publish(me.top, g + 1);
        }
        return true;
    }

    // Before the next block of the group in slot s: where the group before
    // has not released what it needs, waits for it, offering to take its
    // slot over. Returns the slot this thread holds then.
    template <class Round>
    unsigned before_block(group_run<Round>& run, unsigned s) {
        const unsigned p = slot_before(s);
        lane& before = lanes_[p];
        const std::uint32_t target = position(run.before.group_, 2 + rank(block_before(run.next)));
        if (!hand_overs_ || before.progress.value.load(std::memory_order_acquire) >= target) return s;
        before.wanted_by_next.store(target, std::memory_order_seq_cst);
        wait(before, target);
        std::uint32_t offer = target;
        if (before.wanted_by_next.compare_exchange_strong(offer, 0, std::memory_order_acq_rel)) return s;
        // its thread goes on with ours
        before.wanted_by_next.store(0, std::memory_order_relaxed);
        publish(lanes_[s].given, 1);
        hand_overs_made_.fetch_add(1, std::memory_order_relaxed);
        return p;
    }

    // Slot s's thread, having made a block up to position `at` of its lane:
    // whether the next slot's thread waits for that and takes this slot.
    // Only for the block that first reaches the offer: a waiter already
    // woken by an earlier one would take the slot before `at` is published,
    // and that publication would then move the lane back under its thread.
    static bool take_offer(lane& me, std::uint32_t at) {
        std::uint32_t offer = me.wanted_by_next.load(std::memory_order_acquire);
        return offer != 0 && offer != handed && at >= offer &&
               me.progress.value.load(std::memory_order_relaxed) < offer &&
               me.wanted_by_next.compare_exchange_strong(offer, handed, std::memory_order_acq_rel);
    }

    // The threads go round the slots of the round: thread t starts in slot
    // t, and ends where the slot it holds ends.
    template <class Round>
    void passes(unsigned t) {
        constexpr bool down = Round::order == wave_order::down;
        auto* runs = static_cast<group_run<Round>*>(runs_);
        unsigned s = t;
        for (;;) {
            group_run<Round>& run = runs[s];
            lane& me = lanes_[s];
            if (!run.planned) {
                if (!plan(run, me)) return;
                run.planned = true;
            }
            if (run.before.team_) {
                const unsigned held = before_block(run, s);
                if (held != s) {
                    s = held;
                    continue;
                }
            }
            const std::size_t b = run.next;
            run.advance(run.made - 1, down ? blocks_.end(b) : blocks_.start(b));
            // all of the slot's state before the position is published: a
            // waiter that takes the slot over reads it
            const std::uint32_t at = b == run.last ? position(run.g, stride_ - 1) : position(run.g, 2 + rank(b));
            const bool over = b == run.last && run.made < group_size_;
            if (b == run.last) {
                run.g += active_;
                run.planned = false;
            } else {
                run.next = down ? b + 1 : b - 1;
            }
            const bool hand = !over && hand_overs_ && take_offer(me, at);
            publish(me, at);
            if (over) return;
            if (hand) {
                // the waiter's slot, once it has left it
                s = (s + 1) % active_;
                waitable& given = lanes_[s].given;
                wait(given, 1, 1);
                given.value.store(0, std::memory_order_relaxed);
            }
        }
    }

    template <class Round>
    static void work(wave_team& team, unsigned t) {
        team.passes<Round>(t);
    }

    template <class F>
    static void each_work(wave_team& team, unsigned t) {
        (*static_cast<F*>(team.job_))(t, team.active_);
    }

    // Runs work_ on the active_ threads, the caller's as thread 0, and
    // returns once every one has.
    void on_team() {
        finished_.store(0, std::memory_order_relaxed);
        if (active_ > 1) {
            generation_.fetch_add(1, std::memory_order_release);
            generation_.notify_all();
        }
        work_(*this, 0);
        if (active_ > 1) between_rounds(finished_, [this](std::uint32_t done) { return done == threads_ - 1; });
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
            if (t < active_) work_(*this, t);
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
    // Threads take the slot before theirs over (see before_block); not
    // where threads share CPUs, whose waits give their CPU away.
    bool hand_overs_ = true;
    std::unique_ptr<lane[]> lanes_;
    std::vector<std::thread> workers_;

    // The round, set before the generation moves.
    wave_blocks blocks_{0, 1};
    std::uint32_t stride_ = 2;
    std::size_t per_word_ = 1;
    std::uint32_t most_groups_ = 0;
    unsigned group_size_ = 1;  // of the round
    void* runs_ = nullptr;  // group_run<Round>[active_]
    void* first_pass_ = nullptr;  // the round's pass 0, planned
    void* job_ = nullptr;  // of each()
    void (*work_)(wave_team&, unsigned) = nullptr;
    wave_order order_ = wave_order::down;

    alignas(64) std::atomic<std::uint32_t> generation_{0};
    std::atomic<bool> quit_{false};
    alignas(64) std::atomic<std::uint32_t> stop_{none};  // the pass the round ends before
    alignas(64) std::atomic<std::uint32_t> finished_{0};  // the other threads done with the round
    alignas(64) std::atomic<std::uint64_t> hand_overs_made_{0};
};

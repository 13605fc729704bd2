#include "console/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

unsigned cpus_available() {
    // A set smaller than the kernel's is refused with EINVAL, and machines
    // with more CPUs than cpu_set_t holds exist: grow it until it fits.
    for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 1;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int failure = errno;
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count > 0 ? unsigned(count) : 1u;
        if (failure != EINVAL) return 1;
    }
    return 1;
}

std::unique_ptr<wave_team> run_team(std::uint32_t setting, std::uint32_t decimals_count) {
    const unsigned threads = setting != 0 ? setting : decimals_count < threads_from ? 1u : cpus_available();
    if (threads < 2) return nullptr;
    // A thread starts with its creator's mask. Faults stay with the thread
    // that makes them, and so does SIGPIPE, which a write to a closed
    // standard output raises on the writer's thread, as on one thread.
    sigset_t blocked, before;
    sigfillset(&blocked);
    for (int sig : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXFSZ}) sigdelset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    auto team = std::make_unique<wave_team>(threads, cpus_available());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return team;
}

namespace {
struct beside_state {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool woken = false;
};
}  // namespace

void start_unwatched(std::function<void()> work) {
    sigset_t blocked, before;
    sigfillset(&blocked);
    for (int sig : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXFSZ}) sigdelset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    try {
        std::thread(std::move(work)).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool run_beside(std::function<void(const std::function<void()>& wake)> work, const std::function<bool()>& poll,
                unsigned poll_ms) {
    auto state = std::make_shared<beside_state>();
    start_unwatched([state, work = std::move(work)] {
        work([&state] {
            std::lock_guard<std::mutex> hold(state->lock);
            state->woken = true;
            state->changed.notify_all();
        });
        std::lock_guard<std::mutex> hold(state->lock);
        state->done = true;
        state->changed.notify_all();
    });
    for (;;) {
        bool done;
        {
            std::unique_lock<std::mutex> hold(state->lock);
            state->changed.wait_for(hold, std::chrono::milliseconds(poll_ms),
                                    [&] { return state->done || state->woken; });
            done = state->done;
            state->woken = false;
        }
        // the work's end is looked at by the phase after it
        if (done) return true;
        if (!poll()) return false;
    }
}

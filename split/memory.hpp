// The split engine's memory. GMP aborts the process when an allocation
// fails; through these functions a failed allocation never returns to it:
// the thread that met it waits for good and the engine counts as failed,
// so that the run goes on with the passes, which need no more memory than
// they hold already.
#pragma once
#include <gmp.h>
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <thread>

namespace split {

inline std::atomic<bool>& memory_failed() {
    static std::atomic<bool> failed{false};
    return failed;
}

// Called where an allocation of the engine's failed: never returns.
[[noreturn]] inline void out_of_memory() {
    memory_failed().store(true);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace memory_detail {
inline void* allocate(std::size_t n) {
    void* p = std::malloc(n);
    if (!p) out_of_memory();
    return p;
}
inline void* reallocate(void* p, std::size_t, std::size_t n) {
    void* q = std::realloc(p, n);
    if (!q) out_of_memory();
    return q;
}
inline void release(void* p, std::size_t) { std::free(p); }
}  // namespace memory_detail

// Before the first number of the engine. Four arenas at most: one for each
// thread keeps what each thread freed apart from the others' needs, which
// on many threads grew the peak by a third at no gain in time. Up to 8 MB
// freed is kept rather than given back, and blocks under 32 MB come from
// the heap: at a million decimals a tenth of the time went to the kernel
// mapping pages that had just been returned to it.
inline void engine_memory_begin() {
    mp_set_memory_functions(memory_detail::allocate, memory_detail::reallocate, memory_detail::release);
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

// Whether `bytes` can be had at all now (the address space and, where the
// system counts them, the pages): the engine's peak, asked for before it
// starts, so that a run that cannot have it takes the passes from the first.
inline bool memory_available(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
}

// The peak the engine may reach for a number of `fraction_bits` bits, with
// room to spare: under 16 bytes a decimal.
inline std::size_t engine_peak(std::size_t fraction_bits) { return fraction_bits * 4 + (std::size_t(64) << 20); }

}  // namespace split

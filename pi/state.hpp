// The run state of pi, in one place: the driver, the arctangent engine, the
// decimals writer and the save all work on it directly.
#pragma once
#include <cstdint>

#include "console/cmdline.hpp"
#include "kernel/config.hpp"

using cfg = cfg16;
using limb = cfg::limb;
using ticks = cfg::ticks;

// Parameters.
inline settings opts;             // decimals count, formula, -s, -r, -c
inline ticks refresh_time;        // the working copy of opts.refresh_time
inline ticks save_interval;
inline double digits_per_limb;
inline std::uint16_t limb_count;

// Phase machine and time bookkeeping.
inline std::uint32_t phase;
inline bool resumed;         // the context file was read; the first series consumes it
inline bool context_touched; // this run read the context file or tried to save it
inline ticks formula_start;
inline ticks total_time;

// The six working numbers, in the order of their allocation.
inline limb* atn_work;
inline limb* pi_sum;
inline limb* atn239_cache;
inline limb* atn57_cache;
inline limb* series_power;
inline limb* series_term;

// The running series.
inline std::uint16_t lead;  // lead of series_power; the decimals writer borrows it
inline std::uint32_t series_n;
inline std::int32_t series_sign;  // 1: the next term is subtracted
inline ticks series_elapsed;      // ticks of this series in earlier runs
inline ticks elapsed_at_save;

// Writes pi.$$$ from the state above (defined by the driver).
void save_context();

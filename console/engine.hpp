// Which engine computes: the passes, or the split engine above the count
// from which it is the faster. A test may force either through a module it
// preloads; the programs alone never do.
#pragma once

enum class engine_choice { automatic, passes, split };

// What a preloaded module asks for, else automatic.
engine_choice forced_engine();

// Tells such a module which engine a step runs on ('p' or 's'), so that a
// test can see that its choice was taken.
void engine_ran(bool split);

// Tells such a module that the split engine has a new boundary a save can
// store: a test may hold the run there.
void engine_boundary();

// Whether the split engine makes boundaries at all; a module may turn them
// off, to measure what they cost.
bool engine_boundaries();

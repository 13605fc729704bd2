// Which engine computes: the passes, or the split engine above the count
// from which it is the faster. A test may force either through a module it
// preloads; the programs alone never do.
#pragma once

enum class engine_choice { automatic, passes, split };

// What a preloaded module asks for, else automatic.
engine_choice forced_engine();

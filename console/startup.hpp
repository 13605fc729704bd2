// What a run makes sure of before it touches a file: descriptors that no
// file can take by mistake, file-size limits that fail writes instead of
// killing, and the directory to itself.
#pragma once
#include <span>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that a
// file opened later cannot become the standard output or error, and ignores
// SIGXFSZ. First thing in a run. Whether standard output was closed.
bool standard_streams_begin();

// The files of one program family in its directory.
struct run_directory {
    const char* lock;  // the lock file, created if missing and left in place
    const char* busy;  // the refusal while another run holds it
    std::span<const char* const> targets;  // every file the family replaces
    const char* probe;  // a decimals file's name: a new file beside it must be possible
};

// Right after the command line: refuses -c with standard output closed;
// takes the directory's lock (a directory where the lock file cannot be
// made is used without it) and clears what killed runs left there; then,
// unless -c, refuses a directory that takes no new file, which would fail
// only once the decimals are computed. The lock is the process's until it
// ends. False after the refusal's line.
bool claim_directory(const run_directory& dir, bool console_output, bool output_was_closed);

// Once the run knows which decimals files it will write, and unless -c:
// refuses a directory at one of those names. False after the refusal's line.
bool decimals_names_free(std::span<const char* const> files, bool console_output);

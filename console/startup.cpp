#include "console/startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/output.hpp"
#include "console/safe_file.hpp"

bool standard_streams_begin() {
    bool output_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) output_closed = true;
        // The lowest free descriptor: this one, as those below are open.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    signal(SIGXFSZ, SIG_IGN);
    return output_closed;
}

namespace {
// The lock file's descriptor; open for as long as the process lives, so the
// kernel releases the lock however the run ends.
int lock_fd = -1;

int open_lock_file(const char* name) {
    // No link followed; a FIFO at the name opens without a wait.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(name, flags | O_CREAT, 0666);
    // A sticky directory may refuse O_CREAT on another user's file
    // (protected_regular) that it would let us open as it is.
    if (fd < 0 && errno == EACCES) fd = open(name, flags);
    return fd;
}
}  // namespace

namespace {
// The lock taken, or none possible: false only when another run has it.
bool take_lock(const run_directory& dir) {
    if (lock_fd >= 0) return true;
    const int fd = open_lock_file(dir.lock);
    // Unwritable: nothing but -c decimals can be written here anyway.
    if (fd < 0) return true;
    int got;
    do {
        got = flock(fd, LOCK_EX | LOCK_NB);
    } while (got != 0 && errno == EINTR);
    if (got != 0) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        if (!busy) return true;  // a file system without locks
        line_write(dir.busy);
        return false;
    }
    lock_fd = fd;
    clear_stale_temporaries(dir.targets);
    return true;
}

// A temporary file made and removed, as the writer will make its own.
bool takes_new_file(const char* probe) {
    safe_file f(probe);
    if (f.open()) return true;
    char text[256];
    std::snprintf(text, sizeof text, "Cannot write the decimals files in this directory: %s.", std::strerror(f.error()));
    line_write(text);
    return false;
}
}  // namespace

bool claim_directory(const run_directory& dir, bool console_output, bool output_was_closed) {
    if (console_output && output_was_closed) {
        line_write("Standard output is closed; there is nowhere to write the decimals.");
        return false;
    }
    if (!take_lock(dir)) return false;
    return console_output || takes_new_file(dir.probe);
}

bool decimals_names_free(std::span<const char* const> files, bool console_output) {
    if (console_output) return true;
    for (const char* name : files) {
        if (!is_directory(name)) continue;
        char text[256];
        std::snprintf(text, sizeof text, "%s is a directory; the decimals cannot be written there.", name);
        line_write(text);
        return false;
    }
    return true;
}

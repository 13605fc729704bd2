#include "console/startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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

bool claim_directory(const run_directory& dir, bool console_output, bool output_was_closed) {
    if (console_output && output_was_closed) {
        line_write("Standard output is closed; there is nowhere to write the decimals.");
        return false;
    }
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

#include "console/keys.hpp"

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console/safe_file.hpp"

namespace {

termios saved_mode;
termios key_mode;
volatile sig_atomic_t active = 0;
// Key mode is on the terminal now. A process in the background never set it,
// and must not touch the terminal at its end: that would stop it (SIGTTOU).
volatile sig_atomic_t applied = 0;
// read by the threads that plan the passes, so an atomic rather than volatile
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool hooks_installed = false;

unsigned char pending[64];
int pending_len = 0;

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// At the end of the run, keys typed but not read would reach the shell;
// a stop keeps them for the run.
void restore_mode(bool drop_unread) {
    if (active && applied) {
        if (drop_unread) tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        applied = 0;
    }
}

// The mode to go back to is the one found each time the terminal is taken:
// a run started in the background first saw the shell's line-editing mode.
// TCSANOW, not TCSAFLUSH: keys typed while stopped stay for the run.
void apply_key_mode() {
    if (!active || applied || !in_foreground()) return;
    termios found;
    if (tcgetattr(STDIN_FILENO, &found) != 0) return;
    saved_mode = found;
    key_mode = found;
    key_mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
    key_mode.c_cc[VMIN] = 0;
    key_mode.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &key_mode) == 0) applied = 1;
}

// apply_key_mode() outside the handlers: they take and give back the
// terminal too, and wait meanwhile.
void take_terminal() {
    sigset_t handled, before;
    sigemptyset(&handled);
    for (int sig : {SIGCONT, SIGTSTP, SIGQUIT, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, sig);
    sigprocmask(SIG_BLOCK, &handled, &before);
    apply_key_mode();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void die_by(int sig) {
    restore_mode(true);
    remove_live_temporaries();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered with the default action when the handler returns
}

// Ways out that save nothing: restore the terminal, remove the files not yet
// committed, then die by the signal.
void on_fatal_signal(int sig) { die_by(sig); }

// The run saves at its next pass boundary; a second Ctrl-C does not wait.
void on_stop_request(int sig) {
    if (sig == SIGINT && stop_signal.load(std::memory_order_relaxed) != 0) die_by(sig);
    if (stop_signal.load(std::memory_order_relaxed) == 0) stop_signal.store(sig, std::memory_order_relaxed);
}

// Ctrl-Z: hand the terminal back in its own mode, stop, and retake it when
// continued in the foreground.
void on_stop_signal(int) {
    restore_mode(false);
    kill(getpid(), SIGSTOP);
    apply_key_mode();
}

void on_continue(int) { apply_key_mode(); }

void install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// In a pipeline the other programs (a pager) may read the same terminal and
// set its mode; two programs saving and restoring modes leave it broken.
bool output_is_a_pipe() {
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool readable_now(int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

// Reads what the terminal has without waiting: only in key mode (VMIN = VTIME
// = 0) and after poll said so, as another program may have set the mode.
void fill() {
    if (pending_len >= int(sizeof pending) || !applied || !readable_now(0)) return;
    ssize_t got = read(STDIN_FILENO, pending + pending_len, sizeof pending - pending_len);
    if (got > 0) pending_len += int(got);
}

// Waits briefly for the rest of an escape sequence.
bool more_within(int ms) {
    if (pending_len >= int(sizeof pending)) return true;
    if (!applied || !readable_now(ms)) return false;
    int before = pending_len;
    fill();
    return pending_len > before;
}

void drop(int n) {
    if (n > pending_len) n = pending_len;
    std::memmove(pending, pending + n, pending_len - n);
    pending_len -= n;
}

// Bytes of the escape sequence at the start of pending (ESC [ ... final, or
// ESC O x), waiting a little for bytes still in flight.
int sequence_length() {
    int i = 2;
    if (pending[1] == 'O') {
        if (pending_len < 3) more_within(25);
        return pending_len < 3 ? pending_len : 3;
    }
    // The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
    if (pending_len < 3) more_within(25);
    if (pending_len >= 3 && pending[2] == '[') {
        if (pending_len < 4) more_within(25);
        return pending_len < 4 ? pending_len : 4;
    }
    for (;;) {
        while (i < pending_len) {
            unsigned char c = pending[i++];
            if (c >= 0x40 && c <= 0x7E) return i;
            if (c < 0x20 || c > 0x3F) return i - 1;  // not part of a CSI sequence
        }
        if (!more_within(25)) return pending_len;
    }
}

}  // namespace

void keys_begin() {
    if (!hooks_installed) {
        hooks_installed = true;
        std::atexit(keys_end);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) install(sig, on_stop_request);
    }
    if (active || !isatty(STDIN_FILENO) || output_is_a_pipe()) return;
    for (int sig : {SIGQUIT, SIGPIPE}) install(sig, on_fatal_signal);
    install(SIGTSTP, on_stop_signal);
    install(SIGCONT, on_continue);
    active = 1;
    take_terminal();
}

void keys_end() {
    restore_mode(true);
    active = 0;
}

bool key_waiting() {
    if (!active || !in_foreground()) return false;
    // started in the background and brought forward without a stop
    if (!applied) take_terminal();
    if (pending_len == 0) fill();
    return pending_len > 0;
}

int read_key() {
    if (pending_len == 0) fill();
    if (pending_len == 0) return 0;
    const unsigned char c = pending[0];
    if (c != key_escape) {
        drop(1);
        return c;
    }
    if (pending_len == 1) more_within(25);
    if (pending_len >= 2 && (pending[1] == '[' || pending[1] == 'O')) {
        drop(sequence_length());
        return 0;
    }
    drop(1);
    return key_escape;
}

int stop_requested() { return stop_signal.load(std::memory_order_relaxed); }

"""Runs a program on a real pseudo-terminal.

The child gets the slave side as its controlling terminal and as its standard
input, output and error; the test talks to it through the master side. The
test keeps its own copy of the slave open, so that the terminal (and its mode)
outlives the child and can be inspected after the child has exited.

At a terminal the programs end every rewritten line with ESC [ K (erase to
the end of the line). `out` holds the output without those, so that the texts
compare with what a pipe gets; `raw` holds every byte.

Keys reach the program in three ways: typed before it starts (`typed`), where
they wait in the terminal's input queue exactly as keys typed ahead by a user
do; typed as soon as a text has appeared in its output (`steps`); or sent at
any time (`send`, `type_ahead`).
"""
import fcntl
import os
import resource
import select
import signal
import struct
import termios
import time

# Only a guard against a hang, in seconds.
GUARD = 60.0

ERASE_LINE = b"\x1b[K"


def user_mode(mode):
    """A mode of the user's own, unlike a fresh terminal's, so that putting
    the terminal back cannot pass by resetting it to defaults."""
    mode = list(mode)
    mode[6] = list(mode[6])
    mode[3] &= ~termios.ECHOCTL
    mode[6][termios.VMIN] = 3
    mode[6][termios.VTIME] = 4
    return mode


def comparable(mode):
    # tcgetattr gives VMIN and VTIME as bytes in canonical mode, as ints otherwise.
    return mode[:6] + [[c if isinstance(c, int) else c[0] for c in mode[6]]]


class PtyRun:
    """argv on a terminal of its own, as the leader of its session.

    typed: keys queued before the program starts.
    steps: (text, keys) pairs; keys are typed as soon as text has appeared in
      the output after the previous step's text. `done` counts the steps made.
    preexec: called in the child just before the program starts.
    own_mode: the terminal starts in user_mode() instead of the default one.
    background: the program runs in a process group of its own behind the
      session leader, which keeps the foreground, like "prog &" from a shell;
      the leader exits with the program's status, or 3 (after a line
      "STOPPED <signal>") when the program stops, or 4 when a signal ends it.
    """

    def __init__(self, argv, cwd=None, typed=b"", steps=(), preexec=None, own_mode=False, background=False):
        self.argv = list(argv)
        self.out = bytearray()
        self.raw = bytearray()
        self.status = None
        self.steps, self.done, self._step_from = list(steps), 0, 0
        self.master, self.slave = os.openpty()
        if own_mode:
            termios.tcsetattr(self.slave, termios.TCSANOW, user_mode(termios.tcgetattr(self.slave)))
        self.initial_mode = self.mode()
        release_r, release_w = os.pipe()
        pid = os.fork()
        if pid == 0:  # child: never returns into the test
            try:
                os.close(release_w)
                os.close(self.master)
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.close(self.slave)
                if cwd:
                    os.chdir(cwd)
                # Python ignores these two; the program gets the usual defaults.
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                if preexec:
                    preexec()
                os.read(release_r, 1)  # until the typed-ahead keys are queued
                os.close(release_r)
                if background:
                    self._run_in_background()
                os.execv(self.argv[0], self.argv)
            finally:
                os._exit(127)
        self.pid = pid
        os.close(release_r)
        try:
            if typed:
                self.send(typed)
        finally:
            os.close(release_w)

    def _run_in_background(self):
        child = os.fork()
        if child == 0:
            os.setpgid(0, 0)
            os.execv(self.argv[0], self.argv)
        try:
            os.setpgid(child, child)
        except OSError:
            pass
        _, status = os.waitpid(child, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            os.write(1, b"\r\nSTOPPED %d\r\n" % os.WSTOPSIG(status))
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            os._exit(3)
        if os.WIFSIGNALED(status):
            os._exit(4)
        os._exit(os.WEXITSTATUS(status))

    # -- talking to the program ------------------------------------------------

    def send(self, data):
        while data:
            n = os.write(self.master, data)
            data = data[n:]

    def pending_input(self):
        """Bytes waiting in the terminal's input queue."""
        raw = fcntl.ioctl(self.slave, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", raw)[0]

    def queue(self, keys):
        """Types keys and waits until they all wait in the terminal's input
        queue (for a run held still, which then finds them at its next look).
        What was waiting before may be read meanwhile, by a shell say: only
        as many bytes as were typed are counted."""
        self.send(keys)
        deadline = time.monotonic() + GUARD
        while self.pending_input() < len(keys):
            if time.monotonic() > deadline:
                raise AssertionError("keys never reached the terminal")
            time.sleep(0.002)

    def type_ahead(self, keys, release=signal.SIGUSR1):
        """Types keys while the program holds, and lets it go with `release`
        once all of them wait in the terminal's input queue."""
        self.queue(keys)
        os.kill(self.pid, release)

    def pump(self, timeout):
        """Reads what the program has written, and types the keys of the
        steps whose text has come; False when nothing came."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        before = len(self.out)
        self.raw += data
        self.out += data
        # a sequence split between two reads goes once its last byte has come
        start = max(0, before - len(ERASE_LINE) + 1)
        if ERASE_LINE in self.out[start:]:
            self.out[start:] = self.out[start:].replace(ERASE_LINE, b"")
        while self.done < len(self.steps):
            text, keys = self.steps[self.done]
            at = self.out.find(text, max(self._step_from, before - len(text) + 1))
            if at < 0:
                break
            self.send(keys)
            self._step_from = at + len(text)
            self.done += 1
        return bool(data)

    def exited(self):
        """Reaps the program if it has ended; whether it has."""
        if self.status is None:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(st)
        return self.status is not None

    def read_until(self, text, timeout=GUARD, start=0):
        """Reads until `text` (bytes) has appeared at or after offset `start`;
        returns the offset just past it. Fails when the program exits or the
        time runs out first."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.out.find(text, start)
            if at >= 0:
                return at + len(text)
            if self.exited():
                while self.pump(0):
                    pass
                at = self.out.find(text, start)
                if at >= 0:
                    return at + len(text)
                raise AssertionError(
                    f"{self.argv} exited ({self.status}) without writing {text!r}; "
                    f"output ends {bytes(self.out[-400:])!r}")
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError(f"{self.argv}: no {text!r} in time; output ends {bytes(self.out[-400:])!r}")
            self.pump(0.05)

    def wait(self, timeout=GUARD):
        """Reads everything until the program exits; returns its exit status
        (negative: the signal that ended it)."""
        deadline = time.monotonic() + timeout
        while not self.exited():
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError(f"{self.argv} did not exit in time; output ends {bytes(self.out[-400:])!r}")
            self.pump(0.05)
        while self.pump(0):
            pass
        return self.status

    def wait_stopped(self, timeout=GUARD):
        """Reads until the program stops; returns the signal that stopped it."""
        deadline = time.monotonic() + timeout
        while True:
            pid, st = os.waitpid(self.pid, os.WNOHANG | os.WUNTRACED)
            if pid and os.WIFSTOPPED(st):
                return os.WSTOPSIG(st)
            if pid:
                self.status = os.waitstatus_to_exitcode(st)
                raise AssertionError("ended instead of stopping: %r" % bytes(self.out[-300:]))
            if time.monotonic() > deadline:
                raise AssertionError("never stopped")
            self.pump(0.005)

    def wait_key_mode(self, timeout=GUARD):
        """Reads until the program has put the terminal into its key mode."""
        deadline = time.monotonic() + timeout
        while self.mode()[3] & (termios.ECHO | termios.ICANON):
            if self.exited():
                raise AssertionError("ended before it took the keys: %r" % bytes(self.out[-300:]))
            if time.monotonic() > deadline:
                raise AssertionError("no key mode")
            self.pump(0.005)

    def kill(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            self.status = -signal.SIGKILL

    def mode(self):
        """The terminal's current mode, as tcgetattr gives it, comparable
        whether it is canonical or not."""
        return comparable(termios.tcgetattr(self.slave))

    def text(self):
        """The output with the terminal's CR LF line ends turned back into LF."""
        return bytes(self.out).replace(b"\r\n", b"\n")

    def close(self):
        self.kill()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

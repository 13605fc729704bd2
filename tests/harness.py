"""Runs a console program on a real pseudo-terminal.

The child gets the slave side as its controlling terminal and as its standard
input, output and error; the test talks to it through the master side. The
test keeps its own copy of the slave open, so that the terminal (and its mode)
outlives the child and can be inspected after the child has exited.

Keys can be typed before the program starts (`typed`): they wait in the
terminal's input queue exactly as keys typed ahead by a user do.
"""
import fcntl
import os
import select
import signal
import termios
import time


class PtyRun:
    def __init__(self, argv, cwd, typed=b"", preexec=None, env=None):
        self.argv = list(argv)
        self.out = bytearray()
        self.status = None
        self.master, self.slave = os.openpty()
        self.initial_mode = termios.tcgetattr(self.master)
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
                os.chdir(cwd)
                # Python ignores these two; the program gets the usual defaults.
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                if preexec:
                    preexec()
                os.read(release_r, 1)  # until the typed-ahead keys are queued
                os.close(release_r)
                os.execve(self.argv[0], self.argv, env if env is not None else os.environ)
            finally:
                os._exit(127)
        self.pid = pid
        os.close(release_r)
        try:
            if typed:
                self.send(typed)
        finally:
            os.close(release_w)

    # -- talking to the program ------------------------------------------------

    def send(self, data):
        while data:
            n = os.write(self.master, data)
            data = data[n:]

    def _pump(self, timeout):
        """Reads what the program has written; False when nothing came."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.out += data
        return bool(data)

    def _reap(self):
        if self.status is None:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(st)
        return self.status is not None

    def read_until(self, text, timeout=20.0):
        """Reads until `text` (bytes) has appeared; returns the offset just past
        it. Fails when the program exits or the time runs out first."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.out.find(text)
            if at >= 0:
                return at + len(text)
            if self._reap():
                while self._pump(0):
                    pass
                at = self.out.find(text)
                if at >= 0:
                    return at + len(text)
                raise AssertionError(
                    f"{self.argv} exited ({self.status}) without writing {text!r}; "
                    f"output ends {bytes(self.out[-400:])!r}")
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError(f"{self.argv}: no {text!r} in time; output ends {bytes(self.out[-400:])!r}")
            self._pump(0.05)

    def wait(self, timeout=60.0):
        """Reads everything until the program exits; returns its exit status
        (negative: the signal that ended it)."""
        deadline = time.monotonic() + timeout
        while not self._reap():
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError(f"{self.argv} did not exit in time; output ends {bytes(self.out[-400:])!r}")
            self._pump(0.05)
        while self._pump(0):
            pass
        return self.status

    def kill(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            self.status = -signal.SIGKILL

    def mode(self):
        """The terminal's current mode, as termios.tcgetattr gives it."""
        return termios.tcgetattr(self.master)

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

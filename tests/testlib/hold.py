"""Runs held still at a moment the test names, whatever the machine's speed.

Two ways, neither of which waits for a run to last:

- At a text: a run started with `at(prog, text, ...)` in its preexec stops
  itself (SIGSTOP) right after it has written each text to standard error,
  in turn (tests/hold.cpp, preloaded). `stopped(pid)` waits for the stop;
  signals sent meanwhile wait for the run, which takes them at its next
  pass once `release(pid)` lets it go, and keys typed meanwhile at its first
  pass once `release(pid, to_keys=True)` has held it past the interval
  between its looks at the keys. A stop signal (Ctrl-Z) sent while it is
  held is lost: SIGCONT discards it.
- In a write: `HeldRun` reads a run's standard error up to a text and then
  no more, so that with a line a pass (-t:-1) the run soon sleeps in a write
  to the full pipe; `finish()` reads on to the end.
"""
import fcntl
import os
import select
import signal
import subprocess
import time

from .programs import EXE, GUARD, engine_preexec, pipe_content, preload  # noqa: F401 (preload, for the tests)

HOLD = os.environ.get("HOLD", "")
# HOLD_AT's separator between texts.
_SEPARATOR = b"\x1f"


def environment(prog, *texts):
    """The variables (bytes) under which prog stops right after writing each
    of texts (bytes), in turn: for a command line of a shell."""
    if not os.path.exists(HOLD):
        raise AssertionError("no hold module: set HOLD to tests/hold.cpp's library")
    for t in texts:
        assert t and _SEPARATOR not in t and len(t) <= 512, t
    return {b"LD_PRELOAD": preload(prog, HOLD).encode(), b"HOLD_AT": _SEPARATOR.join(texts)}


def at(prog, *texts, then=None):
    """A preexec: prog stops right after writing each of texts (bytes), in
    turn. `then` is another preexec to run as well."""
    variables = environment(prog, *texts)

    def apply():
        os.environb.update(variables)
        if then:
            then()
    return apply


def state(pid):
    """R, S, T, Z, ... from /proc, or None once the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def stopped(pid, timeout=GUARD, pump=None):
    """Waits until pid is stopped; fails if it ends first. pump(seconds), if
    given, is called meanwhile (to read a terminal, say)."""
    deadline = time.monotonic() + timeout
    while True:
        s = state(pid)
        # not "t": LeakSanitizer traces a process as it exits
        if s == "T":
            return
        if s in (None, "Z", "X"):
            raise AssertionError("process %d ended instead of stopping at its text" % pid)
        if time.monotonic() > deadline:
            raise AssertionError("process %d never stopped at its text" % pid)
        if pump:
            pump(0.002)
        else:
            time.sleep(0.002)


# A run looks at the keys at most this often, by the clock (signals it
# takes at every pass).
POLL_INTERVAL = 0.1


def release(pid, to_keys=False):
    """Lets a held run go on. to_keys: it was held longer than the interval
    between its looks at the keys, so it looks at its first pass on."""
    if to_keys:
        time.sleep(POLL_INTERVAL * 1.5)
    os.kill(pid, signal.SIGCONT)


def pending(pid, sig):
    """Whether sig waits to be delivered to pid."""
    bit = 1 << (sig - 1)
    try:
        with open("/proc/%d/status" % pid) as f:
            return any(int(line.split()[1], 16) & bit for line in f if line.startswith(("SigPnd:", "ShdPnd:")))
    except (FileNotFoundError, ProcessLookupError):
        return False


def sleeps_in_a_write(pid):
    """Whether the process sleeps (in the write the test holds it in)."""
    return state(pid) == "S"


# write(2) and writev(2), as /proc/PID/syscall numbers them.
_WRITE_CALLS = {"x86_64": (1, 20), "aarch64": (64, 66), "riscv64": (64, 66)}


def writing(pid):
    """(descriptor, the first bytes of the data) where pid's main thread is
    in a write (asleep, or stopped there), the bytes None for a writev; None
    elsewhere."""
    calls = _WRITE_CALLS.get(os.uname().machine)
    if calls is None:
        raise AssertionError("no number of write(2) known for %s" % os.uname().machine)
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    if len(fields) < 4 or not fields[0].isdigit() or int(fields[0]) not in calls:
        return None
    fd = int(fields[1], 16)
    if int(fields[0]) != calls[0]:
        return fd, None
    try:
        with open("/proc/%d/mem" % pid, "rb") as f:
            f.seek(int(fields[2], 16))
            return fd, f.read(min(int(fields[3], 16), 256))
    except (OSError, ValueError):
        return fd, b""


class TextReader:
    """What a run writes to the pipe or FIFO at self.fd, gathered in
    self.err as the test reads it; a run that writes a line a pass waits in
    a write once the test stops reading."""

    CHUNK = 1 << 16

    def pump(self, timeout):
        """Reads a chunk if one comes within timeout; False at the end."""
        if select.select([self.fd], [], [], timeout)[0]:
            try:
                data = os.read(self.fd, self.CHUNK)
            except BlockingIOError:  # a FIFO opened without a wait
                return True
            if not data:
                return False
            self.err += data
        return True

    def read_until(self, text):
        deadline = time.monotonic() + GUARD
        while text not in self.err:
            if time.monotonic() > deadline:
                raise AssertionError("no %r; ends %r" % (text, bytes(self.err[-300:])))
            if not self.pump(0.05):
                raise AssertionError("ended without %r: %r" % (text, bytes(self.err[-300:])))

    def fill(self, pid, ended, meanwhile=lambda: None):
        """Until the pipe is full and pid sleeps in its write; ended() tells
        a run that is gone, meanwhile() is called as the pipe fills."""
        capacity = fcntl.fcntl(self.fd, fcntl.F_GETPIPE_SZ)
        deadline = time.monotonic() + GUARD
        before = -1
        while True:
            meanwhile()
            if ended():
                raise AssertionError("ended before it could be held: %r" % bytes(self.err[-300:]))
            if time.monotonic() > deadline:
                raise AssertionError("the pipe never filled")
            time.sleep(0.02)
            now = pipe_content(self.fd)
            if now == before and now >= capacity - 4096 and sleeps_in_a_write(pid):
                return
            before = now

    def read_to_end(self):
        deadline = time.monotonic() + GUARD
        while self.pump(0.05):
            if time.monotonic() > deadline:
                raise AssertionError("did not end: %r" % bytes(self.err[-300:]))
        return bytes(self.err)


class HeldRun(TextReader):
    """A run through pipes whose standard error is read until a text has come
    and then left unread: with a line a pass the run soon waits in a write,
    in the phase of that text. `preexec` as for subprocess; finish() reads on
    to the end."""

    def __init__(self, prog, args, cwd, preexec=None):
        self.proc = subprocess.Popen([EXE[prog]] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     preexec_fn=engine_preexec(prog, preexec))
        self.pid = self.proc.pid
        self.fd = self.proc.stderr.fileno()
        self.err = bytearray()

    def hold(self):
        """Until the pipe is full and the run sleeps in its write."""
        self.fill(self.pid, lambda: self.proc.poll() is not None)

    def finish(self):
        """Reads to the end; the exit status and all of standard error."""
        err = self.read_to_end()
        return self.proc.wait(timeout=GUARD), err

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()

"""Runs a program on a real pseudo-terminal (its controlling terminal), types
bytes into it, and collects what it writes."""
import os
import pty
import select
import signal
import time


def run(argv, cwd, typed=b"", steps=(), timeout=60.0, preexec=None):
    """Starts argv in cwd with a pty as stdin, stdout and stderr.

    typed: bytes typed at once, before the program reads anything.
    steps: (text, keys) pairs; keys are typed as soon as text has appeared in
    the output after the previous step's text.
    preexec: called in the child just before the program starts.
    Returns (exit status, output bytes, number of steps done)."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            if preexec:
                preexec()
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    out = bytearray()
    done = 0
    pos = 0
    steps = list(steps)
    deadline = time.monotonic() + timeout
    try:
        if typed:
            os.write(fd, typed)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                raise TimeoutError("%s still running after %ss" % (argv, timeout))
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:  # EIO: the terminal has no writer left
                break
            if not data:
                break
            scan = max(pos, len(out) - 64)
            out += data
            while done < len(steps):
                at = out.find(steps[done][0], scan)
                if at < 0:
                    break
                os.write(fd, steps[done][1])
                pos = scan = at + len(steps[done][0])
                done += 1
    finally:
        os.close(fd)
        _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), bytes(out), done

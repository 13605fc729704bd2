"""An interactive bash on a pseudo-terminal of its own, for job control.

bash is the session leader and gives the terminal to its jobs as a user's
shell does: "prog &", "fg", "bg" and Ctrl-Z (b"\\x1a") work for real. It runs
without readline, so that the terminal stays in the mode the test gave it,
and its prompt carries the status of the last command.
"""
import os
import re
import shlex
import shutil
import signal
import time

from .terminal import GUARD, PtyRun

BASH = shutil.which("bash") or "/bin/bash"
_PROMPT = re.compile(rb"<sh:(\d+)> ")


def _environment():
    # the prompt is read from the environment by an interactive bash
    os.environ["PS1"] = "<sh:$?> "
    os.environ["PS2"] = ""
    os.environ["HISTFILE"] = "/dev/null"
    os.environ.pop("PROMPT_COMMAND", None)


class Shell:
    """bash -i on a terminal set to a mode of the user's own (PtyRun's
    own_mode). `term` is the PtyRun; `user_mode` the mode at the first prompt."""

    def __init__(self, cwd):
        self.term = PtyRun([BASH, "--norc", "--noprofile", "--noediting", "-i"], cwd,
                           preexec=_environment, own_mode=True)
        self._seen = 0
        self.prompt()
        self.user_mode = self.term.mode()

    def send(self, keys):
        self.term.send(keys)

    def line(self, text):
        """Types a command line; returns the output offset before it."""
        at = len(self.term.out)
        self.term.send(text.encode() + b"\n")
        return at

    @staticmethod
    def command(argv):
        """argv as a command line."""
        return " ".join(shlex.quote(a) for a in argv)

    def prompt(self, timeout=GUARD):
        """Reads until the next prompt after the last one seen; returns the
        status it shows (that of the command before it)."""
        deadline = time.monotonic() + timeout
        while True:
            m = _PROMPT.search(self.term.out, self._seen)
            if m:
                self._seen = m.end()
                return int(m.group(1))
            if self.term.exited():
                raise AssertionError("the shell ended: %r" % bytes(self.term.out[-400:]))
            if time.monotonic() > deadline:
                raise AssertionError("no prompt in time; output ends %r" % bytes(self.term.out[-600:]))
            self.term.pump(0.02)

    def run(self, text, timeout=GUARD):
        """A command line run to its end; its status."""
        self.line(text)
        return self.prompt(timeout)

    def read_until(self, text, timeout=GUARD, start=None):
        """Reads until `text` appears after the last prompt seen (or `start`);
        returns the offset just past it."""
        return self.term.read_until(text, timeout, self._seen if start is None else start)

    def since_prompt(self):
        return bytes(self.term.out[self._seen:])

    def job_pids(self):
        """The pids of the shell's children (its jobs' processes)."""
        with open("/proc/%d/task/%d/children" % (self.term.pid, self.term.pid)) as f:
            return [int(p) for p in f.read().split()]

    def close(self):
        for pid in self.job_pids() if not self.term.exited() else []:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.term.close()

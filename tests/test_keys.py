"""Keys, terminal mode and signals through a real pseudo-terminal.

The probe (KEY_PROBE) is a compute loop reduced to its refresh test; see
key_probe.cpp for its arguments and the lines it prints.
"""
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

PROBE = os.environ["KEY_PROBE"]
# Only a guard against a hang; no test depends on how fast anything is.
GUARD = 20.0

ESC = b"\x1b"
SEQUENCES = {
    "arrow up": b"\x1b[A",
    "arrow left": b"\x1b[D",
    "ctrl arrow right": b"\x1b[1;5C",
    "F1 (SS3)": b"\x1bOP",
    "F5": b"\x1b[15~",
    "F12": b"\x1b[24~",
    "F1 (linux console)": b"\x1b[[A",
}


def mode_of(fd):
    return termios.tcgetattr(fd)


def pending_input(fd):
    raw = fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0))
    return struct.unpack("i", raw)[0]


class Probe:
    """The probe on its own terminal, as its session leader."""

    def __init__(self, args, background=False):
        self.master, self.slave = os.openpty()
        # A terminal mode of the user's own, not the default one, so that
        # "put back as it was" cannot pass by resetting to defaults.
        mode = mode_of(self.slave)
        mode[3] &= ~termios.ECHOCTL
        mode[6][termios.VMIN] = 3
        mode[6][termios.VTIME] = 4
        termios.tcsetattr(self.slave, termios.TCSANOW, mode)
        self.before = mode_of(self.slave)
        self.out = b""
        self.status = None
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(self.master)
                os.login_tty(self.slave)
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                if background:
                    self._run_in_background(args)
                os.execv(PROBE, [PROBE] + args)
            finally:
                os._exit(127)

    @staticmethod
    def _run_in_background(args):
        # The session leader keeps the foreground; the probe runs in a
        # process group of its own behind it, like "probe &" from a shell.
        child = os.fork()
        if child == 0:
            os.setpgid(0, 0)
            os.execv(PROBE, [PROBE] + args)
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

    def _drain(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return False
            self.out += data
            return bool(data)
        return False

    def _reap(self, flags=0):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG | flags)
            if pid:
                if flags & os.WUNTRACED and os.WIFSTOPPED(status):
                    return status
                self.status = status
        return self.status

    def read_until(self, token, start=0):
        deadline = time.monotonic() + GUARD
        while token not in self.out[start:]:
            if time.monotonic() > deadline:
                raise AssertionError("no %r in %r" % (token, self.out[-400:]))
            if not self._drain(0.05) and self._reap() is not None:
                while self._drain(0):
                    pass
                if token not in self.out[start:]:
                    raise AssertionError("ended without %r: %r" % (token, self.out[-400:]))

    def type_keys(self, keys):
        os.write(self.master, keys)

    def type_ahead(self, keys):
        """Types keys while the probe holds, and lets it go once all of them
        wait in the terminal's input queue."""
        self.type_keys(keys)
        deadline = time.monotonic() + GUARD
        while pending_input(self.slave) < len(keys):
            if time.monotonic() > deadline:
                raise AssertionError("keys never reached the terminal")
            time.sleep(0.005)
        os.kill(self.pid, signal.SIGUSR1)

    def wait(self):
        deadline = time.monotonic() + GUARD
        while self._reap() is None:
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise AssertionError("probe hangs: %r" % self.out[-400:])
            self._drain(0.02)
        while self._drain(0):
            pass
        return self.status

    def wait_stopped(self):
        deadline = time.monotonic() + GUARD
        while True:
            status = self._reap(os.WUNTRACED)
            if status is not None:
                return status
            if time.monotonic() > deadline:
                raise AssertionError("probe never stopped")
            self._drain(0.02)

    def lines(self):
        return [l.strip("\r") for l in self.out.decode("latin-1").split("\n") if l.strip("\r")]

    def markers(self):
        # keys echoed by a terminal in its normal mode may share a line
        return [m.decode() for m in re.findall(rb"point (?:key|none)", self.out)]

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
        os.close(self.master)
        os.close(self.slave)


class terminal_case(unittest.TestCase):
    def setUp(self):
        self.old_dir = os.getcwd()
        self.dir = tempfile.mkdtemp(prefix="test_keys_")
        os.chdir(self.dir)
        self.probes = []

    def tearDown(self):
        for p in self.probes:
            p.close()
        os.chdir(self.old_dir)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args, background=False):
        p = Probe(list(args), background)
        self.probes.append(p)
        return p

    def assert_exit(self, p, code):
        status = p.wait()
        self.assertTrue(os.WIFEXITED(status), "status %r, output %r" % (status, p.out[-400:]))
        self.assertEqual(os.WEXITSTATUS(status), code, p.out[-400:])

    def assert_mode_restored(self, p):
        self.assertEqual(mode_of(p.slave), p.before)

    def assert_key_mode(self, p):
        lflag = mode_of(p.slave)[3]
        self.assertEqual(lflag & termios.ECHO, 0, "echo still on")
        self.assertEqual(lflag & termios.ICANON, 0, "still in canonical mode")
        self.assertNotEqual(lflag & termios.ISIG, 0, "Ctrl-C must still end the run")


class escape_key(terminal_case):
    def test_lone_escape_is_seen_at_a_refresh_point(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("20", "0", "0", ticks)
                p.read_until(b"point")
                p.type_keys(ESC)
                p.read_until(b"ESC")
                self.assert_exit(p, 255)
                self.assertIn("point none", p.lines())
                self.assertEqual(p.lines()[-1], "ESC")
                self.assert_mode_restored(p)

    def test_negative_refresh_time_still_reaches_escape(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("-1000", "0", "0", ticks, "hold")
                p.read_until(b"ready")
                p.type_ahead(ESC)
                p.read_until(b"ESC")
                self.assert_exit(p, 255)
                self.assertEqual(p.markers(), [])
                self.assert_mode_restored(p)

    def test_escape_sequences_are_one_dropped_key_each(self):
        for name, seq in SEQUENCES.items():
            with self.subTest(key=name):
                # two of them, then a lone ESC: the ESC comes at the third point
                p = self.start("-1", "0", "0", "u", "hold")
                p.read_until(b"ready")
                p.type_ahead(seq + seq + ESC)
                p.read_until(b"ESC")
                self.assert_exit(p, 255)
                self.assertEqual(p.markers(), ["point key"] * 2)
                self.assert_mode_restored(p)

    def test_escape_sequences_do_not_stop_the_run(self):
        for name, seq in SEQUENCES.items():
            with self.subTest(key=name):
                p = self.start("-1", "10", "0", "s", "hold")
                p.read_until(b"ready")
                p.type_ahead(seq * 3)
                p.read_until(b"done")
                self.assert_exit(p, 0)
                self.assertEqual(p.markers(), ["point key"] * 3 + ["point none"] * 7)
                self.assertNotIn("ESC", p.lines())
                self.assert_mode_restored(p)

    def test_other_keys_are_dropped_one_per_refresh_point_without_echo(self):
        p = self.start("-1", "0", "0", "u", "hold")
        p.read_until(b"ready")
        self.assert_key_mode(p)
        keys = b"q\r\x7fzq"
        p.type_ahead(keys + ESC)
        p.read_until(b"ESC")
        self.assert_exit(p, 255)
        self.assertEqual(p.markers(), ["point key"] * len(keys))
        self.assertNotIn(b"q", p.out)
        self.assertNotIn(b"z", p.out)
        self.assert_mode_restored(p)

    def test_keys_typed_while_running_are_not_echoed(self):
        p = self.start("10", "0", "0", "u")
        p.read_until(b"point")
        self.assert_key_mode(p)
        p.type_keys(b"qzq")
        p.type_keys(ESC)
        p.read_until(b"ESC")
        self.assert_exit(p, 255)
        self.assertNotIn(b"q", p.out)
        self.assertNotIn(b"z", p.out)

    def test_no_key_is_taken_between_refresh_points(self):
        # An hour of refresh time: the loop ends after its passes without a
        # refresh point, so the ESC waiting all along is never taken.
        p = self.start("3600000", "0", "200", "u", "hold")
        p.read_until(b"ready")
        p.type_ahead(ESC)
        p.read_until(b"done")
        self.assert_exit(p, 0)
        self.assertEqual(p.markers(), [])
        self.assertNotIn("ESC", p.lines())
        self.assert_mode_restored(p)


class terminal_mode(terminal_case):
    def test_restored_after_a_normal_end(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("5", "3", "0", ticks)
                p.read_until(b"ready")
                p.read_until(b"done")
                self.assert_exit(p, 0)
                self.assertEqual(len(p.markers()), 3)
                self.assert_mode_restored(p)

    def test_key_mode_while_running(self):
        p = self.start("10", "0", "0", "u")
        p.read_until(b"point")
        self.assert_key_mode(p)
        self.assertNotEqual(mode_of(p.slave), p.before)
        p.type_keys(ESC)
        self.assert_exit(p, 255)
        self.assert_mode_restored(p)

    def test_restored_after_terminating_signals(self):
        cases = [
            ("kill", signal.SIGINT),
            ("kill", signal.SIGTERM),
            ("kill", signal.SIGHUP),
            ("kill", signal.SIGQUIT),
            (b"\x03", signal.SIGINT),  # Ctrl-C typed
            (b"\x1c", signal.SIGQUIT),  # Ctrl-\ typed
        ]
        for how, sig in cases:
            for ticks in ("u", "s"):
                with self.subTest(how=how, sig=sig.name, ticks=ticks):
                    p = self.start("10", "0", "0", ticks)
                    p.read_until(b"point")
                    self.assert_key_mode(p)
                    if how == "kill":
                        os.kill(p.pid, sig)
                    else:
                        p.type_keys(how)
                    status = p.wait()
                    self.assertTrue(os.WIFSIGNALED(status), "status %r" % status)
                    self.assertEqual(os.WTERMSIG(status), sig)
                    self.assertNotIn("ESC", p.lines())
                    self.assert_mode_restored(p)

    def test_ctrl_z_hands_the_terminal_back_and_retakes_it(self):
        p = self.start("10", "0", "0", "u")
        p.read_until(b"point")
        self.assert_key_mode(p)
        p.type_keys(b"\x1a")
        status = p.wait_stopped()
        self.assertTrue(os.WIFSTOPPED(status))
        self.assert_mode_restored(p)
        # continued in the foreground: key mode again, and ESC still works
        os.kill(p.pid, signal.SIGCONT)
        deadline = time.monotonic() + GUARD
        while mode_of(p.slave)[3] & termios.ECHO:
            self.assertLess(time.monotonic(), deadline, "key mode not retaken")
            time.sleep(0.005)
        self.assert_key_mode(p)
        p.read_until(b"point", start=len(p.out))
        p.type_keys(b"q")
        p.type_keys(ESC)
        p.read_until(b"ESC")
        self.assert_exit(p, 255)
        self.assertNotIn(b"q", p.out)
        self.assert_mode_restored(p)

    def test_background_run_leaves_the_terminal_alone(self):
        # "probe &": no key mode, no key taken, and the end is not stopped
        # by a change of a terminal the process does not own.
        p = self.start("-1", "30", "0", "u", background=True)
        p.read_until(b"ready")
        p.type_keys(ESC)
        p.read_until(b"done")
        status = p.wait()
        self.assertTrue(os.WIFEXITED(status), "status %r" % status)
        self.assertEqual(os.WEXITSTATUS(status), 0, p.out[-400:])
        self.assertEqual(p.markers(), ["point none"] * 30)
        self.assertNotIn("ESC", p.lines())
        self.assert_mode_restored(p)


class no_terminal(unittest.TestCase):
    def setUp(self):
        self.old_dir = os.getcwd()
        self.dir = tempfile.mkdtemp(prefix="test_keys_")
        os.chdir(self.dir)

    def tearDown(self):
        os.chdir(self.old_dir)
        shutil.rmtree(self.dir, ignore_errors=True)

    def check_lines(self, out, points):
        text = out.decode().splitlines()
        self.assertEqual(text[0], "ready")
        self.assertEqual(text[-1], "done")
        self.assertEqual([l for l in text if l.startswith("point")], ["point none"] * points)
        self.assertNotIn("ESC", text)

    def test_keys_in_a_pipe_are_never_waiting(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                r = subprocess.run([PROBE, "-1", "40", "0", ticks],
                                   input=ESC + b"\x1b[Aq" + ESC * 5,
                                   capture_output=True, timeout=GUARD)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.check_lines(r.stdout, 40)

    def test_an_open_silent_pipe_does_not_hang(self):
        p = subprocess.Popen([PROBE, "20", "5", "0", "u"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            rc = p.wait(timeout=GUARD)  # stdin stays open and empty meanwhile
            out = p.stdout.read()
        finally:
            p.stdin.close()
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stdout.close()
            p.stderr.close()
        self.assertEqual(rc, 0)
        self.check_lines(out, 5)

    def test_dev_null_input(self):
        with open(os.devnull, "rb") as null:
            r = subprocess.run([PROBE, "-1", "10", "0", "s"], stdin=null,
                               capture_output=True, timeout=GUARD)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_lines(r.stdout, 10)

    def test_terminal_on_output_only_is_left_alone(self):
        master, slave = os.openpty()
        try:
            before = mode_of(slave)
            r = subprocess.Popen([PROBE, "-1", "10", "0", "u"], stdin=subprocess.PIPE,
                                 stdout=slave, stderr=slave)
            r.stdin.write(ESC * 3)
            r.stdin.flush()
            self.assertEqual(r.wait(timeout=GUARD), 0)
            r.stdin.close()
            out = b""
            while select.select([master], [], [], 0.2)[0]:
                out += os.read(master, 65536)
            self.assertEqual(mode_of(slave), before)
            self.assertIn(b"done", out)
            self.assertNotIn(b"ESC", out)
        finally:
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    unittest.main(verbosity=2)

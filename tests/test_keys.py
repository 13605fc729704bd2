"""Keys, terminal mode and signals through a real pseudo-terminal.

The probe (KEY_PROBE) is a compute loop reduced to its refresh test; see
key_probe.cpp for its arguments and the lines it prints.
"""
import os
import re
import select
import signal
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case  # noqa: E402
from testlib.terminal import PtyRun, comparable  # noqa: E402
from testlib.texts import ESC  # noqa: E402

PROBE = os.environ["KEY_PROBE"]
# Only a guard against a hang; no test depends on how fast anything is.
GUARD = 20.0

SEQUENCES = {
    "arrow up": b"\x1b[A",
    "arrow left": b"\x1b[D",
    "ctrl arrow right": b"\x1b[1;5C",
    "F1 (SS3)": b"\x1bOP",
    "F5": b"\x1b[15~",
    "F12": b"\x1b[24~",
    "F1 (linux console)": b"\x1b[[A",
}


def lines(p):
    return [l.strip("\r") for l in p.out.decode("latin-1").split("\n") if l.strip("\r")]


def markers(p):
    # keys echoed by a terminal in its normal mode may share a line
    return [m.decode() for m in re.findall(rb"point (?:key|none)", p.out)]


class terminal_case(Case):
    def start(self, *args, background=False):
        """The probe on its own terminal, set to a mode of the user's own."""
        p = PtyRun([PROBE] + list(args), self.dir, own_mode=True, background=background)
        self.addCleanup(p.close)
        return p

    def assert_exit(self, p, code):
        self.assertEqual(p.wait(GUARD), code, p.out[-400:])

    def assert_mode_restored(self, p):
        self.assertEqual(p.mode(), p.initial_mode)

    def assert_key_mode(self, p):
        lflag = p.mode()[3]
        self.assertEqual(lflag & termios.ECHO, 0, "echo still on")
        self.assertEqual(lflag & termios.ICANON, 0, "still in canonical mode")
        self.assertNotEqual(lflag & termios.ISIG, 0, "Ctrl-C must still end the run")


class escape_key(terminal_case):
    def test_lone_escape_is_seen_at_a_refresh_point(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("20", "0", "0", ticks)
                p.read_until(b"point", GUARD)
                p.send(ESC)
                p.read_until(b"ESC", GUARD)
                self.assert_exit(p, 255)
                self.assertIn("point none", lines(p))
                self.assertEqual(lines(p)[-1], "ESC")
                self.assert_mode_restored(p)

    def test_negative_refresh_time_still_reaches_escape(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("-1000", "0", "0", ticks, "hold")
                p.read_until(b"ready", GUARD)
                p.type_ahead(ESC)
                p.read_until(b"ESC", GUARD)
                self.assert_exit(p, 255)
                self.assertEqual(markers(p), [])
                self.assert_mode_restored(p)

    def test_escape_sequences_are_one_dropped_key_each(self):
        for name, seq in SEQUENCES.items():
            with self.subTest(key=name):
                # two of them, then a lone ESC: the ESC comes at the third point
                p = self.start("-1", "0", "0", "u", "hold")
                p.read_until(b"ready", GUARD)
                p.type_ahead(seq + seq + ESC)
                p.read_until(b"ESC", GUARD)
                self.assert_exit(p, 255)
                self.assertEqual(markers(p), ["point key"] * 2)
                self.assert_mode_restored(p)

    def test_escape_sequences_do_not_stop_the_run(self):
        for name, seq in SEQUENCES.items():
            with self.subTest(key=name):
                p = self.start("-1", "10", "0", "s", "hold")
                p.read_until(b"ready", GUARD)
                p.type_ahead(seq * 3)
                p.read_until(b"done", GUARD)
                self.assert_exit(p, 0)
                self.assertEqual(markers(p), ["point key"] * 3 + ["point none"] * 7)
                self.assertNotIn("ESC", lines(p))
                self.assert_mode_restored(p)

    def test_other_keys_are_dropped_one_per_refresh_point_without_echo(self):
        p = self.start("-1", "0", "0", "u", "hold")
        p.read_until(b"ready", GUARD)
        self.assert_key_mode(p)
        keys = b"q\r\x7fzq"
        p.type_ahead(keys + ESC)
        p.read_until(b"ESC", GUARD)
        self.assert_exit(p, 255)
        self.assertEqual(markers(p), ["point key"] * len(keys))
        self.assertNotIn(b"q", p.out)
        self.assertNotIn(b"z", p.out)
        self.assert_mode_restored(p)

    def test_keys_typed_while_running_are_not_echoed(self):
        p = self.start("10", "0", "0", "u")
        p.read_until(b"point", GUARD)
        self.assert_key_mode(p)
        p.send(b"qzq")
        p.send(ESC)
        p.read_until(b"ESC", GUARD)
        self.assert_exit(p, 255)
        self.assertNotIn(b"q", p.out)
        self.assertNotIn(b"z", p.out)

    def test_no_key_is_taken_between_refresh_points(self):
        # An hour of refresh time: the loop ends after its passes without a
        # refresh point, so the ESC waiting all along is never taken.
        p = self.start("3600000", "0", "200", "u", "hold")
        p.read_until(b"ready", GUARD)
        p.type_ahead(ESC)
        p.read_until(b"done", GUARD)
        self.assert_exit(p, 0)
        self.assertEqual(markers(p), [])
        self.assertNotIn("ESC", lines(p))
        self.assert_mode_restored(p)


class terminal_mode(terminal_case):
    def test_restored_after_a_normal_end(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("5", "3", "0", ticks)
                p.read_until(b"ready", GUARD)
                p.read_until(b"done", GUARD)
                self.assert_exit(p, 0)
                self.assertEqual(len(markers(p)), 3)
                self.assert_mode_restored(p)

    def test_key_mode_while_running(self):
        p = self.start("10", "0", "0", "u")
        p.read_until(b"point", GUARD)
        self.assert_key_mode(p)
        self.assertNotEqual(p.mode(), p.initial_mode)
        p.send(ESC)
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
                    p.read_until(b"point", GUARD)
                    self.assert_key_mode(p)
                    if how == "kill":
                        os.kill(p.pid, sig)
                    else:
                        p.send(how)
                    self.assertEqual(p.wait(GUARD), -sig)
                    self.assertNotIn("ESC", lines(p))
                    self.assert_mode_restored(p)

    def test_ctrl_z_hands_the_terminal_back_and_retakes_it(self):
        p = self.start("10", "0", "0", "u")
        p.read_until(b"point", GUARD)
        self.assert_key_mode(p)
        p.send(b"\x1a")
        # the terminal put back first, then the stop by a signal that cannot be caught
        self.assertEqual(p.wait_stopped(GUARD), signal.SIGSTOP)
        self.assert_mode_restored(p)
        # continued in the foreground: key mode again, and ESC still works
        os.kill(p.pid, signal.SIGCONT)
        p.wait_key_mode(GUARD)
        self.assert_key_mode(p)
        p.read_until(b"point", GUARD, start=len(p.out))
        p.send(b"q")
        p.send(ESC)
        p.read_until(b"ESC", GUARD)
        self.assert_exit(p, 255)
        self.assertNotIn(b"q", p.out)
        self.assert_mode_restored(p)

    def test_background_run_leaves_the_terminal_alone(self):
        # "probe &": no key mode, no key taken, and the end is not stopped
        # by a change of a terminal the process does not own.
        p = self.start("-1", "30", "0", "u", background=True)
        p.read_until(b"ready", GUARD)
        p.send(ESC)
        p.read_until(b"done", GUARD)
        self.assertEqual(p.wait(GUARD), 0, p.out[-400:])
        self.assertEqual(markers(p), ["point none"] * 30)
        self.assertNotIn("ESC", lines(p))
        self.assert_mode_restored(p)


class no_terminal(Case):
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
                                   input=ESC + b"\x1b[Aq" + ESC * 5, cwd=self.dir,
                                   capture_output=True, timeout=GUARD)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.check_lines(r.stdout, 40)

    def test_an_open_silent_pipe_does_not_hang(self):
        p = subprocess.Popen([PROBE, "20", "5", "0", "u"], stdin=subprocess.PIPE, cwd=self.dir,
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
            r = subprocess.run([PROBE, "-1", "10", "0", "s"], stdin=null, cwd=self.dir,
                               capture_output=True, timeout=GUARD)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_lines(r.stdout, 10)

    def test_terminal_on_output_only_is_left_alone(self):
        master, slave = os.openpty()
        try:
            before = comparable(termios.tcgetattr(slave))
            r = subprocess.Popen([PROBE, "-1", "10", "0", "u"], stdin=subprocess.PIPE, cwd=self.dir,
                                 stdout=slave, stderr=slave)
            r.stdin.write(ESC * 3)
            r.stdin.flush()
            self.assertEqual(r.wait(timeout=GUARD), 0)
            r.stdin.close()
            out = b""
            while select.select([master], [], [], 0.2)[0]:
                out += os.read(master, 65536)
            self.assertEqual(comparable(termios.tcgetattr(slave)), before)
            self.assertIn(b"done", out)
            self.assertNotIn(b"ESC", out)
        finally:
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    unittest.main(verbosity=2)

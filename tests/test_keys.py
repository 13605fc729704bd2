"""Keys, terminal mode and signals through a real pseudo-terminal.

The probe (KEY_PROBE) is a compute loop reduced to its refresh test; see
key_probe.cpp for its arguments and the lines it prints. Keys are looked at
at refresh points and, between them, at polls every 100 ms of run clock.
"""
import os
import platform
import re
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case  # noqa: E402
from testlib.terminal import PtyRun, comparable  # noqa: E402
from testlib.texts import ESC  # noqa: E402

PROBE = os.environ["KEY_PROBE"]
# Only a guard against a hang; no test depends on how fast anything is.
GUARD = 20.0
# nanosleep(2) and clock_nanosleep(2), where the probe's pass sleeps.
SLEEP_CALLS = {"x86_64": ("35", "230"), "aarch64": ("101", "115"), "riscv64": ("101", "115")}[platform.machine()]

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
    """The looks at the keys, "point key", "poll none" and so on."""
    # keys echoed by a terminal in its normal mode may share a line
    return [m.decode() for m in re.findall(rb"(?:point|poll) (?:key|none)", p.out)]


def poll_clocks(p):
    return [int(t) for t in re.findall(rb"poll (?:key|none) (\d+)", p.out)]


def in_its_pass(pid):
    """Whether the probe sleeps in the pass it is making."""
    with open("/proc/%d/syscall" % pid) as f:
        return f.read().split()[0] in SLEEP_CALLS


def only_child(pid):
    """The one process that pid has started."""
    deadline = time.monotonic() + GUARD
    while True:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
        if children:
            return int(children[0])
        if time.monotonic() > deadline:
            raise AssertionError("no child of %d" % pid)
        time.sleep(0.005)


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
                self.assertIn("point none", markers(p))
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

    def test_escape_is_taken_at_a_poll_between_refresh_points(self):
        # An hour of refresh time: no refresh point comes, yet the ESC waiting
        # is taken at the first poll, the first look of all.
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("3600000", "0", "0", ticks, "hold")
                p.read_until(b"ready", GUARD)
                p.type_ahead(ESC)
                p.read_until(b"ESC", GUARD)
                self.assert_exit(p, 255)
                self.assertEqual(markers(p), [])
                self.assert_mode_restored(p)

    def test_keys_typed_ahead_are_taken_one_per_poll(self):
        p = self.start("3600000", "0", "0", "u", "hold")
        p.read_until(b"ready", GUARD)
        keys = b"q\r\x7fzq"
        p.type_ahead(keys + ESC)
        p.read_until(b"ESC", GUARD)
        self.assert_exit(p, 255)
        self.assertEqual(markers(p), ["poll key"] * len(keys))
        self.assertNotIn(b"q", p.out)
        self.assert_mode_restored(p)

    def test_polls_come_with_the_run_clock_not_with_every_pass(self):
        # Passes of 1 ms: a poll only once 100 ms have passed since the one
        # before. Passes of 250 ms: every pass is a poll.
        p = self.start("3600000", "0", "400", "u")
        p.read_until(b"done", GUARD)
        self.assert_exit(p, 0)
        clocks = poll_clocks(p)
        # 400 passes of at least 1 ms each
        self.assertGreaterEqual(len(clocks), 2, p.out[-300:])
        # the probe reads the clock it prints just after the look, so a
        # printed reading may be a tick later than the look's own
        self.assertTrue(all(b - a >= 99 for a, b in zip(clocks, clocks[1:])), clocks)
        self.assertEqual(set(markers(p)), {"poll none"})
        p = self.start("3600000", "0", "4", "u", "pass=250")
        p.read_until(b"done", GUARD)
        self.assert_exit(p, 0)
        self.assertEqual(markers(p), ["poll none"] * 4)

    def test_escape_typed_during_a_long_pass_is_taken_after_it(self):
        p = self.start("3600000", "0", "0", "u", "pass=400")
        p.read_until(b"poll none", GUARD)
        p.send(ESC)
        p.read_until(b"ESC", GUARD)
        self.assert_exit(p, 255)
        self.assertEqual(set(markers(p)), {"poll none"})
        self.assert_mode_restored(p)

    def test_refresh_points_keep_their_refresh_time(self):
        # Polls between them take no refresh point's place: 3 points of
        # 300 ms, with polls in between.
        p = self.start("300", "3", "0", "s")
        p.read_until(b"done", GUARD)
        self.assert_exit(p, 0)
        looks = markers(p)
        self.assertEqual(looks.count("point none"), 3)
        self.assertGreaterEqual(looks.count("poll none"), 3)
        # Each point comes more than 300 ticks after the clock reading of the
        # one before, which its printed reading may follow by any delay: the
        # n-th comes more than 300 n ticks into the run.
        points = [int(t) for t in re.findall(rb"point none (\d+)", p.out)]
        self.assertTrue(all(t >= 301 * n for n, t in enumerate(points, 1)), points)


class terminal_mode(terminal_case):
    def test_restored_after_a_normal_end(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                p = self.start("5", "3", "0", ticks)
                p.read_until(b"ready", GUARD)
                p.read_until(b"done", GUARD)
                self.assert_exit(p, 0)
                # polls come too once the run has lasted 100 ms, which a busy
                # machine may make it do
                looks = markers(p)
                self.assertEqual([m for m in looks if m.startswith("point")], ["point none"] * 3, looks)
                self.assertEqual(set(looks) - {"point none", "poll none"}, set())
                self.assert_mode_restored(p)

    def test_key_mode_while_running(self):
        p = self.start("10", "0", "0", "u")
        p.read_until(b"point", GUARD)
        self.assert_key_mode(p)
        self.assertNotEqual(p.mode(), p.initial_mode)
        p.send(ESC)
        self.assert_exit(p, 255)
        self.assert_mode_restored(p)

    def test_signals_that_stop_the_run_are_taken_like_escape(self):
        # SIGINT (also Ctrl-C typed), SIGTERM and SIGHUP ask the run to stop at
        # its next pass boundary; the terminal is put back on the way out.
        cases = [("kill", signal.SIGINT), ("kill", signal.SIGTERM), ("kill", signal.SIGHUP),
                 (b"\x03", signal.SIGINT)]
        for how, sig in cases:
            for ticks in ("u", "s"):
                with self.subTest(how=how, sig=sig.name, ticks=ticks):
                    p = self.start("3600000", "0", "0", ticks)
                    p.read_until(b"ready", GUARD)
                    p.wait_key_mode(GUARD)
                    if how == "kill":
                        os.kill(p.pid, sig)
                    else:
                        p.send(how)
                    # the line may reach the terminal's reader after the exit is seen
                    p.read_until(b"stop %d" % sig, GUARD)
                    self.assert_exit(p, 255)
                    self.assertEqual(lines(p)[-1], "stop %d" % sig)
                    self.assertNotIn("ESC", lines(p))
                    self.assert_mode_restored(p)

    def test_restored_after_signals_that_end_the_run(self):
        for how in ("kill", b"\x1c"):  # Ctrl-\ typed
            for ticks in ("u", "s"):
                with self.subTest(how=how, ticks=ticks):
                    p = self.start("10", "0", "0", ticks)
                    p.read_until(b"point", GUARD)
                    self.assert_key_mode(p)
                    if how == "kill":
                        os.kill(p.pid, signal.SIGQUIT)
                    else:
                        p.send(how)
                    self.assertEqual(p.wait(GUARD), -signal.SIGQUIT)
                    self.assertNotIn("ESC", lines(p))
                    self.assertFalse([l for l in lines(p) if l.startswith("stop")])
                    self.assert_mode_restored(p)

    def test_a_second_ctrl_c_ends_at_once(self):
        # The first Ctrl-C is taken during a pass of an hour: the stop waits
        # for the pass to end; a second one ends the run by SIGINT meanwhile.
        p = self.start("3600000", "0", "0", "u", "pass=3600000")
        p.read_until(b"ready", GUARD)
        p.wait_key_mode(GUARD)
        deadline = time.monotonic() + GUARD
        while not in_its_pass(p.pid):
            self.assertLess(time.monotonic(), deadline, "the probe never began its pass")
            time.sleep(0.002)
        p.send(b"\x03")
        p.read_until(b"pending %d" % signal.SIGINT, GUARD)
        p.send(b"\x03")
        self.assertEqual(p.wait(GUARD), -signal.SIGINT)
        self.assertFalse([l for l in lines(p) if l.startswith("stop")])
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

    def test_keys_typed_while_stopped_are_kept(self):
        # The key mode is taken again with TCSANOW: keys typed at the shell's
        # mode while the run was stopped reach it once it goes on, one at each
        # of the next two points. The probe never ends by itself.
        # Stopped while it holds before its first pass: stopped in a pass, it
        # may have looked at the keys just before the stop and so print "none"
        # for the key that its refresh point then takes.
        p = self.start("-1", "0", "0", "u", "hold")
        p.read_until(b"ready", GUARD)
        p.send(b"\x1a")
        self.assertEqual(p.wait_stopped(GUARD), signal.SIGSTOP)
        self.assert_mode_restored(p)
        p.send(b"q" + ESC)
        os.kill(p.pid, signal.SIGCONT)
        p.wait_key_mode(GUARD)
        # both wait in the terminal before the first pass
        deadline = time.monotonic() + GUARD
        while p.pending_input() < 2:
            self.assertLess(time.monotonic(), deadline, "the keys typed while stopped are gone")
            p.pump(0.005)
        self.assertEqual(p.pending_input(), 2)
        os.kill(p.pid, signal.SIGUSR1)
        p.read_until(b"ESC", GUARD)
        self.assert_exit(p, 255)
        self.assertEqual(markers(p), ["point key"])
        self.assertEqual(lines(p)[-1], "ESC")
        self.assert_mode_restored(p)

    def test_keys_left_unread_are_discarded_at_the_end(self):
        # Typed during the run, more than it takes: none is left for the shell.
        p = self.start("3600000", "0", "0", "u", "hold")
        p.read_until(b"ready", GUARD)
        p.type_ahead(b"x" * 300 + b"\r")
        p.read_until(b"poll key", GUARD)
        os.kill(p.pid, signal.SIGTERM)
        self.assert_exit(p, 255)
        self.assertEqual(p.pending_input(), 0)
        self.assert_mode_restored(p)

    def test_background_run_leaves_the_terminal_alone(self):
        # "probe &": no key mode, no key taken, and the end is not stopped
        # by a change of a terminal the process does not own. The ESC waits
        # in the terminal before the first pass: the terminal, in the user's
        # mode, has echoed it.
        p = self.start("-1", "30", "0", "u", "hold", background=True)
        ready = p.read_until(b"ready", GUARD)
        p.send(ESC)
        p.read_until(ESC, GUARD, start=ready)
        os.kill(only_child(p.pid), signal.SIGUSR1)
        p.read_until(b"done", GUARD)
        self.assertEqual(p.wait(GUARD), 0, p.out[-400:])
        self.assertEqual(markers(p), ["point none"] * 30)
        self.assertNotIn("ESC", lines(p))
        self.assert_mode_restored(p)


    def test_output_into_a_pipe_leaves_the_terminal_alone(self):
        # "probe | pager": the terminal belongs to the pager too; no key mode,
        # no key taken, and the keys stay queued for whoever reads next.
        def stdout_into_a_pipe():
            r, w = os.pipe()
            os.dup2(w, 1)

        p = PtyRun([PROBE, "-1", "30", "0", "u", "hold"], self.dir, own_mode=True, preexec=stdout_into_a_pipe)
        self.addCleanup(p.close)
        p.read_until(b"ready", GUARD)
        self.assertEqual(p.mode(), p.initial_mode)
        p.type_ahead(ESC + b"q\r")
        p.read_until(b"done", GUARD)
        self.assert_exit(p, 0)
        self.assertEqual(markers(p), ["point none"] * 30)
        self.assertEqual(p.pending_input(), 3)
        self.assert_mode_restored(p)


class no_terminal(Case):
    def check_lines(self, out, points):
        text = out.decode().splitlines()
        self.assertEqual(text[0], "ready")
        self.assertEqual(text[-1], "done")
        looks = [l.rsplit(" ", 1)[0] for l in text if l.startswith(("point", "poll"))]
        self.assertEqual([l for l in looks if l.startswith("point")], ["point none"] * points)
        self.assertEqual({l for l in looks if l.startswith("poll")} - {"poll none"}, set())
        self.assertNotIn("ESC", text)

    def test_keys_in_a_pipe_are_never_waiting(self):
        for ticks in ("u", "s"):
            with self.subTest(ticks=ticks):
                r = subprocess.run([PROBE, "-1", "40", "0", ticks],
                                   input=ESC + b"\x1b[Aq" + ESC * 5, cwd=self.dir,
                                   capture_output=True, timeout=GUARD)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.check_lines(r.stderr, 40)

    def test_an_open_silent_pipe_does_not_hang(self):
        p = subprocess.Popen([PROBE, "20", "5", "0", "u"], stdin=subprocess.PIPE, cwd=self.dir,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            rc = p.wait(timeout=GUARD)  # stdin stays open and empty meanwhile
            out = p.stderr.read()
        finally:
            p.stdin.close()
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stderr.close()
        self.assertEqual(rc, 0)
        self.check_lines(out, 5)

    def test_dev_null_input(self):
        with open(os.devnull, "rb") as null:
            r = subprocess.run([PROBE, "-1", "10", "0", "s"], stdin=null, cwd=self.dir,
                               capture_output=True, timeout=GUARD)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_lines(r.stderr, 10)

    def test_terminal_on_output_only_is_left_alone(self):
        master, slave = os.openpty()
        # The ESCs wait in the pipe before the probe starts, which may end
        # before a write after its start: the pipe stays open to its end.
        keys, typing = os.pipe()
        try:
            os.write(typing, ESC * 3)
            before = comparable(termios.tcgetattr(slave))
            r = subprocess.Popen([PROBE, "-1", "10", "0", "u"], stdin=keys, cwd=self.dir,
                                 stdout=slave, stderr=slave)
            self.assertEqual(r.wait(timeout=GUARD), 0)
            # to its last line, however late the terminal passes it on
            out = b""
            deadline = time.monotonic() + GUARD
            while b"done" not in out:
                self.assertLess(time.monotonic(), deadline, out[-300:])
                if select.select([master], [], [], 0.05)[0]:
                    out += os.read(master, 65536)
            self.assertEqual(comparable(termios.tcgetattr(slave)), before)
            self.assertIn(b"done", out)
            self.assertNotIn(b"ESC", out)
        finally:
            for fd in (master, slave, keys, typing):
                os.close(fd)


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""vorla, vorla16, pi and pi32 as Linux tools, end to end.

Job control through a real interactive bash on a pseudo-terminal (a run
started with "&" and brought back with fg, Ctrl-Z, bg), pipelines, ESC and
periodic saves between refresh points, counts and prompt answers that are
refused before any file is touched, the thread count (refused the same way,
or taken with the files unchanged), standard output that carries only the
decimals, the signals and the hang-up that save, vorla -s, the terminal's
width, the other build's context file, --help and --version.

Runs that must be caught in the middle are held still by their own output:
with -t:-1 every pass writes a line, and a pipe or terminal that is not read
makes the run wait in a write, at a place the test knows.
"""
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case  # noqa: E402
from testlib.hold import HeldRun  # noqa: E402
from testlib.files import (PI_CONTEXTS, VORLA_CONTEXT, decimals_of, files_of, layout, names, read,  # noqa: E402
                           read_or_none, temp_files)
from testlib.models import announced, e_model, pi_digits  # noqa: E402
from testlib.programs import BITS, EXE, GUARD, REF, pipe_content, require, run, whole_files  # noqa: E402
from testlib.shell import Shell  # noqa: E402
from testlib.terminal import PtyRun  # noqa: E402
from testlib import texts  # noqa: E402
from testlib.texts import CONTEXT, ESC, PRESS_ESC, SAVING  # noqa: E402

PROGRAMS = ("vorla", "vorla16", "pi", "pi32")
PI_PROGRAMS = ("pi", "pi32")
E_PROGRAMS = ("vorla", "vorla16")

# Runs of a second or two with a progress line now and then, on one thread:
# on all cores they end in a tenth of that. The 16-bit builds of vorla
# cannot hold a count that takes that long; a line after every pass, read
# off a terminal, makes theirs last.
LONG = {"vorla": ["-n:300000", "-t:1", "-j:1"], "vorla16": ["-n:157000", "-t:-1", "-j:1"],
        "pi": ["-n:120000", "-f:3", "-t:1", "-j:1"], "pi32": ["-n:120000", "-f:3", "-t:1", "-j:1"]}
LONG_HEADING = {"vorla": texts.E_HEADING_1, "vorla16": texts.E_HEADING_1,
                "pi": b"Computing atn(1/57)", "pi32": b"Computing atn(1/57)"}
# Small runs with a line after every pass: enough lines to fill a pipe or a
# terminal in each phase.
HELD = {"vorla": ["-n:20000", "-t:-1"], "vorla16": ["-n:20000", "-t:-1"],
        "pi": ["-n:20000", "-f:1", "-t:-1"], "pi32": ["-n:20000", "-f:1", "-t:-1"]}
# Where a held run is caught: its first computation, and its first decimals
# file (entered after the first computation's final line).
FIRST_COMPUTATION = {"vorla": texts.E_HEADING_1, "vorla16": texts.E_HEADING_1,
                     "pi": b"Computing atn(1/5)", "pi32": b"Computing atn(1/5)"}
# The phase numbers a save there stores.
COMPUTATION_PHASE = {"vorla": 1, "vorla16": 1, "pi": 1, "pi32": 1}
WRITER_PHASE = {"vorla": 2, "vorla16": 2, "pi": 3, "pi32": 3}

OUT_OF_RANGE = b"Decimals count %s is out of range (0 to 4294967295).\n"
NOT_A_NUMBER = b'The answer "%s" is not a number.\n'
INPUT_ENDED = {prog: (texts.E_INPUT_ENDED if prog in texts.E_PROGRAMS else texts.INPUT_ENDED) + b"\n"
               for prog in ("vorla", "vorla16", "pi", "pi32")}
STDOUT_FAILED = b"Error writing decimals to standard output.\n"
FOREIGN = {prog: line + b"\n" for prog, line in texts.FOREIGN.items()}
ERASE = b"\x1b[K"
# An old time, so that a file written again cannot keep it by chance.
OLD = 10**18


def formula(prog, f=1):
    return ["-f:%d" % f] if prog in PI_PROGRAMS else []


def first_file(prog):
    return "PI.1" if prog in PI_PROGRAMS else "E.1"


def context_layout(prog):
    return (PI_CONTEXTS if prog in PI_PROGRAMS else VORLA_CONTEXT)[BITS[prog]]


def phase_of(prog, data):
    return context_layout(prog).decode(data)["phase"]


def count_of(args):
    return int(next(a for a in args if a.startswith("-n:"))[3:])


def reference(prog):
    return REF["pi" if prog in PI_PROGRAMS else "e"]


def snapshot(d):
    """Every file of d: its bytes and its modification time."""
    return {n: (read(os.path.join(d, n)), os.stat(os.path.join(d, n)).st_mtime_ns) for n in sorted(names(d))}


def age(path):
    os.utime(path, ns=(OLD, OLD))


def saved_contexts(extra=()):
    """A context file of each program, from an ESC at its fifth pass of
    -n:1000 at a terminal, with `extra` on the command line."""
    saved = {}
    with tempfile.TemporaryDirectory() as d:
        for prog in PROGRAMS:
            sub = os.path.join(d, prog)
            os.mkdir(sub)
            p = PtyRun([EXE[prog], "-n:1000", "-t:-1"] + formula(prog) + list(extra), sub, typed=b"xxxx" + ESC)
            try:
                assert p.wait() == 255, p.out[-300:]
            finally:
                p.close()
            saved[prog] = read(os.path.join(sub, CONTEXT[prog]))
    return saved


def pipe_run(prog, args, cwd, stdin=None, timeout=GUARD):
    """A run through pipes, its standard output and error apart."""
    return run(prog, args, cwd, stdin=stdin, stderr=subprocess.PIPE, timeout=timeout)


def proc_file(pid, name):
    """/proc/PID/name; empty once the process is gone."""
    try:
        with open("/proc/%d/%s" % (pid, name)) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def waits_in_a_write(pid):
    """Whether the process sleeps (in the write the test holds it in)."""
    stat = proc_file(pid, "stat")
    return bool(stat) and stat.rsplit(")", 1)[1].split()[0] == "S"


def wakeups(pid):
    found = re.search(r"\nvoluntary_ctxt_switches:\s+(\d+)", proc_file(pid, "status"))
    return int(found.group(1)) if found else -1


def sigint_pending(pid):
    pending = re.findall(r"\n(?:SigPnd|ShdPnd):\s+([0-9a-f]+)", proc_file(pid, "status"))
    return any(int(p, 16) & (1 << (signal.SIGINT - 1)) for p in pending)


def wait_until(condition, what, timeout=GUARD):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never: " + what)
        time.sleep(0.005)


class LinuxCase(Case):
    @classmethod
    def setUpClass(cls):
        require(*PROGRAMS)

    def held(self, prog, args, cwd):
        h = HeldRun(prog, args, cwd)
        self.addCleanup(h.close)
        return h

    def paced(self, prog, args, cwd, marks, pause):
        """A run through pipes, stopped for `pause` seconds as each of the
        texts `marks` comes on its standard error: phases that last at least
        that long on any machine. The exit status and standard error."""
        h = self.held(prog, args, cwd)
        for mark in marks:
            h.read_until(mark)
            os.kill(h.proc.pid, signal.SIGSTOP)
            time.sleep(pause)
            os.kill(h.proc.pid, signal.SIGCONT)
        return h.finish()

    def shell(self, cwd):
        s = Shell(cwd)
        self.addCleanup(s.close)
        return s

    def assertResumesToTheEnd(self, prog, d, args):
        """The next run in d resumes from the context file there and ends with
        the files of an uninterrupted run of args, the context file gone."""
        r = pipe_run(prog, [], d)
        self.assertEqual(r.returncode, 0, r.stderr[-300:])
        self.assertIn(texts.READING_LINE[prog], r.stderr)
        self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)}, whole_files(prog, args))

    def kept_dir(self, prog, name, context):
        """A directory with a decimals file and, if asked, a context file of
        the class's saved ones, both old."""
        d = self.subdir(name)
        with open(os.path.join(d, first_file(prog)), "wb") as f:
            f.write(b"a decimals file of the user's\n")
        age(os.path.join(d, first_file(prog)))
        if context:
            with open(os.path.join(d, CONTEXT[prog]), "wb") as f:
                f.write(self.saved[prog])
            age(os.path.join(d, CONTEXT[prog]))
        return d

    def assertNoContext(self, prog, d):
        self.assertEqual([n for n in names(d) if n.startswith(CONTEXT[prog])], [])

    def assertSavedContext(self, prog, d, phase=None):
        data = read_or_none(os.path.join(d, CONTEXT[prog]))
        self.assertIsNotNone(data, "no context file")
        h = context_layout(prog).decode(data)  # a whole file, of the size its count gives
        if phase is not None:
            self.assertIn(h["phase"], phase if isinstance(phase, tuple) else (phase,))
        self.assertEqual(temp_files(d, CONTEXT[prog]), set())
        return h


# -- job control ------------------------------------------------------------------------------------

class JobControlTest(LinuxCase):
    def start_in_background_then_fg(self, prog, d):
        s = self.shell(d)
        cmd = s.command([EXE[prog]] + LONG[prog])
        self.assertEqual(s.run(cmd + " &"), 0)
        at = s.line("fg")
        s.term.wait_key_mode()
        return s, at

    def test_started_with_ampersand_then_fg_computes_to_its_end_without_a_key(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                s, at = self.start_in_background_then_fg(prog, d)
                # typed while it runs, more than it takes: neither echoed nor
                # left for the shell
                s.send(b"hello" + b"x" * 200)
                self.assertEqual(s.prompt(), 0, s.since_prompt()[-300:])
                self.assertAbsent(b"hello", s.term.out[at:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertEqual(s.run("echo $((6*7))X"), 0)
                self.assertIn(b"42X", s.term.out[at:])
                self.assertAbsent(b"command not found", s.term.out[at:])
                self.assertEqual(sorted(names(d)), ["PI.3"] if prog in PI_PROGRAMS else ["E.1", "E.2"])

    def test_escape_after_fg_saves(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                s, at = self.start_in_background_then_fg(prog, d)
                s.send(ESC)
                self.assertEqual(s.prompt(), 255, s.since_prompt()[-300:])
                self.assertIn(SAVING[prog], s.term.out[at:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertSavedContext(prog, d)

    def test_ctrl_z_bg_and_fg_go_on_computing_and_take_escape(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                s = self.shell(d)
                s.line(s.command([EXE[prog]] + LONG[prog]))
                s.term.wait_key_mode()
                s.send(b"\x1a")
                self.assertIn(s.prompt(), (128 + signal.SIGSTOP, 128 + signal.SIGTSTP))
                self.assertIn(b"Stopped", s.term.out)
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertNoContext(prog, d)
                # behind the shell: it computes on, and leaves the terminal alone
                at = s.line("bg")
                self.assertEqual(s.prompt(), 0)
                # the shell writes nothing more: what comes is the run's
                prompted = len(s.term.out)
                deadline = time.monotonic() + GUARD
                while len(s.term.out) == prompted:
                    self.assertEqual(s.term.mode(), s.user_mode)
                    self.assertLess(time.monotonic(), deadline, "no output after bg")
                    s.term.pump(0.02)
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertAbsent(b"Stopped", s.term.out[at:])
                at = s.line("fg")
                s.term.wait_key_mode()
                s.send(ESC)
                self.assertEqual(s.prompt(), 255, s.since_prompt()[-300:])
                self.assertIn(SAVING[prog], s.term.out[at:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertSavedContext(prog, d)

    def test_a_background_run_never_changes_the_terminal_mode(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                s = self.shell(d)
                s.line(s.command([EXE[prog]] + LONG[prog]) + " &")
                self.assertEqual(s.prompt(), 0)
                at = s.line("wait $!")
                # typed ahead for the shell meanwhile: the run's end must not drop it
                s.send(b"echo typed$((1+1))\n")
                deadline = time.monotonic() + GUARD
                modes = set()
                while not re.search(rb"<sh:\d+> ", s.term.out[at:]):
                    modes.add(repr(s.term.mode()))
                    self.assertLess(time.monotonic(), deadline, "the background run did not end")
                    s.term.pump(0.005)
                self.assertEqual(modes, {repr(s.user_mode)})
                self.assertEqual(s.prompt(), 0, s.since_prompt()[-300:])
                self.assertEqual(s.prompt(), 0)
                self.assertIn(b"typed2", s.term.out[at:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertAbsent(b"Stopped", s.term.out[at:])
                self.assertTrue(os.path.exists(os.path.join(d, "PI.3" if prog in PI_PROGRAMS else "E.2")))


class PipelineTest(LinuxCase):
    def test_into_head_leaves_the_terminal_mode(self):
        # head ends the pipeline early: the program dies by SIGPIPE.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                cmd = " ".join([EXE[prog], "-i", "-n:100000", "-c"] + formula(prog)) + " | head -20"
                p = self.pty_argv(["/bin/sh", "-c", cmd], d)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(len(re.findall(rb"\d+:  \d{5}(?: \d{5}){9}\n", p.text())), 20)
                self.assertNoContext(prog, d)

    def test_sigpipe_from_its_texts_restores_the_terminal(self):
        # The texts into head, the keys and the decimals at the terminal: the
        # run has its key mode when head goes and its next text gets SIGPIPE.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                cmd = (" ".join([EXE[prog]] + HELD[prog]) +
                       ' 2>&1 >/dev/tty | head -c 20000 >/dev/null; echo "ST=${PIPESTATUS[*]}"')
                p = self.pty_argv(["/bin/bash", "-c", cmd], d)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertIn(b"ST=%d 0" % (128 + signal.SIGPIPE), p.out)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertNoContext(prog, d)

    def test_into_cat_reads_no_key(self):
        # ESC and a line typed during the run stay for the next reader.
        script = ('%s | cat; s=${PIPESTATUS[0]}; IFS= read -r line; '
                  'printf "ST=%%s GOT[%%s]\\n" "$s" "$line"')
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty_argv(["/bin/bash", "-c", script % " ".join([EXE[prog]] + LONG[prog])], d)
                p.read_until(PRESS_ESC[prog])
                self.assertEqual(p.mode(), p.initial_mode)
                p.send(ESC + b"hello\r")
                sent = len(p.out)
                self.assertEqual(p.wait(), 0)
                self.assertIn(b"ST=0 GOT[\x1bhello]", p.out)
                # the run went on after the keys had come
                self.assertIn(b"Writing", p.out[sent:])
                self.assertAbsent(SAVING[prog], p.out)
                self.assertNoContext(prog, d)

    def test_ctrl_c_still_saves(self):
        script = 'trap : INT; %s | cat; echo "ST=${PIPESTATUS[0]}"'
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty_argv(["/bin/bash", "-c", script % " ".join([EXE[prog]] + LONG[prog])], d)
                p.read_until(LONG_HEADING[prog])
                p.send(b"\x03")
                self.assertEqual(p.wait(), 0)
                self.assertIn(b"ST=255", p.out)
                self.assertIn(SAVING[prog], p.out)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertSavedContext(prog, d)

    def pty_argv(self, argv, d, **options):
        p = PtyRun(argv, d, own_mode=True, **options)
        self.addCleanup(p.close)
        return p


# -- ESC and periodic saves between refresh points ---------------------------------------------

class QuickEscapeTest(LinuxCase):
    def test_escape_acts_well_within_a_second_under_a_long_refresh_time(self):
        # vorla16's longest run is shorter than the refresh time itself.
        # The save comes from the first computation: phase 1 of vorla, 7 of pi,
        # whose first series lasts a tenth of a second on all cores.
        cases = {"vorla": (["-n:1000000", "-t:5"], 1), "pi": (["-n:157000", "-f:3", "-t:5", "-j:1"], 7),
                 "pi32": (["-n:157000", "-f:3", "-t:5", "-j:1"], 7)}
        for prog, (args, phase) in cases.items():
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, args, d)
                p.read_until(LONG_HEADING[prog])
                p.wait_key_mode()
                p.send(ESC)
                sent = time.monotonic()
                p.read_until(SAVING[prog])
                self.assertLess(time.monotonic() - sent, 1.0)
                self.assertEqual(p.wait(), 255)
                self.assertSavedContext(prog, d, phase)

    def test_a_phase_shorter_than_the_refresh_time_sees_escape(self):
        # -t:30: no progress line at all; ESC typed as a short phase begins.
        cases = {"vorla": (["-n:300000", "-t:30"], b"Writing %d decimals to file E.1" % announced(300000, 32), (2, 3)),
                 "pi": (["-n:120000", "-f:3", "-t:30"], b"Computing atn(1/682)", (9, 10)),
                 "pi32": (["-n:120000", "-f:3", "-t:30"], b"Computing atn(1/682)", (9, 10))}
        for prog, (args, phase_text, phases) in cases.items():
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, args, d, steps=[(phase_text, ESC)])
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertEqual(p.done, 1)
                self.assertIsNone(re.search(texts.METHOD_PROGRESS, p.out))
                self.assertTrue(p.out.rstrip(b"\r\n").endswith(SAVING[prog]), p.out[-200:])
                self.assertSavedContext(prog, d, phase=phases)
                self.assertEqual(p.pending_input(), 0)
                self.assertResumesToTheEnd(prog, d, args)

    def test_keys_left_unread_at_the_end_are_discarded(self):
        # More keys than the run takes at one a look; under -t:-1 every pass
        # would look, and take them all.
        args = dict(LONG, vorla16=["-n:157000", "-t:1", "-j:1"])
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, args[prog], d)
                p.wait_key_mode()
                p.send(b"x" * 300 + b"\r")
                self.assertFalse(p.exited())
                self.assertEqual(p.mode()[3] & termios.ECHO, 0, "the run ended before the keys came")
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertEqual(p.pending_input(), 0)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertAbsent(b"xxx", p.out)

    def test_periodic_saves_between_refresh_points_and_across_series(self):
        # Each series of formula 3 is shorter than the refresh time, about as
        # long as the save interval or shorter, and all four are longer than
        # it: the saves' clock must run across the series and not wait for
        # refresh points. One thread and a stop as each series begins keep
        # the series that long on a fast machine too.
        headings = [b"Computing atn(1/%d)" % x for x in (57, 239, 682, 12943)]
        for prog in PI_PROGRAMS:
            for refresh in ([], ["-t:30"]):
                with self.subTest(prog=prog, refresh=refresh):
                    d = self.subdir(prog + "".join(refresh))
                    args = ["-n:157000", "-f:3"]
                    status, err = self.paced(prog, args + refresh + ["-s:1", "-j:1"], d, headings, 0.3)
                    self.assertEqual(status, 0, err[-300:])
                    self.assertGreaterEqual(err.count(SAVING[prog]), 1, err[-600:])
                    if refresh:
                        self.assertIsNone(re.search(texts.METHOD_PROGRESS, err))
                    self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)},
                                     whole_files(prog, args))


# -- counts and prompts -------------------------------------------------------------------------------

class CountsTest(LinuxCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.saved = saved_contexts()

    def refusals(self):
        """(prog, args, stdin, the message that ends standard error, whether
        a context file may be there), stdin "zero" for /dev/zero."""
        cases = []
        for prog in PROGRAMS:
            f = formula(prog)
            for args, shown in ((["-n:-5"], b"-5"), (["-n:99999999999999"], b"99999999999999"),
                                (["-n:4294967296"], b"4294967296"), (["-n:-5", "-i"], b"-5"),
                                (["-i", "-n:" + "9" * 50], b"9" * 40), (["-n:-0000007"], b"-0000007")):
                cases.append((prog, args + f, None, OUT_OF_RANGE % shown, True))
            for stdin, end in ((b"-5\n", OUT_OF_RANGE % b"-5"),
                               (b"99999999999999 0 1\n", OUT_OF_RANGE % b"99999999999999"),
                               (b"abc\n", NOT_A_NUMBER % b"abc"),
                               (b"x" * 5000 + b"\n", NOT_A_NUMBER % (b"x" * 40)),
                               (b"1" * 5000 + b"\n", NOT_A_NUMBER % (b"1" * 40)),
                               (b"\x01\x02 ?? 100\n", NOT_A_NUMBER % b"?? ?? 100"),
                               ("zero", NOT_A_NUMBER % (b"?" * 40)),
                               (b"", INPUT_ENDED[prog]),
                               (b"\n\n  \n", INPUT_ENDED[prog])):
                cases.append((prog, [], stdin, end, False))
            # no digits, or a count of 0: the prompts, which meet the end
            for args in (["-n:-0"], ["-n:-"], ["-n:"], ["-n:abc"]):
                cases.append((prog, args + f, None, INPUT_ENDED[prog], False))
        cases += [("vorla", ["-n500"], None, INPUT_ENDED["vorla"], False),
                  ("pi", [], b"100 0\n", INPUT_ENDED["pi"], False),
                  ("pi32", [], b"100 0 x\n", NOT_A_NUMBER % b"100 0 x", False)]
        return cases

    def run_refused(self, prog, args, stdin, d):
        if stdin == "zero":
            with open("/dev/zero", "rb") as zero:
                return subprocess.run([EXE[prog]] + args, cwd=d, stdin=zero, capture_output=True, timeout=GUARD)
        return pipe_run(prog, args, d, stdin=stdin)

    def test_refusals_touch_no_file(self):
        for n, (prog, args, stdin, end, context) in enumerate(self.refusals()):
            with self.subTest(prog=prog, args=args, stdin=stdin if stdin is None or len(stdin) < 50 else len(stdin)):
                d = self.kept_dir(prog, "%s-%d" % (prog, n), context)
                before = snapshot(d)
                r = self.run_refused(prog, args, stdin, d)
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertTrue(r.stderr.endswith(end), r.stderr[-300:])
                self.assertEqual(r.stdout, b"")
                self.assertEqual(sorted(names(d)), sorted(before))
                self.assertEqual(snapshot(d), before)

    def test_prompt_refusals_after_i_delete_nothing(self):
        # -i with no count: the prompts come after the options' scan; an
        # answer that ends the run must still leave the paused run's file.
        for prog in PROGRAMS:
            for stdin, end in ((b"", INPUT_ENDED[prog]), (b"abc\n", NOT_A_NUMBER % b"abc"),
                               (b"-5\n", OUT_OF_RANGE % b"-5")):
                with self.subTest(prog=prog, stdin=stdin):
                    d = self.kept_dir(prog, "%s-%r" % (prog, stdin), True)
                    before = snapshot(d)
                    r = pipe_run(prog, ["-i"], d, stdin=stdin)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertTrue(r.stderr.endswith(end), r.stderr[-300:])
                    self.assertEqual(sorted(names(d)), sorted(before))
                    self.assertEqual(snapshot(d), before)

    def test_dev_zero_ends_at_once(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                started = time.monotonic()
                r = self.run_refused(prog, [], "zero", self.dir)
                self.assertLess(time.monotonic() - started, 10.0)
                self.assertEqual(r.returncode, 255)
                self.assertEqual(names(self.dir), [])

    def test_counts_taken(self):
        # -n:+5 is 5, -n:12x is 12; a count alone from a pipe answers vorla.
        cases = [(prog, [arg] + formula(prog), None, count)
                 for prog in PROGRAMS for arg, count in (("-n:+5", 5), ("-n:12x", 12), ("-n: 7", 7))]
        cases += [("vorla", [], b"100\n", 100), ("vorla16", [], b"+100\n", 100), ("pi", [], b"100 0 2\n", 100)]
        for prog, args, stdin, count in cases:
            with self.subTest(prog=prog, args=args, stdin=stdin):
                d = self.subdir("%s-%s-%r" % (prog, args, stdin))
                r = pipe_run(prog, args, d, stdin=stdin)
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertIn(texts.count_line(count), r.stderr)
                name = "PI.%s" % (args[-1][-1] if args else "2") if prog in PI_PROGRAMS else "E.1"
                self.assertEqual(decimals_of(read(os.path.join(d, name)))[:count], reference(prog)[:count])

    def test_at_a_terminal_an_answer_that_is_not_a_number_asks_again(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                steps = [(b"Decimal number ? ", b"abc\n"), (b"Decimal number ? ", b"??\n"),
                         (b"Decimal number ? ", b"100\n"), (b"Refresh time ? ", b"x\n"),
                         (b"Refresh time ? ", b"0\n")]
                if prog in PI_PROGRAMS:
                    steps += [(b"Formula (1,2,3) ? ", b"two\n"), (b"Formula (1,2,3) ? ", b"2\n")]
                p = self.pty(prog, [], d, steps=steps)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertEqual(p.done, len(steps))
                self.assertEqual(p.out.count(b"Decimal number ? "), 3)
                self.assertAbsent(b"is not a number", p.out)
                self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)},
                                 whole_files(prog, ["-n:100"] + formula(prog, 2)))

    def test_at_a_terminal_a_count_out_of_range_is_refused(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.kept_dir(prog, prog, False)
                before = snapshot(d)
                p = self.pty(prog, [], d, steps=[(b"Decimal number ? ", b"-5\n")])
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertTrue(p.text().endswith(OUT_OF_RANGE % b"-5"), p.out[-200:])
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(snapshot(d), before)


# -- the thread count -------------------------------------------------------------------------------

# -j values refused, and the value as the message shows it.
REFUSED_THREADS = [("-j:0", b"0"), ("-j:1025", b"1025"), ("-j:-3", b"-3"), ("-j:+3", b"+3"), ("-j: 3", b" 3"),
                   ("-j:3 ", b"3 "), ("-j:3x", b"3x"), ("-j:abc", b"abc"), ("/J=0000", b"0000"),
                   ("-j:99999999999999999999", b"99999999999999999999"), ("-j:4294967297", b"4294967297"),
                   ("-j:" + "1" * 50, b"1" * 40), ("-j:\x1b[2J", b"?[2J"), ("-j", b""), ("-j:", b"")]
# And taken: the same files as a run without -j.
TAKEN_THREADS = ["-j:1", "-j:0004", "/J=2", "-jx3", "-j:1024"]
SMALL = ["-n:200"]


class ThreadsTest(LinuxCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.saved = saved_contexts(["-j:1"])

    def test_refused_counts_end_before_any_file(self):
        # In an empty directory nothing appears, not even the lock; beside a
        # paused run and a decimals file nothing changes, -i deletes nothing,
        # and -c writes no decimals.
        for prog in PROGRAMS:
            for n, (arg, shown) in enumerate(REFUSED_THREADS):
                for kept in (False, True):
                    args = SMALL + formula(prog) + ([arg, "-i", "-c"] if kept else [arg])
                    with self.subTest(prog=prog, args=args):
                        d = self.kept_dir(prog, "%s-%d-%s" % (prog, n, kept), True) if kept \
                            else self.subdir("%s-%d" % (prog, n))
                        before, listing = snapshot(d), sorted(os.listdir(d))
                        r = pipe_run(prog, args, d)
                        self.assertEqual(r.returncode, 255, r.stderr[-300:])
                        self.assertEqual(r.stderr, texts.threads_refused(shown))
                        self.assertEqual(r.stdout, b"")
                        self.assertEqual(sorted(os.listdir(d)), listing)
                        self.assertEqual(snapshot(d), before)

    def test_refused_at_a_terminal_the_mode_is_kept(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, SMALL + formula(prog) + ["-j:0"], d, own_mode=True)
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertEqual(p.text(), texts.threads_refused(b"0"))
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(os.listdir(d), [])

    def test_taken_counts_write_the_files_of_a_run_without_j(self):
        for prog in PROGRAMS:
            for arg in TAKEN_THREADS:
                with self.subTest(prog=prog, arg=arg):
                    d = self.subdir("%s-%s" % (prog, arg))
                    r = pipe_run(prog, SMALL + formula(prog) + [arg], d)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertEqual(r.stdout, b"")
                    self.assertIn(texts.count_line(200), r.stderr)
                    self.assertEqual(files_of(d), whole_files(prog, SMALL + formula(prog)))

    def test_under_c_standard_output_is_the_same(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                plain = pipe_run(prog, SMALL + formula(prog) + ["-c"], self.subdir(prog))
                threaded = pipe_run(prog, SMALL + formula(prog) + ["-c", "-j:2"], self.subdir(prog + "-j"))
                self.assertEqual((plain.returncode, threaded.returncode), (0, 0), threaded.stderr[-300:])
                self.assertEqual(threaded.stdout, plain.stdout)
                files = whole_files(prog, SMALL + formula(prog))
                self.assertEqual(threaded.stdout, b"".join(files[name] + b"\n" for name in sorted(files)))
                self.assertEqual(decimals_of(files[first_file(prog)])[:200], reference(prog)[:200])

    def test_a_run_saved_with_one_count_resumes_with_another(self):
        # The context file was saved under -j:1; the count is not kept in it.
        for prog in PROGRAMS:
            for arg in ("-j:3", "-j:1"):
                with self.subTest(prog=prog, arg=arg):
                    d = self.subdir("%s-%s" % (prog, arg))
                    with open(os.path.join(d, CONTEXT[prog]), "wb") as f:
                        f.write(self.saved[prog])
                    r = pipe_run(prog, [arg], d)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertIn(texts.READING_LINE[prog], r.stderr)
                    self.assertEqual(files_of(d), whole_files(prog, ["-n:1000", "-t:-1"] + formula(prog)))

    def test_the_usage_text_names_it_after_the_save_line(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["--help"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout, texts.usage(prog, EXE[prog]))
                self.assertIn(b"\n -s:x to save the data every x seconds\n"
                              b" -j:x to use x threads (default: all CPUs)\n", r.stdout)
            with self.subTest(prog=prog, at="prompts"):
                r = pipe_run(prog, ["-j:2"], self.subdir(prog))
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertTrue(r.stderr.endswith(texts.usage(prog, EXE[prog]) + texts.PROMPTS[prog]
                                                  + INPUT_ENDED[prog]), r.stderr[-300:])


# -- streams -------------------------------------------------------------------------------------------

class StreamsTest(LinuxCase):
    def expected_decimals(self, prog, count, raw=False):
        """What the model writes, its digits held to the true decimals."""
        if prog in PI_PROGRAMS:
            files = [pi_digits(count, 2, BITS[prog])]
        else:
            m = e_model(count, BITS[prog])
            files = [m.e1, m.e2]
        for digits in files:
            self.assertEqual(digits[:count], reference(prog)[:count])
        return b"".join(layout(digits, raw) + b"\n" for digits in files)

    def test_standard_output_holds_the_decimals_alone(self):
        for prog in PROGRAMS:
            for raw in ([], ["-r"]):
                with self.subTest(prog=prog, raw=raw):
                    d = self.subdir(prog + "".join(raw))
                    r = pipe_run(prog, ["-n:1200", "-c"] + raw + formula(prog, 2), d)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertEqual(r.stdout, self.expected_decimals(prog, 1200, bool(raw)))
                    self.assertIn(texts.count_line(1200), r.stderr)
                    self.assertIn(b"Writing", r.stderr)
                    self.assertIsNone(re.search(rb"\d{5} \d{5}|\d{50}", r.stderr))
                    self.assertEqual(names(d), [])

    def test_without_c_standard_output_is_empty(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                r = pipe_run(prog, ["-n:1200"] + formula(prog, 2), d)
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertEqual(r.stdout, b"")
                self.assertIn(texts.count_line(1200), r.stderr)
                self.assertTrue(names(d))

    def test_a_full_standard_output_is_a_failure(self):
        # 1000 decimals fit the output buffer and fail at the flush; 30000 fail
        # in the middle.
        for prog in PROGRAMS:
            for count in (1000, 30000):
                with self.subTest(prog=prog, count=count):
                    d = self.subdir("%s-%d" % (prog, count))
                    with open("/dev/full", "wb") as full:
                        r = subprocess.run([EXE[prog], "-n:%d" % count, "-c"] + formula(prog, 2), cwd=d,
                                           stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                                           timeout=GUARD)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertTrue(r.stderr.endswith(STDOUT_FAILED), r.stderr[-300:])
                    self.assertEqual(r.stderr.count(STDOUT_FAILED), 1)
                    self.assertEqual(names(d), [])


# -- signals and the hang-up ---------------------------------------------------------------------------

class SignalsTest(LinuxCase):
    def test_sigterm_sighup_and_sigint_save_like_escape(self):
        # Held in the first computation and in the first decimals file.
        for prog in PROGRAMS:
            args = HELD[prog]
            writer_entry = texts.entry(prog, announced(count_of(args), BITS[prog]), first_file(prog))
            for where, text, phase in (("computing", FIRST_COMPUTATION[prog], COMPUTATION_PHASE[prog]),
                                       ("writing", writer_entry, WRITER_PHASE[prog])):
                for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                    with self.subTest(prog=prog, where=where, signal=sig.name):
                        d = self.subdir("%s-%s-%s" % (prog, where, sig.name))
                        h = self.held(prog, args, d)
                        h.read_until(text)
                        h.hold()
                        os.kill(h.proc.pid, sig)
                        status, err = h.finish()
                        self.assertEqual(status, 255, err[-300:])
                        self.assertTrue(err.endswith(SAVING[prog]), err[-200:])
                        saved = self.assertSavedContext(prog, d, phase)
                        if where == "writing" and prog in E_PROGRAMS:
                            self.assertEqual(saved["elapsed"], 0)
                        self.assertResumesToTheEnd(prog, d, args)

    def test_the_hang_up_of_the_terminal_saves(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, HELD[prog], d)
                p.wait_key_mode()
                p.read_until(FIRST_COMPUTATION[prog])
                # closes the master side, keeping its descriptor number taken
                null = os.open(os.devnull, os.O_RDWR)
                os.dup2(null, p.master)
                os.close(null)
                wait_until(p.exited, "the run ended after the hang-up")
                self.assertEqual(p.status, 255)
                self.assertSavedContext(prog, d, COMPUTATION_PHASE[prog])
                self.assertResumesToTheEnd(prog, d, HELD[prog])

    def test_ctrl_c_at_a_terminal_saves(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, HELD[prog], d, own_mode=True)
                p.wait_key_mode()
                p.read_until(FIRST_COMPUTATION[prog])
                p.send(b"\x03")
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertTrue(p.out.rstrip(b"\r\n").endswith(SAVING[prog]), p.out[-200:])
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertSavedContext(prog, d, COMPUTATION_PHASE[prog])
                self.assertResumesToTheEnd(prog, d, HELD[prog])

    def test_a_second_ctrl_c_ends_at_once(self):
        # The console texts go into a pipe that is not read: once it is full
        # the run waits in a write, where the first Ctrl-C's stop cannot be
        # acted on yet. The terminal stays on standard input and output, so
        # the run has its key mode to give back.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                held_r, held_w = os.pipe()
                self.addCleanup(os.close, held_r)

                def texts_into_the_pipe():
                    os.dup2(held_w, 2)
                    os.close(held_w)

                p = self.pty(prog, HELD[prog], d, own_mode=True, preexec=texts_into_the_pipe)
                os.close(held_w)
                capacity = fcntl.fcntl(held_r, fcntl.F_GETPIPE_SZ)
                wait_until(lambda: p.mode()[3] & termios.ECHO == 0, "key mode")
                wait_until(lambda: pipe_content(held_r) >= capacity - 4096 and waits_in_a_write(p.pid),
                           "the run waits in a write")
                woken = wakeups(p.pid)
                os.kill(p.pid, signal.SIGINT)
                wait_until(lambda: p.exited() or (wakeups(p.pid) > woken and not sigint_pending(p.pid)
                                                  and waits_in_a_write(p.pid)), "the first Ctrl-C taken")
                self.assertFalse(p.exited(), "the first Ctrl-C ended the run: %r" % p.status)
                os.kill(p.pid, signal.SIGINT)
                self.assertEqual(p.wait(), -signal.SIGINT)
                texts = b""
                while select.select([held_r], [], [], 0)[0]:
                    data = os.read(held_r, 1 << 16)
                    if not data:
                        break
                    texts += data
                self.assertAbsent(SAVING[prog], texts)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertNoContext(prog, d)

    def test_signals_at_a_prompt_keep_their_default_action(self):
        for prog in PROGRAMS:
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(prog=prog, signal=sig.name, at="pipe"):
                    d = self.subdir("%s-%s" % (prog, sig.name))
                    proc = subprocess.Popen([EXE[prog], "-i"], cwd=d, stdin=subprocess.PIPE,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    try:
                        err = b""
                        while b"Decimal number ? " not in err:
                            data = proc.stderr.read1(4096)
                            self.assertTrue(data, err)
                            err += data
                        os.kill(proc.pid, sig)
                        self.assertEqual(proc.wait(timeout=GUARD), -sig)
                    finally:
                        proc.kill()
                        proc.wait()
                        proc.stdin.close()
                        proc.stderr.close()
                    self.assertEqual(names(d), [])
            with self.subTest(prog=prog, at="terminal"):
                d = self.subdir(prog + "-terminal")
                p = self.pty(prog, [], d, own_mode=True)
                p.read_until(b"Decimal number ? ")
                p.send(b"\x03")
                self.assertEqual(p.wait(), -signal.SIGINT)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(names(d), [])


# -- vorla -s ---------------------------------------------------------------------------------------------

class VorlaSaveTest(LinuxCase):
    def test_periodic_save_is_a_whole_file_that_resumes_after_sigkill(self):
        for prog in E_PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                h = self.held(prog, HELD[prog] + ["-s:1"], d)
                h.read_until(texts.E_HEADING_1)
                h.hold()
                time.sleep(1.2)  # the save interval passes while the run waits
                h.read_until(SAVING[prog])
                h.hold()  # past the save: the file is whole by now
                saved = self.assertSavedContext(prog, d, 1)
                self.assertGreaterEqual(saved["elapsed"], 1000)
                self.assertEqual(saved["count"], 20000)
                h.proc.kill()
                h.finish()
                self.assertResumesToTheEnd(prog, d, HELD[prog])

    def test_no_periodic_save_while_a_decimals_file_is_written(self):
        for prog in E_PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                h = self.held(prog, HELD[prog] + ["-s:1"], d)
                entry = texts.entry(prog, announced(20000, BITS[prog]), "E.1")
                h.read_until(entry)
                at = h.err.index(entry)
                h.hold()
                time.sleep(1.2)
                status, err = h.finish()
                self.assertEqual(status, 0, err[-300:])
                heading_2 = err.index(texts.E_HEADING_2, at)
                self.assertAbsent(SAVING[prog], err[at:heading_2])
                self.assertIn(SAVING[prog], err[heading_2:])  # due since the writer: the first poll saves
                self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)}, whole_files(prog, HELD[prog]))

    def test_a_complete_run_removes_its_periodic_save(self):
        d = self.subdir("vorla")
        # Stopped past the save interval as the series begins, on one thread,
        # whose series then still has its passes to look at the clock.
        status, err = self.paced("vorla", ["-n:400000", "-s:1", "-j:1"], d, [texts.E_HEADING_1], 1.2)
        self.assertEqual(status, 0, err[-300:])
        self.assertGreaterEqual(err.count(SAVING["vorla"]), 1)
        self.assertEqual(sorted(names(d)), ["E.1", "E.2"])
        for name in ("E.1", "E.2"):
            self.assertEqual(decimals_of(read(os.path.join(d, name)))[:400000], REF["e"][:400000])

    def test_usage_text_has_the_save_line_after_the_refresh_line(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["--help"], self.dir)
                self.assertIn(b"\n -t:x to display the percentage every x seconds (default=2s)\n"
                              b" -s:x to save the data every x seconds\n", r.stdout)


# -- the terminal's width ---------------------------------------------------------------------------

def tokens_regex(tokens, prefix=False):
    """The regex of a line, or of any of its beginnings."""
    def whole(t):
        return {"num": rb"\d+", "spaces": b" *", "cents": rb"(?:\.\d\d)?"}.get(t, re.escape(t))

    def start(t):
        if t in ("num", "spaces"):
            return {"num": rb"\d*", "spaces": b" *"}[t]
        if t == "cents":
            return rb"(?:|\.|\.\d|\.\d\d)"
        return b"(?:" + b"|".join(re.escape(t[:i]) for i in range(len(t) + 1)) + b")"

    if not prefix:
        return b"".join(whole(t) for t in tokens)
    if not tokens:
        return b""
    return b"(?:" + start(tokens[0]) + b"|" + whole(tokens[0]) + tokens_regex(tokens[1:], True) + b")"


PERCENT = ["spaces", "num", b".", "num", b"%  "]
REWRITTEN = {
    "method": PERCENT + [b"Terms:", "num", b"  Term/sec:", "num", b"  Time:", "num", "cents", b"s"],
    "writer": PERCENT + [b"Decimal/sec:", "num", b" Time:", "num", "cents", b"s"],
    "vorla saving": [SAVING["vorla"][1:]],
    "pi saving": [SAVING["pi"][1:]],
}


class LineWidthTest(LinuxCase):
    def rewritten_lines(self, raw):
        """The lines that start with a carriage return and rewrite the one
        before (progress, final and saving lines)."""
        segments = [s for s in re.findall(rb"\r(?!\n)([^\r\n]*)", raw) if s]
        return [s for s in segments if re.match(rb" *\d+\.\d\d%|Saving", s)], segments

    def check_lines(self, raw, columns):
        lines, segments = self.rewritten_lines(raw)
        self.assertGreater(len(lines), 10)
        for s in segments:
            if s not in lines:
                self.assertAbsent(ERASE, s)
        cut = 0
        for line in lines:
            self.assertTrue(line.endswith(ERASE), line)
            text = line[:-len(ERASE)]
            self.assertAbsent(ERASE, text)
            whole = any(re.fullmatch(tokens_regex(t), text) for t in REWRITTEN.values())
            if columns and len(text) == columns - 1:
                cut += 1
                self.assertTrue(any(re.fullmatch(tokens_regex(t, True), text) for t in REWRITTEN.values()), text)
            else:
                self.assertTrue(whole, text)
                if columns:
                    self.assertLess(len(text), columns - 1)
        if columns:
            self.assertGreater(cut, 0)

    def test_rewritten_lines_erase_the_rest_and_never_wrap(self):
        for prog in PROGRAMS:
            for columns in (40, 12, 0):
                with self.subTest(prog=prog, columns=columns):
                    def size():
                        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

                    whole = self.pty(prog, ["-n:400", "-t:-1"] + formula(prog), self.subdir("%s-%d" % (prog, columns)),
                                     preexec=size)
                    self.assertEqual(whole.wait(), 0)
                    stopped = self.pty(prog, ["-n:400", "-t:-1"] + formula(prog),
                                       self.subdir("%s-%d-esc" % (prog, columns)), preexec=size,
                                       typed=b"x" * 20 + ESC)
                    self.assertEqual(stopped.wait(), 255)
                    raw = bytes(whole.raw) + bytes(stopped.raw)
                    self.check_lines(raw, columns)
                    saving = SAVING[prog][1:]
                    self.assertIn(b"\r" + (saving[:columns - 1] if columns else saving) + ERASE, raw)

    def test_in_a_pipe_the_lines_are_unchanged(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["-n:400", "-t:-1"] + formula(prog), self.subdir(prog))
                self.assertEqual(r.returncode, 0)
                self.assertAbsent(ERASE, r.stderr)
                self.assertAbsent(b"\x1b", r.stderr)
                lines, _ = self.rewritten_lines(r.stderr)
                self.assertGreater(len(lines), 10)
                for line in lines:
                    self.assertTrue(any(re.fullmatch(tokens_regex(t), line) for t in REWRITTEN.values()), line)


# -- the other build, --help, --version, rates ----------------------------------------------------------

class BuildsTest(LinuxCase):
    def test_vorla_and_vorla16_refuse_each_others_context_file(self):
        for maker, reader in (("vorla16", "vorla"), ("vorla", "vorla16")):
            for args in ([], ["-n:1000"]):
                with self.subTest(saved_by=maker, read_by=reader, args=args):
                    d = self.subdir("%s-%s-%s" % (maker, reader, args))
                    p = self.pty(maker, ["-n:1000", "-t:-1"], d, typed=b"xxxx" + ESC)
                    self.assertEqual(p.wait(), 255)
                    age(os.path.join(d, CONTEXT[maker]))
                    before = snapshot(d)
                    r = pipe_run(reader, args, d)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertTrue(r.stderr.endswith(FOREIGN[reader]), r.stderr[-300:])
                    self.assertAbsent(texts.DAMAGED_END, r.stderr)
                    self.assertEqual(snapshot(d), before)
                    # the maker takes its own file back
                    self.assertResumesToTheEnd(maker, d, ["-n:1000", "-t:-1"])

    def test_help_writes_the_usage_text_to_standard_output(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                with open(os.path.join(d, CONTEXT[prog]), "wb") as f:
                    f.write(b"not read")
                age(os.path.join(d, CONTEXT[prog]))
                before = snapshot(d)
                r = pipe_run(prog, ["--help"], d, stdin=b"100\n0\n1\n")
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, b"")
                self.assertIn(b"Syntax: %s [parameters]" % EXE[prog].encode(), r.stdout)
                self.assertIn(b" -n:x to compute x decimals\n", r.stdout)
                self.assertTrue(r.stdout.endswith(b"-" * 64 + b"\n"), r.stdout[-100:])
                self.assertAbsent(b"Decimal number ?", r.stdout)
                self.assertEqual(snapshot(d), before)
            with self.subTest(prog=prog, at="terminal"):
                p = self.pty(prog, ["--help"], self.subdir(prog + "-terminal"))
                self.assertEqual(p.wait(), 0)
                self.assertAbsent(b"Decimal number ?", p.out)

    def test_version(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["--version"], self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, prog.encode() + b" 1.0\n", b""))
                self.assertEqual(names(self.dir), [])

    def test_rates_under_a_negative_refresh_time_come_from_the_interval(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["-n:3000", "-t:-1"] + formula(prog), self.subdir(prog))
                self.assertEqual(r.returncode, 0)
                rates = [int(x) for x in re.findall(rb"Term/sec:(\d+)  Time:\d+s", r.stderr)]
                writer = [int(x) for x in re.findall(rb"Decimal/sec:(\d+) Time:\d+s", r.stderr)]
                for name, figures in (("Term/sec", rates), ("Decimal/sec", writer)):
                    self.assertGreater(len(figures), 100, name)
                    self.assertLess(max(figures), 2**31, name)
                    self.assertGreater(sum(1 for x in figures if x > 0), len(figures) // 2, name)


if __name__ == "__main__":
    unittest.main()

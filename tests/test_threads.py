#!/usr/bin/env python3
"""Runs on teams of threads, stopped in each phase and resumed on other
counts of threads.

Every run stopped here must resume to the files of an uninterrupted -j:1
run, byte for byte, and those hold the true decimals of tests/ref and the
model's digits past them. A context file saved on threads must be the one
that the one-thread arithmetic leaves at the pass its header names: the
numbers come from the models of testlib.models at that pass, and are
compared byte for byte with the header, the clock fields aside.

Each run is held still at a text it writes (testlib.hold): a phase's heading
comes before its first pass, a saving line before its file, and keys typed
or signals sent during the hold wait for the run. On a team (-t:30) a round
of passes ends where the clock says a look at the keys, a progress line or
a periodic save is due; a run held past that interval makes its next round
a single pass and looks, saves or writes its line right after it. So a
stop lands on the pass the test names, whatever the machine's speed:

- ESC at a phase's first pass: typed while the run is held at the heading.
- ESC further in: held at the heading past the save interval (-s:1), the
  run saves at the phase's first pass; ESC typed while it writes that save's
  line is taken at the second pass.
- ESC half-way through a decimals file: a writer on a team has no text to
  hold it at between its first pass and its first progress line, a refresh
  time later; there the run goes digit by digit (-t:-1), its line after
  every digit, and is held at the line of the digit that makes 50%.
"""
import os
import re
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# These are the passes on a team, stopped at the pass a test names: the
# split engine, which has no passes to name, is stopped in test_engines.py.
os.environ["VORLA_PI_ENGINE"] = "passes"
from testlib import hold, texts  # noqa: E402
from testlib.case import Case  # noqa: E402
from testlib.files import MINUS_ONE_SECOND, PI_CONTEXTS, VORLA_CONTEXT, decimals_of, files_of, layout  # noqa: E402
from testlib.files import read_or_none, temp_files, write  # noqa: E402
from testlib.models import (PI_WEIGHTS, announced, arctangent, drop_interval, e_model, lead_of,  # noqa: E402
                            limbs_for, pi_digits, pi_sum, scaled_arctangent, writer_limbs, writer_number)
from testlib.programs import BITS, GUARD, REF, require, run, uninterrupted  # noqa: E402
from testlib.texts import CONTEXT, ESC, SAVING  # noqa: E402

# From this count on a run without -j computes on every CPU.
COUNT = 20000
# A refresh time longer than any run here: on a team, no progress line
# inside a phase. -t:1 gives a line at every pass that follows a hold of a
# second; -t:-1 a line after every single step, on the caller's thread.
ON_A_TEAM, EVERY_SECOND, EVERY_STEP = "-t:30", "-t:1", "-t:-1"
# Held this long, a run has passed its save interval (-s:1, 1000 ticks) and
# its refresh time of -t:1.
PAST_A_SECOND = 1.1
SLACK = 10  # decimals at the end that truncation may have changed

# The most a pass of a team does: terms of e, terms of an arctangent, digits.
E_PASS, ATN_PASS, WRITER_PASS = 64, 31, 19


class Kind:
    """A program and formula, and its phases: each (phase, the text that
    shows it has begun, the decimals file it writes or None)."""

    def __init__(self, prog, formula, phases):
        self.prog, self.formula, self.phases = prog, formula, phases
        self.count = COUNT
        self.bits = BITS[prog]
        self.N = limbs_for(self.count, self.bits)
        self.layout = (PI_CONTEXTS if formula else VORLA_CONTEXT)[self.bits]
        self.files = [name for _, _, name in phases if name]
        self.checked = False  # its -j:1 files against the decimals and the model

    def args(self, refresh, *more):
        return ["-n:%d" % self.count, refresh] + (["-f:%d" % self.formula] if self.formula else []) + list(more)

    def phase(self, number):
        return next(p for p in self.phases if p[0] == number)

    def methods(self):
        """The phases that compute rather than write."""
        return [phase for phase, _, name in self.phases if not name]

    def written_before(self, number):
        """The decimals files that runs have written when `number` begins."""
        return [name for phase, _, name in self.phases if name and phase < number]

    def model_digits(self, name):
        if self.formula:
            return pi_digits(self.count, self.formula, self.bits)
        m = e_model(self.count, self.bits)
        return m.e1 if name == "E.1" else m.e2

    def ticks(self, refresh):
        """refresh_time as the context file keeps it."""
        return {ON_A_TEAM: 30000, EVERY_SECOND: 1000, EVERY_STEP: MINUS_ONE_SECOND[self.bits]}[refresh]

    def done(self, h):
        """Steps the phase of header h has made: terms of its method, or at
        least the digits its writer has drawn."""
        phase = h["phase"]
        if self.phase(phase)[2]:
            return min(drawn_for(self, h["lead"]))
        if self.formula:
            return (h["series_n"] - 1) // 2
        return h["term"] - 2 if phase == 1 else h["term"] - h["nested"]

    def pass_most(self, phase):
        """The most steps one pass of a team makes in `phase`."""
        return WRITER_PASS if self.phase(phase)[2] else ATN_PASS if self.formula else E_PASS


def e_kind(prog):
    return Kind(prog, None, [
        (1, texts.E_HEADING_1.strip(), None),
        (2, b"decimals to file E.1...", "E.1"),
        (3, texts.E_HEADING_2.strip(), None),
        (4, b"decimals to file E.2...", "E.2"),
    ])


def pi_kind(prog, formula):
    first = {1: 1, 3: 7}[formula]
    series = [(first + i, b"Computing atn(1/%d)" % k, None) for i, (_, k) in enumerate(PI_WEIGHTS[formula])]
    writer = (first + len(series), b"decimales to file PI.%d..." % formula, "PI.%d" % formula)
    return Kind(prog, formula, series + [writer])


KINDS = {"vorla": lambda: e_kind("vorla"), "vorla16": lambda: e_kind("vorla16"),
         "pi_formula_1": lambda: pi_kind("pi", 1), "pi_formula_3": lambda: pi_kind("pi", 3),
         "pi32": lambda: pi_kind("pi32", 1)}

# What a run on single steps writes after each step of a method (the terms
# it shows), and after the digit of its writer that makes half the file.
PROGRESS = b"%  Terms:"
HALF_WRITTEN = b"\r50.00%  Decimal/sec:"


def threads(setting):
    return [setting] if setting else []


def stop_output(fd):
    """The terminal holds the output: the run's next write sleeps."""
    termios.tcflow(fd, termios.TCOOFF)


def resume_output(fd):
    termios.tcflow(fd, termios.TCOON)


SANITIZER_REPORT = re.compile(rb"(WARNING|ERROR): \w+Sanitizer")


class ThreadsCase(Case):
    @classmethod
    def setUpClass(cls):
        require("vorla", "vorla16", "pi", "pi32")

    def assertNoReport(self, out):
        found = SANITIZER_REPORT.search(out)
        if found:
            self.fail(bytes(out[found.start():found.start() + 6000]).decode("latin-1"))

    # -- what an uninterrupted run writes ----------------------------------------------

    def reference(self, kind):
        """The files of an uninterrupted -j:1 run, checked against the true
        decimals and the model."""
        w = uninterrupted(kind.prog, kind.args(ON_A_TEAM, "-j:1"))
        self.assertNoReport(w.stdout)
        self.assertEqual(w.returncode, 0, w.stdout[-300:])
        if not kind.checked:
            self.assertEqual(sorted(w.files), sorted(kind.files))
            proven = [int(m.group(1)) for m in re.finditer(texts.PROVEN, w.stdout)]
            self.assertEqual(len(proven), len(kind.files))
            ref = REF["pi" if kind.formula else "e"]
            for name, count in zip(kind.files, proven):
                digits = decimals_of(w.files[name])
                self.assertEqual(len(digits), announced(kind.count, kind.bits) + 1, name)
                self.assertGreaterEqual(count, kind.count - SLACK, name)
                self.assertEqual(digits[:count], ref[:count], name)
                self.assertEqual(w.files[name], layout(kind.model_digits(name)), name)
            kind.checked = True
        return w.files

    # -- held runs -----------------------------------------------------------------------

    def held_run(self, kind, args, d, *at, **options):
        """kind's program at a terminal, stopping at each text of `at` in turn."""
        return self.pty(kind.prog, args, d, preexec=hold.at(kind.prog, *at), **options)

    def at_hold(self, p):
        hold.stopped(p.pid, pump=p.pump)

    def saved(self, kind, d):
        """The header and numbers of the context file in d."""
        data = read_or_none(os.path.join(d, CONTEXT[kind.prog]))
        self.assertIsNotNone(data, "no context file")
        return data, kind.layout.decode(data)

    def assertEnded(self, kind, p, status):
        self.assertNoReport(p.out)
        self.assertEqual(status, 255, p.out[-300:])
        self.assertTrue(texts.ends_with(bytes(p.out), SAVING[kind.prog]), p.out[-200:])
        self.assertEqual(p.mode(), p.initial_mode)

    def assertFirstPass(self, kind, phase, h):
        """h was saved at the first pass of `phase` on a team."""
        self.assertEqual(h["phase"], phase)
        self.assertGreater(kind.done(h), 0)
        self.assertLessEqual(kind.done(h), kind.pass_most(phase))

    def assertNextPass(self, kind, phase, h, before):
        """h was saved at the pass after the one that saved `before`."""
        self.assertEqual(h["phase"], phase)
        self.assertGreater(kind.done(h), kind.done(before))
        self.assertLessEqual(kind.done(h), kind.done(before) + kind.pass_most(phase))

    # -- the files left -------------------------------------------------------------------------

    def assertContextOfModel(self, kind, data, refresh):
        """The context file is the one the one-thread arithmetic saves at the
        pass its header names under that refresh time; the clock fields are
        the file's own."""
        h = kind.layout.decode(data)
        candidates = (self.pi_contexts if kind.formula else self.e_contexts)(kind, h, kind.ticks(refresh))
        self.assertTrue(candidates, "no pass of the model has the counters %r" % header_of(kind, h))
        encoded = [kind.layout.encode(c) for c in candidates]
        if data not in encoded:
            differ = [name for name in kind.layout.fields + kind.layout.numbers if h[name] != candidates[0][name]]
            self.fail("phase %d: %s differ from the model's; header %r" % (h["phase"], differ, header_of(kind, h)))

    def e_contexts(self, kind, h, refresh):
        m = e_model(kind.count, kind.bits)
        base = dict(count=kind.count, refresh=refresh, phase=h["phase"], term=m.term, nested=0,
                    elapsed=h["elapsed"])
        if h["phase"] == 1:
            state = m.series_at(h["term"])
            if state is None:
                return []
            lead, t, s = state
            return [dict(base, term=h["term"], lead=lead, e_term=t, e_sum=s)]
        if h["phase"] == 3:
            x = m.nested_at(h["nested"])
            if x is None:
                return []
            return [dict(base, nested=h["nested"], lead=lead_of(x, m.N, m.bits), e_term=m.S, e_sum=x)]
        # A save while a file is written stores no method time, and the
        # writer's number as far as it has drawn digits: its limb count in
        # lead leaves k counts of digits.
        source = m.S if h["phase"] == 2 else m.X
        nested = 0 if h["phase"] == 2 else 2
        return [dict(base, nested=nested, lead=h["lead"], elapsed=0, e_term=source,
                     e_sum=writer_number(source, m.N, m.bits, drawn))
                for drawn in drawn_for(kind, h["lead"])]

    def pi_contexts(self, kind, h, refresh):
        N, bits, formula = kind.N, kind.bits, kind.formula
        parts = PI_WEIGHTS[formula]
        index = [p[0] for p in kind.phases].index(h["phase"])
        done = [k for _, k in parts[:index]]
        base = dict(decimals_count=kind.count, refresh_time=refresh, formula=formula, phase=h["phase"],
                    total_time=h["total_time"], series_elapsed=h["series_elapsed"],
                    atn57_cache=arctangent(57, N, bits).value if 57 in done else 0,
                    atn239_cache=arctangent(239, N, bits).value if 239 in done else 0)
        if index < len(parts):
            k = parts[index][1]
            if h["series_n"] % 2 == 0:
                return []
            power, target, sign, series_n = arctangent(k, N, bits).after((h["series_n"] - 1) // 2)
            return [dict(base, lead=lead_of(power, N, bits), series_sign=sign, series_n=series_n,
                         pi_sum=target if index == 0 else pi_sum(kind.count, formula, bits, index),
                         atn_work=0 if index == 0 else target, series_power=power)]
        # In the writer: the last series as it ended, scaled, and the sum;
        # the writer's own number is not saved.
        weight, k = parts[-1]
        a = arctangent(k, N, bits)
        power, _, sign, series_n = a.after(a.length)
        if not drawn_for(kind, h["lead"]):
            return []
        return [dict(base, lead=h["lead"], series_sign=sign, series_n=series_n, series_elapsed=0,
                     pi_sum=pi_sum(kind.count, formula, bits), atn_work=scaled_arctangent(k, weight, N, bits),
                     series_power=power)]

    def assertLeftAt(self, kind, phase, d, old=None):
        """What a run saved in `phase` leaves: the context file, the files of
        the phases before, and the one it was writing never begun: the
        user's older file at its name as it was, no temporary file."""
        reference = self.reference(kind)
        writing = kind.phase(phase)[2]
        expected = {name: reference[name] for name in kind.written_before(phase)}
        if writing and old is not None:
            expected[writing] = old
        left = files_of(d)
        self.assertEqual(sorted(left), sorted(list(expected) + [CONTEXT[kind.prog]]))
        for name, data in expected.items():
            self.assertEqual(left[name], data, name)
        for name in kind.files + [CONTEXT[kind.prog]]:
            self.assertEqual(temp_files(d, name), set(), name)

    def assertResumes(self, kind, d, setting):
        """The next run in d, on other threads, ends with the files of -j:1."""
        r = run(kind.prog, threads(setting), d, stderr=subprocess.PIPE)
        self.assertNoReport(r.stderr)
        self.assertEqual(r.returncode, 0, r.stderr[-300:])
        self.assertIn(texts.READING_LINE[kind.prog], r.stderr)
        self.assertEqual(files_of(d), self.reference(kind))


def drawn_for(kind, lead):
    """The counts of digits drawn whose last digit is drawn on `lead` limbs."""
    k, last = drop_interval(kind.bits), announced(kind.count, kind.bits) + 1
    first = (kind.N - lead) * k + 1
    return [j for j in range(max(first, 1), min(first + k, last + 1)) if writer_limbs(kind.N, kind.bits, j) == lead]


def header_of(kind, h):
    return {name: h[name] for name in kind.layout.fields}


# Where ESC falls in a phase, on which threads the run is stopped, and on
# which it resumes: each pairing of the three taken in turn.
PLACES = ("start", "middle")
STOPPED_ON = ("-j:4", None)
RESUMED_ON = ("-j:1", "-j:3", None)


class EscapeTest(ThreadsCase):
    """ESC at a terminal in each phase, at its first pass and further in."""

    def escape(self, kind, setting, phase, place, d):
        """A run given ESC in `phase` at `place`; the refresh time it ran
        with, and the periodic save it made at the pass before the ESC, if
        any."""
        heading, writing = kind.phase(phase)[1:]
        earlier = None
        if place == "start":
            refresh = ON_A_TEAM
            p = self.held_run(kind, kind.args(refresh, *threads(setting)), d, heading)
            self.at_hold(p)
            p.queue(ESC)
            hold.release(p.pid, to_keys=True)
        elif writing:
            refresh = EVERY_STEP
            p = self.held_run(kind, kind.args(refresh, *threads(setting)), d, heading, HALF_WRITTEN)
            self.at_hold(p)
            hold.release(p.pid)
            self.at_hold(p)
            # at every step a look at the keys, before its line
            p.queue(ESC)
            hold.release(p.pid)
        else:
            refresh = ON_A_TEAM
            saving = SAVING[kind.prog]
            p = self.held_run(kind, kind.args(refresh, "-s:1", *threads(setting)), d, heading, saving, saving)
            self.at_hold(p)
            time.sleep(PAST_A_SECOND)  # a save is due at the first pass
            hold.release(p.pid)
            self.at_hold(p)
            p.queue(ESC)
            hold.release(p.pid, to_keys=True)
            self.at_hold(p)  # the ESC's save begins; the periodic one is whole
            earlier, _ = self.saved(kind, d)
            hold.release(p.pid)
        self.assertEnded(kind, p, p.wait())
        return refresh, earlier

    def check(self, name):
        kind = KINDS[name]()
        cases = [(phase, place) for phase, _, _ in kind.phases for place in PLACES]
        for i, (phase, place) in enumerate(cases):
            stopped, resumed = STOPPED_ON[(i + i // 2) % 2], RESUMED_ON[i % 3]
            with self.subTest(phase=phase, place=place, stopped=stopped, resumed=resumed):
                writing = kind.phase(phase)[2]
                old = b"the user's own %s\n" % writing.encode() if writing else None
                d = self.subdir("%s-%d-%s" % (kind.prog, phase, place))
                if old:
                    write(os.path.join(d, writing), old)
                refresh, earlier = self.escape(kind, stopped, phase, place, d)
                data, h = self.saved(kind, d)
                self.assertContextOfModel(kind, data, refresh)
                if place == "start":
                    self.assertFirstPass(kind, phase, h)
                elif writing:
                    self.assertEqual(h["phase"], phase)
                    self.assertTrue(kind.N // 4 < h["lead"] < kind.N * 3 // 4, h["lead"])
                else:
                    self.assertContextOfModel(kind, earlier, refresh)
                    before = kind.layout.decode(earlier)
                    self.assertFirstPass(kind, phase, before)
                    self.assertNextPass(kind, phase, h, before)
                self.assertLeftAt(kind, phase, d, old)
                self.assertResumes(kind, d, resumed)

    def test_vorla(self):
        self.check("vorla")

    def test_vorla16(self):
        self.check("vorla16")

    def test_pi_formula_1(self):
        self.check("pi_formula_1")

    def test_pi_formula_3(self):
        self.check("pi_formula_3")

    def test_pi32(self):
        self.check("pi32")


class KillTest(ThreadsCase):
    """SIGKILL after a periodic save (-s:1) of a run on threads, in each
    phase that computes: the save at its first pass, or at its second."""

    def kill_after_save(self, kind, setting, phase, place, d):
        """A run in `phase` held past its save interval, so that it saves at
        the pass after the hold, and killed at the next text after the save
        (a line, the next save's, the phase's final one): the file saved is
        whole and no other has begun. The refresh time it ran with, and the
        save before the last, if any."""
        heading, saving = kind.phase(phase)[1], SAVING[kind.prog]
        earlier = None
        if place == "start":
            refresh = ON_A_TEAM
            p = self.held_run(kind, kind.args(refresh, "-s:1", *threads(setting)), d, heading, saving, b"\r")
            self.at_hold(p)
            time.sleep(PAST_A_SECOND)
            hold.release(p.pid)
            self.at_hold(p)
            hold.release(p.pid)
        else:
            # A second held past, the pass after the first save is a refresh
            # point; held at its line, it saves as well.
            refresh = EVERY_SECOND
            p = self.held_run(kind, kind.args(refresh, "-s:1", *threads(setting)), d,
                              heading, saving, PROGRESS, saving, b"\r")
            for _ in range(2):
                self.at_hold(p)
                time.sleep(PAST_A_SECOND)
                hold.release(p.pid)
            self.at_hold(p)
            earlier, _ = self.saved(kind, d)
            time.sleep(PAST_A_SECOND)
            hold.release(p.pid)
            self.at_hold(p)
            hold.release(p.pid)
        self.at_hold(p)
        os.kill(p.pid, signal.SIGKILL)
        status = p.wait()
        self.assertNoReport(p.out)
        self.assertEqual(status, -signal.SIGKILL, p.out[-300:])
        return refresh, earlier

    def check(self, name):
        kind = KINDS[name]()
        cases = [(phase, place) for phase in kind.methods() for place in PLACES]
        for i, (phase, place) in enumerate(cases):
            stopped, resumed = STOPPED_ON[(i + i // 2) % 2], RESUMED_ON[i % 3]
            with self.subTest(phase=phase, place=place, stopped=stopped, resumed=resumed):
                d = self.subdir("%s-%d-killed-%s" % (kind.prog, phase, place))
                refresh, earlier = self.kill_after_save(kind, stopped, phase, place, d)
                data, h = self.saved(kind, d)
                self.assertContextOfModel(kind, data, refresh)
                if place == "start":
                    self.assertFirstPass(kind, phase, h)
                else:
                    self.assertContextOfModel(kind, earlier, refresh)
                    before = kind.layout.decode(earlier)
                    self.assertFirstPass(kind, phase, before)
                    self.assertNextPass(kind, phase, h, before)
                self.assertLeftAt(kind, phase, d)
                self.assertResumes(kind, d, resumed)

    def test_vorla(self):
        self.check("vorla")

    def test_vorla16(self):
        self.check("vorla16")

    def test_pi_formula_1(self):
        self.check("pi_formula_1")

    def test_pi_formula_3(self):
        self.check("pi_formula_3")

    def test_pi32(self):
        self.check("pi32")


class StopTest(ThreadsCase):
    """Ctrl-Z at a terminal and SIGTSTP, then SIGCONT, again and again in a
    run that has started its threads: each stop hands the terminal back as
    the user had it, each continue takes the keys again, and ESC after them
    saves the model's numbers, in the phase it was stopped in, and leaves
    the terminal as it was.

    The run goes step by step (-t:-1), a line after each (single steps run
    on the main thread, the team idle), and is held at the line of its
    thousandth term of a phase in the middle, then in a write to the
    terminal, its output suspended. A build with ThreadSanitizer takes a
    signal only once such a write returns: the output goes on until the
    stop, and is suspended again before the run continues. So each stop
    lets the run go a step at the most."""

    STOPS = 4
    HELD_AT = 1000

    def check(self, name):
        kind = KINDS[name]()
        phase, heading, _ = kind.phases[len(kind.phases) // 2]
        for how, setting, resumed in ((b"\x1a", None, "-j:3"), ("SIGTSTP", "-j:4", None)):
            with self.subTest(how=how, stopped=setting, resumed=resumed):
                d = self.subdir("%s-%s" % (kind.prog, setting))
                p = self.held_run(kind, kind.args(EVERY_STEP, *threads(setting)), d,
                                  heading, b"  Terms:%d  " % self.HELD_AT, own_mode=True)
                self.at_hold(p)
                hold.release(p.pid)
                self.at_hold(p)
                stop_output(p.slave)
                hold.release(p.pid)
                self.sleeping_write(p)
                for _ in range(self.STOPS):
                    p.wait_key_mode()
                    if how == "SIGTSTP":
                        os.kill(p.pid, signal.SIGTSTP)
                    else:
                        p.send(how)  # which lets the terminal's output go, too
                    resume_output(p.slave)
                    self.assertEqual(p.wait_stopped(), signal.SIGSTOP)
                    self.assertEqual(p.mode(), p.initial_mode)
                    stop_output(p.slave)
                    os.kill(p.pid, signal.SIGCONT)
                    p.wait_key_mode()
                    self.sleeping_write(p)
                # a look at the keys at every step
                p.queue(ESC)
                resume_output(p.slave)
                self.assertEnded(kind, p, p.wait())
                data, h = self.saved(kind, d)
                self.assertContextOfModel(kind, data, EVERY_STEP)
                self.assertEqual(h["phase"], phase)
                self.assertIn(kind.done(h), range(self.HELD_AT, self.HELD_AT + self.STOPS + 1))
                self.assertLeftAt(kind, phase, d)
                self.assertResumes(kind, d, resumed)

    def sleeping_write(self, p):
        """Until the run sleeps in a write to the terminal."""
        deadline = time.monotonic() + GUARD
        while (hold.writing(p.pid) or (None,))[0] not in (1, 2):
            self.assertFalse(p.exited(), p.out[-300:])
            self.assertLess(time.monotonic(), deadline, "the run never reached its write")
            time.sleep(0.001)

    def test_vorla(self):
        self.check("vorla")

    def test_vorla16(self):
        self.check("vorla16")

    def test_pi_formula_1(self):
        self.check("pi_formula_1")

    def test_pi_formula_3(self):
        self.check("pi_formula_3")

    def test_pi32(self):
        self.check("pi32")


if __name__ == "__main__":
    unittest.main()

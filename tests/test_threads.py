#!/usr/bin/env python3
"""Runs on teams of threads, stopped in each phase and resumed on other
counts of threads.

Every run stopped here must resume to the files of an uninterrupted -j:1
run, byte for byte, and those hold the true decimals of tests/ref and the
model's digits past them. A context file saved on threads must be the one
that the one-thread arithmetic leaves at the pass its header names: the
numbers come from the models of testlib.models at that pass, and are
compared byte for byte with the header, the clock fields aside.

Runs are held at a phase's boundary by their own terminal. With -t:30 a
run writes nothing inside a phase but a periodic save's line; with the
terminal's output suspended (tcflow) once a phase's heading has shown, the
run sleeps in a write, and the test reads from /proc what it writes there:
the other writes go through one by one until the run sleeps in the phase's
final line, before the next phase begins. Held longer than the tenth of a
second between its looks at the keys, the run looks at the keys after the
first pass it makes once its output goes on: an ESC typed during the hold
lands at the next phase's first pass. For an ESC further in, the run goes
on for a fraction of the time the phase lasted in an uninterrupted run, is
stopped (SIGSTOP), given the ESC and continued; its threads end their round
at the next pass, where the ESC is read. Where the machine was slow to stop
it and the save comes from a later phase, the stop is tried again sooner;
the numbers are checked wherever it landed.
"""
import os
import platform
import re
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import texts  # noqa: E402
from testlib.case import Case  # noqa: E402
from testlib.files import PI_CONTEXTS, VORLA_CONTEXT, decimals_of, files_of, layout, names, read  # noqa: E402
from testlib.files import read_or_none, temp_files, write  # noqa: E402
from testlib.models import (PI_WEIGHTS, announced, arctangent, drop_interval, e_model, lead_of,  # noqa: E402
                            limbs_for, pi_digits, pi_sum, scaled_arctangent, writer_limbs, writer_number)
from testlib.programs import BITS, GUARD, REF, instrumented, require, run, thread_sanitized, uninterrupted  # noqa: E402
from testlib.texts import CONTEXT, ESC, SAVING  # noqa: E402

# A refresh time longer than any run here: no progress line inside a phase.
REFRESH = ["-t:30"]
REFRESH_TICKS = 30000
# Longer than the 0.1 s between two looks at the keys.
HOLD = 0.25
SLACK = 10  # decimals at the end that truncation may have changed


class Kind:
    """A program and formula, its count of decimals, and its phases: each
    (phase, the text that shows it has begun, the decimals file it writes
    or None)."""

    def __init__(self, prog, formula, counts, phases, sized=True):
        self.prog, self.formula, self.phases = prog, formula, phases
        # The sanitizers' builds take several times as long: a smaller count
        # keeps their phases about as long as the plain build's.
        self.count = counts[1] if sized and instrumented(prog) else counts[0]
        self.bits = BITS[prog]
        self.N = limbs_for(self.count, self.bits)
        self.args = ["-n:%d" % self.count] + REFRESH + (["-f:%d" % formula] if formula else [])
        self.layout = (PI_CONTEXTS if formula else VORLA_CONTEXT)[self.bits]
        self.files = [name for _, _, name in phases if name]
        self.checked = False  # its -j:1 files against the decimals and the model

    def phase(self, number):
        return next(p for p in self.phases if p[0] == number)

    def before(self, number):
        """The phase before `number`, or None for the first."""
        at = [p[0] for p in self.phases].index(number)
        return self.phases[at - 1] if at else None

    def written_before(self, number):
        """The decimals files that runs have written when `number` begins."""
        return [name for phase, _, name in self.phases if name and phase < number]

    def model_digits(self, name):
        if self.formula:
            return pi_digits(self.count, self.formula, self.bits)
        m = e_model(self.count, self.bits)
        return m.e1 if name == "E.1" else m.e2


def e_kind(prog, sized):
    return Kind(prog, None, (150000, 40000), [
        (1, texts.E_HEADING_1.strip(), None),
        (2, b"decimals to file E.1...", "E.1"),
        (3, texts.E_HEADING_2.strip(), None),
        (4, b"decimals to file E.2...", "E.2"),
    ], sized)


def pi_kind(prog, formula, sized):
    first = {1: 1, 3: 7}[formula]
    series = [(first + i, b"Computing atn(1/%d)" % k, None) for i, (_, k) in enumerate(PI_WEIGHTS[formula])]
    writer = (first + len(series), b"decimales to file PI.%d..." % formula, "PI.%d" % formula)
    return Kind(prog, formula, (60000, 20000), series + [writer], sized)


# sized: the count made smaller for the sanitizers' builds.
KINDS = {"vorla": lambda sized=True: e_kind("vorla", sized), "vorla16": lambda sized=True: e_kind("vorla16", sized),
         "pi_formula_1": lambda sized=True: pi_kind("pi", 1, sized),
         "pi_formula_3": lambda sized=True: pi_kind("pi", 3, sized),
         "pi32": lambda sized=True: pi_kind("pi32", 1, sized)}


def threads(setting):
    return [setting] if setting else []


# write(2), the call a held run sleeps in.
WRITE_CALL = {"x86_64": 1, "aarch64": 64, "riscv64": 64}[platform.machine()]


def terminal_write(pid):
    """What the run's main thread is writing to the terminal where it sleeps
    in write(2) there; None elsewhere."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except FileNotFoundError:
        return None
    if len(fields) < 4 or fields[0] != str(WRITE_CALL) or int(fields[1], 16) not in (1, 2):
        return None
    try:
        with open("/proc/%d/mem" % pid, "rb") as f:
            f.seek(int(fields[2], 16))
            return f.read(min(int(fields[3], 16), 256))
    except (FileNotFoundError, ProcessLookupError):
        return None


# How the final line of a phase begins, at a terminal.
FINAL_LINE = b"\r100.00%"


def stop_output(fd=1):
    """The terminal holds the output: the run's next write sleeps."""
    termios.tcflow(fd, termios.TCOOFF)


def resume_output(fd):
    termios.tcflow(fd, termios.TCOON)


SANITIZER_REPORT = re.compile(rb"(WARNING|ERROR): \w+Sanitizer")


class ThreadsCase(Case):
    @classmethod
    def setUpClass(cls):
        require("vorla", "vorla16", "pi", "pi32")
        cls.durations = {}

    def assertNoReport(self, out):
        found = SANITIZER_REPORT.search(out)
        if found:
            self.fail(bytes(out[found.start():found.start() + 6000]).decode("latin-1"))

    # -- what an uninterrupted run writes ----------------------------------------------

    def reference(self, kind):
        """The files of an uninterrupted -j:1 run, checked against the true
        decimals and the model."""
        w = uninterrupted(kind.prog, kind.args + ["-j:1"])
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

    def phase_durations(self, kind, setting):
        """Seconds each phase lasted in an uninterrupted run at a terminal
        on these threads, whose files must be those of -j:1."""
        key = (kind.prog, kind.formula, setting)
        if key not in self.durations:
            d = self.subdir("whole-%s-%s" % (kind.prog, setting))
            p = self.pty(kind.prog, kind.args + threads(setting), d)
            began = {}
            while not p.exited():
                p.pump(0.001)
                for phase, text, _ in kind.phases:
                    if phase not in began and text in p.out:
                        began[phase] = time.monotonic()
            ended = time.monotonic()
            self.assertEqual(p.wait(), 0, p.out[-300:])
            self.assertNoReport(p.out)
            self.assertEqual(sorted(began), [phase for phase, _, _ in kind.phases], p.out[-300:])
            self.assertEqual(files_of(d), self.reference(kind))
            starts = [began[phase] for phase, _, _ in kind.phases] + [ended]
            self.durations[key] = {phase: starts[i + 1] - starts[i] for i, (phase, _, _) in enumerate(kind.phases)}
        return self.durations[key]

    # -- held runs -----------------------------------------------------------------------

    def held(self, kind, args, phase, d, **options):
        """A run held at the boundary before `phase`: its output suspended,
        it sleeps in a write, at its first or in the final line of the phase
        before. Writes before that one (the end of the heading, the line of
        a periodic save) are let through one by one."""
        before = kind.before(phase)
        if before is None:
            p = self.pty(kind.prog, args, d, preexec=stop_output, **options)
            self.sleeping_write(p, lambda text: text is not None)
            return p
        p = self.pty(kind.prog, args, d, **options)
        p.read_until(before[1])
        stop_output(p.slave)
        while True:
            text = self.sleeping_write(p, lambda text: text is not None)
            if text.startswith(FINAL_LINE):
                return p
            resume_output(p.slave)
            self.sleeping_write(p, lambda now: now != text)
            stop_output(p.slave)

    def sleeping_write(self, p, until):
        """Polls terminal_write until `until` takes what it gives."""
        deadline = time.monotonic() + GUARD
        while True:
            text = terminal_write(p.pid)
            if until(text):
                return text
            self.assertFalse(p.exited(), p.out[-300:])
            self.assertLess(time.monotonic(), deadline, "the run never reached its write")
            time.sleep(0.001)

    def escape(self, kind, setting, phase, delay, d):
        """ESC in a run held before `phase`: typed during the hold (delay
        None), or once the run has gone on for `delay` seconds. False where
        the run had ended by then."""
        p = self.held(kind, kind.args + threads(setting), phase, d)
        time.sleep(HOLD)
        if delay is None:
            p.send(ESC)
            self.queued(p)
            resume_output(p.slave)
        else:
            resume_output(p.slave)
            time.sleep(delay)
            os.kill(p.pid, signal.SIGSTOP)
            p.send(ESC)
            self.queued(p)
            time.sleep(HOLD)
            os.kill(p.pid, signal.SIGCONT)
        status = p.wait()
        self.assertNoReport(p.out)
        if status == 0 and delay and not os.path.exists(os.path.join(d, CONTEXT[kind.prog])):
            return False
        self.assertEqual(status, 255, p.out[-300:])
        self.assertTrue(texts.ends_with(bytes(p.out), SAVING[kind.prog]), p.out[-200:])
        self.assertEqual(p.mode(), p.initial_mode)
        return True

    def queued(self, p):
        """Until the key waits in the terminal's input queue. Before the run
        takes the keys the queue is a line's, which counts only whole lines:
        there the time given is enough."""
        deadline = time.monotonic() + 0.2
        while p.pending_input() == 0 and time.monotonic() < deadline:
            time.sleep(0.002)

    def landed(self, kind, phase, name, attempt, tries, killed=False):
        """attempt(d, try) with each of the tries in a fresh directory until
        the context file it leaves was saved in `phase`; the directory and
        the file. A save can come from a later phase only, where the run was
        stopped late, or none where it went on to its end (attempt False).
        Where `killed`, an attempt caught writing a decimals file after the
        phase's last save counts as late too."""
        seen = []
        for n, attempt_args in enumerate(tries):
            d = self.subdir("%s-%d-%d-%s" % (kind.prog, phase, n, name))
            if not attempt(d, attempt_args):
                seen.append("the end")
                continue
            data = read_or_none(os.path.join(d, CONTEXT[kind.prog]))
            self.assertIsNotNone(data, "no context file")
            saved = kind.layout.decode(data)["phase"]
            self.assertGreaterEqual(saved, phase)
            if killed and saved == phase and self.went_on(kind, phase, d):
                # The save was the phase's last and the run had begun its
                # next file when SIGKILL came: a later moment, not a fault.
                seen.append("%d, then a decimals file begun" % saved)
                continue
            if saved == phase:
                return d, data
            seen.append(saved)
        self.fail("no attempt left a save of phase %d: %r" % (phase, seen))

    @staticmethod
    def went_on(kind, phase, d):
        """A decimals file was under way, or one of a later phase written."""
        later = [name for p, _, name in kind.phases if name and p > phase]
        return (any(temp_files(d, name) for name in kind.files)
                or any(os.path.exists(os.path.join(d, name)) for name in later))

    # -- the files left -------------------------------------------------------------------------

    def assertContextOfModel(self, kind, data):
        """The context file is the one the one-thread arithmetic saves at the
        pass its header names; the clock fields are the file's own."""
        h = kind.layout.decode(data)
        candidates = (self.pi_contexts if kind.formula else self.e_contexts)(kind, h)
        self.assertTrue(candidates, "no pass of the model has the counters %r" % header_of(kind, h))
        encoded = [kind.layout.encode(c) for c in candidates]
        if data not in encoded:
            differ = [name for name in kind.layout.fields + kind.layout.numbers if h[name] != candidates[0][name]]
            self.fail("phase %d: %s differ from the model's; header %r" % (h["phase"], differ, header_of(kind, h)))

    def e_contexts(self, kind, h):
        m = e_model(kind.count, kind.bits)
        base = dict(count=kind.count, refresh=REFRESH_TICKS, phase=h["phase"], term=m.term, nested=0,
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

    def pi_contexts(self, kind, h):
        N, bits, formula = kind.N, kind.bits, kind.formula
        parts = PI_WEIGHTS[formula]
        index = [p[0] for p in kind.phases].index(h["phase"])
        done = [k for _, k in parts[:index]]
        base = dict(decimals_count=kind.count, refresh_time=REFRESH_TICKS, formula=formula, phase=h["phase"],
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

    def check(self, name):
        kind = KINDS[name]()
        cases = [(phase, place) for phase, _, _ in kind.phases for place in PLACES]
        for i, (phase, place) in enumerate(cases):
            stopped, resumed = STOPPED_ON[(i + i // 2) % 2], RESUMED_ON[i % 3]
            with self.subTest(phase=phase, place=place, stopped=stopped, resumed=resumed):
                writing = kind.phase(phase)[2]
                old = b"the user's own %s\n" % writing.encode() if writing else None

                def attempt(d, delay):
                    if old:
                        write(os.path.join(d, writing), old)
                    return self.escape(kind, stopped, phase, delay, d)

                if place == "start":
                    tries = (None, None, None)
                else:
                    lasted = self.phase_durations(kind, stopped)[phase]
                    tries = (lasted / 3, lasted / 10, 0.0)
                d, data = self.landed(kind, phase, place, attempt, tries)
                self.assertContextOfModel(kind, data)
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


# Where a kill follows a periodic save: the phase, and the save at its first
# pass (the save clock has run through the hold before the phase, so the
# first phase has none there) or further in.
KILLED = {"vorla": ((1, "middle"), (3, "start"), (3, "middle")),
          "vorla16": ((1, "middle"), (3, "start"), (3, "middle")),
          "pi_formula_1": ((1, "middle"), (2, "start"), (2, "middle")),
          "pi_formula_3": ((7, "middle"), (8, "start"), (10, "middle")),
          "pi32": ((1, "middle"), (2, "start"), (2, "middle"))}


def inode(path):
    try:
        return os.stat(path).st_ino
    except FileNotFoundError:
        return None


class KillTest(ThreadsCase):
    """SIGKILL after a periodic save (-s:1) of a run on threads."""

    def kill_after_save(self, kind, setting, phase, delay, d):
        """A run held before `phase` saves at its first pass there (delay
        None), or is stopped after `delay` seconds in it until a save is
        due, and saves when continued; SIGKILL once the file it saved has
        taken its name. False where the run ended first."""
        p = self.held(kind, kind.args + ["-s:1"] + threads(setting), phase, d)
        context = os.path.join(d, CONTEXT[kind.prog])
        if delay is None:
            time.sleep(1.3)  # the save interval passes while the run is held
            before = inode(context)
            resume_output(p.slave)
        else:
            time.sleep(HOLD)
            resume_output(p.slave)
            time.sleep(delay)
            os.kill(p.pid, signal.SIGSTOP)
            time.sleep(1.1)  # the save interval passes while the run is stopped
            before = inode(context)
            os.kill(p.pid, signal.SIGCONT)

        def saved():
            data = read_or_none(context)
            return (data is not None and not temp_files(d, CONTEXT[kind.prog]) and inode(context) != before
                    and len(data) == kind.layout.size(kind.count))

        deadline = time.monotonic() + GUARD
        while not saved():
            if p.exited():
                p.wait()
                self.assertNoReport(p.out)
                self.assertEqual(p.status, 0, p.out[-300:])
                return False
            self.assertLess(time.monotonic(), deadline, "no save")
            p.pump(0.001)
        os.kill(p.pid, signal.SIGKILL)
        status = p.wait()
        self.assertNoReport(p.out)
        if status == 0:
            return False  # it ended between its save and the signal
        self.assertEqual(status, -signal.SIGKILL, p.out[-300:])
        return True

    def check(self, name):
        kind = KINDS[name]()
        for i, (phase, place) in enumerate(KILLED[name]):
            stopped, resumed = STOPPED_ON[i % 2], RESUMED_ON[i % 3]
            with self.subTest(phase=phase, place=place, stopped=stopped, resumed=resumed):
                if place == "start":
                    tries = (None, None, None)
                else:
                    lasted = self.phase_durations(kind, stopped)[phase]
                    tries = (lasted / 3, lasted / 10, 0.0)

                def attempt(d, delay):
                    return self.kill_after_save(kind, stopped, phase, delay, d)

                d, data = self.landed(kind, phase, "killed-" + place, attempt, tries, killed=True)
                self.assertContextOfModel(kind, data)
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
    run on threads: each stop hands the terminal back as the user had it,
    each continue takes the keys again, and ESC after them saves the
    model's numbers and leaves the terminal as it was.

    The run is held in a write meanwhile, so that a fast one cannot end
    among its stops. Under ThreadSanitizer, whose builds hold a signal
    until such a write returns, it is stopped as it computes instead: a
    run there lasts several times the stops."""

    STOPS = 4

    def check(self, name):
        computing = thread_sanitized(KINDS[name]().prog)
        kind = KINDS[name](sized=not computing)
        phase = kind.phases[len(kind.phases) // 2][0]
        for how, setting, resumed in ((b"\x1a", None, "-j:3"), ("SIGTSTP", "-j:4", None)):
            with self.subTest(how=how, stopped=setting, resumed=resumed):
                d = self.subdir("%s-%s" % (kind.prog, setting))
                args = kind.args + threads(setting)
                if computing:
                    p = self.pty(kind.prog, args, d, own_mode=True)
                else:
                    p = self.held(kind, args, phase, d, own_mode=True)
                    writing = terminal_write(p.pid)
                for _ in range(self.STOPS):
                    p.wait_key_mode()
                    if how == "SIGTSTP":
                        os.kill(p.pid, signal.SIGTSTP)
                    else:
                        p.send(how)
                    self.assertEqual(p.wait_stopped(), signal.SIGSTOP)
                    self.assertEqual(p.mode(), p.initial_mode)
                    if not computing:
                        # The terminal lets held output go at a Ctrl-Z: hold it again.
                        stop_output(p.slave)
                    os.kill(p.pid, signal.SIGCONT)
                p.wait_key_mode()
                if not computing:
                    self.assertEqual(self.sleeping_write(p, lambda text: text is not None), writing)
                p.send(ESC)
                if not computing:
                    self.queued(p)
                    time.sleep(HOLD)  # the run looks at the keys at its next pass
                    resume_output(p.slave)
                status = p.wait()
                self.assertNoReport(p.out)
                self.assertEqual(status, 255, p.out[-300:])
                self.assertEqual(p.mode(), p.initial_mode)
                data = read(os.path.join(d, CONTEXT[kind.prog]))
                self.assertContextOfModel(kind, data)
                self.assertLeftAt(kind, kind.layout.decode(data)["phase"], d)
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


if __name__ == "__main__":
    unittest.main()

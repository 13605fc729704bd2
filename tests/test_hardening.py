#!/usr/bin/env python3
"""Crash, fault and bad-input tests of vorla, vorla16, pi and pi32.

Crashes: pi and pi32 killed with SIGKILL at random instants, inside their
periodic saves and right after them, vorla and vorla16 stopped by ESC at
random passes and killed inside the save. After every kill the context file
must be the one from before or a whole new save (checked against a model of
the arithmetic), every resume must accept it, and each chain of runs must end
with the files of an uninterrupted run, byte for byte. HARDENING_LONG=1 makes
the chains much longer; HARDENING_SEED=n repeats the random choices of an
earlier run.

Faults: file-size limits (SIGXFSZ ignored) under which each write of a save,
and the decimals file at its start, middle and end, fails. Terminal: the mode
after every way out of the real programs; Ctrl-C, SIGTERM, SIGHUP and a
hang-up save like ESC, a second Ctrl-C and SIGQUIT end the run at once. Bad
input: counts out of range and values with more than a sign and digits,
refused before any file is touched; -t, -f and -s values that wrap; counts
that memory cannot hold; lines of answers with a word that is not a number
(refused from a pipe, asked again at a terminal); a closed standard input;
directories and FIFOs in the way, at the start (refused before the run
computes) and once it computes (its work saved).

Every run that must be alive when the test acts is held there: stopped at a
text it writes (testlib.hold), at a temporary file it makes, or asleep in a
write to a terminal that nobody reads; none relies on how long a run lasts.
"""
import errno
import os
import random
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case as TempCase  # noqa: E402
from testlib.files import (LOCKS, MINUS_ONE_SECOND, PI_CONTEXTS, VORLA_CONTEXT, console_decimals,  # noqa: E402
                           decimals_of, files_of, layout, names, read, read_or_none, temp_files, write)
from testlib.models import (Arctangent, announced, arctangent, e_model, lead_of, limbs_for, pi_digits,  # noqa: E402
                            pi_sum)
from testlib.programs import (BITS, EXE, FAULT_INJECT, GUARD, OTHER_UID, REF, STRANGER_UID,  # noqa: E402
                              address_space, can_switch_user, faults, fsize_limit,
                              run, run_blocked, sanitized, uninterrupted, whole_files)
from testlib.terminal import PtyRun  # noqa: E402
from testlib import hold, texts  # noqa: E402
from testlib.texts import (CONTEXT, DAMAGED_END as DAMAGED, ESC, INPUT_ENDED, INSUFFICIENT,  # noqa: E402
                           READING_LINE as READING, SAVE_ERROR, SAVING, ends_with)

# 115964117 s are 115964117000 ticks, which wrap modulo 2^32 to 8: a save
# every 8 ms, where -s:1 would give one a second.
SAVE_EVERY_8_TICKS = "-s:115964117"
assert 115964117 * 1000 % 2**32 == 8

# Held this long, a run has passed the save interval of SAVE_EVERY_8_TICKS:
# the pass it is held at saves as soon as it goes on.
PAST_THE_SAVE_INTERVAL = 0.02
# In every progress line (and final line) of a compute loop.
TERMS = b"Terms:"

LONG = os.environ.get("HARDENING_LONG") == "1"
SEED = int(os.environ.get("HARDENING_SEED") or random.SystemRandom().randrange(2**32))


# Both builds of pi, and the bytes of pi.$$$ before its five numbers in each.
PI_PROGRAMS = ("pi", "pi32")
PI_HEADER = {"pi": 32, "pi32": 40}


def pi_file(count, formula, bits=16):
    """PI.<formula> as the model of the truncating arithmetic lays it out."""
    return layout(pi_digits(count, formula, bits))


def pi_args(prog):
    """The formula, which only the pi programs take."""
    return ["-f:1"] if prog in PI_PROGRAMS else []


def e_files(prog, args):
    """E.1 and E.2 of an uninterrupted run."""
    files = whole_files(prog, args)
    return files["E.1"], files["E.2"]


def heading(prog, formula=1):
    """The heading of the first series, written before its first pass."""
    if prog in PI_PROGRAMS:
        return {1: b"\nComputing atn(1/5)", 2: b"\nComputing atn(1/18)", 3: b"\nComputing atn(1/57)..."}[formula]
    return texts.E_HEADING_1


def reason(name, why, end=b"\n"):
    """The line after a failed write of name that says why; at a terminal
    it ends with CR LF."""
    return b"%s: %s.%s" % (name.encode(), why.encode(), end)


def at_terminal(text):
    """text as a terminal shows it, every line feed after a carriage return."""
    return text.replace(b"\n", b"\r\n")


TOO_LARGE = os.strerror(errno.EFBIG)
IS_A_DIRECTORY = os.strerror(errno.EISDIR)
# The 16-bit builds, and the line they add to "Insufficient memory." past their limit.
LIMITED = {"vorla16": b"vorla16 computes at most 157814 decimals; vorla computes more.\n",
           "pi": b"pi computes at most 157814 decimals; pi32 computes more.\n"}


def cannot_write(why):
    """All a run writes when not even the probe's file can be made."""
    return b"Cannot write the decimals files in this directory: %s.\n" % why.encode()


def directory_refused(name):
    """What a run writes last when a directory has a decimals file's name."""
    return b"%s is a directory; the decimals cannot be written there.\n" % name.encode()


def banner(prog):
    """The lines a run writes first once it has its directory."""
    if prog in PI_PROGRAMS:
        return (b"\nComputing decimals of PI using different formulas\n" + b"-" * 49 + b"\n" +
                texts.CONFIGURATION[prog] + b"\nThe decimals go to PI.1, PI.2 or PI.3.\n")
    return (b"Computing decimals of E using two different methods\n" + b"-" * 51 +
            b"\nFixed-point arithmetic on %d-bit limbs.\nThe decimals go to E.1 and E.2.\n" % BITS[prog])


# -- held runs ---------------------------------------------------------------------------------

# The file whose temporary name a run tries in its directory right after
# taking the lock, before any text: .E.1.tmp-XXXXXX, or .PI.1.tmp-XXXXXX
# whatever the formula. Not under -c.
PROBE = {"vorla": "E.1", "vorla16": "E.1", "pi": "PI.1", "pi32": "PI.1"}


def stop_on_temporaries(prog, *texts_to_hold):
    """A preexec: prog stops (SIGSTOP) as soon as it has made each temporary
    file, the probe's, a save's or a decimals file's, and after each of
    texts_to_hold in turn, as hold.at stops it."""
    if not os.path.exists(FAULT_INJECT):
        raise AssertionError("no fault-injection library: set FAULT_INJECT")

    def apply():
        os.environ["LD_PRELOAD"] = hold.preload(prog, *([hold.HOLD] if texts_to_hold else []), FAULT_INJECT)
        os.environ["FAULT_SIGNAL_ON_TEMP"] = str(int(signal.SIGSTOP))
    return hold.at(prog, *texts_to_hold, then=apply) if texts_to_hold else apply


def stop_or_end(pid, pump):
    """Waits until pid stops (True) or ends (False), pump(seconds) reading
    its output meanwhile; at a stop, all it wrote before has been read. (A
    tracing stop, "t", is no stop of the run's: LeakSanitizer makes one as
    the process exits.)"""
    deadline = time.monotonic() + GUARD
    while True:
        s = hold.state(pid)
        if s == "T":
            while pump(0):
                pass
            return True
        if s in (None, "Z", "X"):
            return False
        if time.monotonic() > deadline:
            raise AssertionError("process %d neither stopped nor ended" % pid)
        pump(0.002)


def type_while_held(p, keys):
    """Keys typed on a PtyRun while it is held, and the run let go once its
    terminal has them: under -t:-1 it takes one at each of its next passes."""
    p.queue(keys)
    hold.release(p.pid)


def with_fault_library(prog, **variables):
    """For hold.at's `then`: the fault-injection library preloaded beside
    the hold module, with these of its variables."""
    def apply():
        os.environ["LD_PRELOAD"] = hold.preload(prog, hold.HOLD, FAULT_INJECT)
        os.environ.update(variables)
    return apply


def first_text(prog, args, cwd):
    """The text a run with args in cwd writes before its first pass: the
    heading of its first phase, or of the phase its context file resumes."""
    ctx = os.path.join(cwd, CONTEXT[prog])
    if "-i" in args or not os.path.isfile(ctx):
        formula = next((int(a[3:]) for a in args if a.startswith("-f:")), 1)
        return heading(prog, formula)
    bits = BITS[prog]
    if prog in PI_PROGRAMS:
        h = PI_CONTEXTS[bits].decode(read(ctx))
        count, phase = h["decimals_count"], h["phase"]
        writers = {3: "PI.1", 6: "PI.2", 11: "PI.3"}
        if phase in writers:
            return texts.entry(prog, announced(count, bits), writers[phase])
        # a second series resumed with atn(1/57) behind it starts at atn(1/239)
        if phase == 5 and h["atn57_cache"]:
            return b"\nComputing atn(1/239)..."
        k = {1: 5, 2: 239, 4: 18, 5: 57, 7: 57, 8: 239, 9: 682, 10: 12943}[phase]
        return b"\nComputing atn(1/%d)" % k + (b"..." if phase not in (1, 4) else b"")
    h = VORLA_CONTEXT[bits].decode(read(ctx))
    if h["phase"] in (2, 4):
        return texts.entry(prog, announced(h["count"], bits), "E.1" if h["phase"] == 2 else "E.2")
    return texts.E_HEADING_1 if h["phase"] == 1 else texts.E_HEADING_2


class Piped:
    """A run whose standard output and error go to one pipe, read as they
    come: for runs held at texts or at their temporary files."""

    def __init__(self, prog, args, cwd, preexec=None):
        self.proc = subprocess.Popen([EXE[prog]] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=preexec)
        self.pid, self.fd = self.proc.pid, self.proc.stdout.fileno()
        self.out, self.ended = bytearray(), False

    def pump(self, timeout):
        """Reads what has come within timeout; whether anything did."""
        if self.ended or not select.select([self.fd], [], [], timeout)[0]:
            return False
        data = os.read(self.fd, 1 << 16)
        self.ended = not data
        self.out += data
        return bool(data)

    def stopped(self):
        """Until the next stop (True) or the end (False)."""
        return stop_or_end(self.pid, self.pump)

    def release(self):
        hold.release(self.pid)

    def kill(self):
        os.kill(self.pid, signal.SIGKILL)

    def finish(self):
        """Reads to the end: the exit status and the output."""
        deadline = time.monotonic() + GUARD
        while not self.ended:
            if time.monotonic() > deadline:
                raise AssertionError("did not end: %r" % bytes(self.out[-300:]))
            self.pump(0.05)
        return self.proc.wait(timeout=GUARD), bytes(self.out)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def saving_past_the_interval(case, prog, args, cwd, holds=1, preexec=None):
    """A run held at its first `holds` progress lines past the save interval
    (args give -t:-1 and SAVE_EVERY_8_TICKS, or have them stored), so that
    each of those passes makes a periodic save; returns (status, output)."""
    p = Piped(prog, args, cwd, preexec=hold.at(prog, *[TERMS] * holds, then=preexec))
    case.addCleanup(p.close)
    for _ in range(holds):
        case.assertTrue(p.stopped(), p.out[-300:])
        time.sleep(PAST_THE_SAVE_INTERVAL)
        p.release()
    return p.finish()


# -- the context a decimals file that could not be written leaves -------------------------

WRITER_PHASES = {"E.1": 2, "E.2": 4, "PI.1": 3, "PI.2": 6, "PI.3": 11}


def context_size(prog, count):
    bits = BITS[prog]
    return (PI_CONTEXTS if prog in PI_PROGRAMS else VORLA_CONTEXT)[bits].size(count)


def check_writer_save(t, prog, data, count, name):
    """data is the save of the writer of `name` that could not write it:
    its phase, the limb count as its lead, and the number to be written
    whole (in vorla in both numbers)."""
    bits = BITS[prog]
    n = limbs_for(count, bits)
    if prog in PI_PROGRAMS:
        h = PI_CONTEXTS[bits].decode(data)
        formula = int(name[-1])
        t.assertEqual((h["decimals_count"], h["formula"], h["phase"], h["lead"]),
                      (count, formula, WRITER_PHASES[name], n))
        t.assertEqual(h["pi_sum"], pi_sum(count, formula, bits), "pi_sum")
    else:
        h = VORLA_CONTEXT[bits].decode(data)
        m = e_model(count, bits)
        value = m.S if name == "E.1" else m.X
        t.assertEqual((h["count"], h["phase"], h["lead"], h["term"]), (count, WRITER_PHASES[name], n, m.term))
        t.assertEqual(h["e_term"], value, "e_term")
        t.assertEqual(h["e_sum"], value, "e_sum")


class Case(TempCase):
    def escape_save(self, prog, args, cwd, passes, preexec=None):
        """A run stopped by ESC at pass `passes` (with -t:-1 stored or given),
        the keys typed while it is held before its first pass; returns its
        output."""
        p = self.pty(prog, args, cwd, preexec=hold.at(prog, first_text(prog, args, cwd), then=preexec))
        hold.stopped(p.pid, pump=p.pump)
        type_while_held(p, b"x" * (passes - 1) + ESC)
        self.assertEqual(p.wait(), 255, p.out[-300:])
        return bytes(p.out)


# -- models of saved states ------------------------------------------------------------------

class PiSaves:
    """Checks that a pi.$$$ is a whole save of a run with these settings."""

    def __init__(self, test, prog, count, formula):
        self.t, self.count, self.formula = test, count, formula
        self.prog, self.bits = prog, BITS[prog]
        self.n = limbs_for(count, self.bits)
        self.models = {}
        self.finals = {}

    def series(self, k):
        if k not in self.models:
            # one of its own, kept where the latest save left it
            self.models[k] = Arctangent(k, self.n, self.bits)
        return self.models[k]

    def final(self, k):
        if k not in self.finals:
            self.finals[k] = arctangent(k, self.n, self.bits).value
        return self.finals[k]

    def check(self, data):
        t = self.t
        t.assertEqual(len(data), PI_HEADER[self.prog] + 5 * self.n * self.bits // 8)
        h = PI_CONTEXTS[self.bits].decode(data)
        t.assertEqual((h["decimals_count"], h["refresh_time"], h["formula"]),
                      (self.count, MINUS_ONE_SECOND[self.bits], self.formula))
        # Where the periodic saves of each formula are made: the series, its
        # target, and the caches filled by then.
        phase = h["phase"]
        if (self.formula, phase) == (1, 1):
            k, target, cached = 5, "pi_sum", ()
        elif (self.formula, phase) == (1, 2):
            k, target, cached = 239, "atn_work", ()
        elif (self.formula, phase) == (2, 4):
            k, target, cached = 18, "pi_sum", ()
        elif (self.formula, phase) == (2, 5):
            k, cached = (57, ()) if h["atn57_cache"] == 0 else (239, (57,))
            target = "atn_work"
        else:
            raise AssertionError("a periodic save in phase %d of formula %d" % (phase, self.formula))
        for c, name in ((57, "atn57_cache"), (239, "atn239_cache")):
            t.assertEqual(h[name], self.final(c) if c in cached else 0, name)
        t.assertEqual(h["series_n"] % 2, 1)
        power, partial, sign, series_n = self.series(k).after((h["series_n"] - 1) // 2)
        t.assertEqual(h["series_power"], power, "series_power")
        t.assertEqual(h["lead"], lead_of(power, self.n, self.bits))
        t.assertEqual(h["series_sign"], sign)
        t.assertEqual(h[target], partial, target)
        # Ticks of a few seconds at most: pi32's unsigned times would show one
        # that went negative as a wrapped value near 2^32.
        for name in ("series_elapsed", "total_time"):
            t.assertTrue(0 <= h[name] < 2**31, (name, h[name]))
        return phase


class VorlaSaves:
    """Checks that a vorla.$$$ is a whole save of a run with -n:count -t:-1."""

    def __init__(self, test, prog, count):
        self.t, self.bits = test, BITS[prog]
        self.m = e_model(count, self.bits)
        self.count = count
        self.series = list(self.m.series())
        self.nested = list(self.m.nested())

    def check(self, data):
        t, m, bits = self.t, self.m, self.bits
        t.assertEqual(len(data), VORLA_CONTEXT[bits].header.size + 2 * m.N * bits // 8)
        h = VORLA_CONTEXT[bits].decode(data)
        t.assertEqual((h["count"], h["refresh"]), (self.count, MINUS_ONE_SECOND[bits]))
        e_term, e_sum = h["e_term"], h["e_sum"]
        if h["phase"] == 1:
            step = h["term"] - 2
            t.assertTrue(1 <= step <= len(self.series), h)
            term, lead, e, s = self.series[step - 1]
            t.assertEqual((h["term"], h["lead"]), (term, lead))
            t.assertEqual((e_term, e_sum), (e, s))
        elif h["phase"] == 3:
            step = m.term - h["nested"]
            t.assertTrue(1 <= step <= len(self.nested), h)
            t.assertEqual(h["term"], m.term)
            t.assertEqual((e_term, e_sum), (m.S, self.nested[step - 1][1]))
        else:
            t.assertIn(h["phase"], (2, 4))
            t.assertEqual((h["term"], h["elapsed"]), (m.term, 0))
            t.assertTrue(1 <= h["lead"] <= m.N)
            t.assertEqual(e_term, m.S if h["phase"] == 2 else m.X)
        return h["phase"]


# -- crashes -----------------------------------------------------------------------------------

def report(text):
    print("\n[hardening] " + text, file=sys.stderr, flush=True)


class CrashPiTest(Case):
    """pi and pi32 with a save every 8 ms, killed again and again, resumed each time."""

    KILLS = 150 if LONG else 12
    # Killed at a random instant; held as a save has made its temporary
    # file and killed there; held at the line after a save and killed there.
    MODES = ("random", "inside", "after")
    # Lines a held run may stop at, more than its saves and the series'
    # final lines need.
    LINE_HOLDS = 16

    def test_killed_at_random_instants_and_inside_saves(self):
        for prog, seed in (("pi", SEED), ("pi32", SEED + 2)):
            rng = random.Random(seed)
            for formula in (1, 2):
                with self.subTest(prog=prog, formula=formula, seed=SEED):
                    # the smallest count that computes on threads
                    self.kill_chain(prog, formula, 20000, rng)

    def whole_run(self, prog, args, formula):
        """The decimals file of a run that saved (held once past the save
        interval), and how long that run took."""
        d = self.subdir("whole-%s-%d" % (prog, formula))
        start = time.monotonic()
        status, out = saving_past_the_interval(self, prog, args, d)
        took = time.monotonic() - start
        self.assertEqual(status, 0, out[-300:])
        self.assertGreater(out.count(SAVING[prog]), 0)
        data = read(os.path.join(d, "PI.%d" % formula))
        # Truncation may touch the last requested decimals; the rest are pi's.
        count = int(args[0][3:])
        self.assertEqual(decimals_of(data)[:count - 10], REF["pi"][:count - 10])
        self.assertEqual(data, pi_file(count, formula, BITS[prog]))
        shutil.rmtree(d)
        return data, took

    def killed_at_random(self, prog, args, d, delay):
        """A run killed `delay` seconds after its start, if it has not ended
        by then; (status, output)."""
        proc = subprocess.Popen([EXE[prog]] + args, cwd=d, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        fd = proc.stdout.fileno()
        out = bytearray()
        kill_at = time.monotonic() + delay
        try:
            while True:
                now = time.monotonic()
                if now >= kill_at:
                    proc.kill()
                    break
                if select.select([fd], [], [], min(0.002, kill_at - now))[0]:
                    data = os.read(fd, 1 << 16)
                    if not data:
                        break
                    out += data
            deadline = time.monotonic() + GUARD
            while True:
                self.assertLess(time.monotonic(), deadline, "%s hangs" % prog)
                data = os.read(fd, 1 << 16)
                if not data:
                    break
                out += data
        finally:
            proc.stdout.close()
            status = proc.wait()
        return status, bytes(out)

    def killed_held(self, prog, args, d, mode, wanted):
        """A run held at its progress lines past the save interval until it
        has made `wanted` saves, and killed where it is held then: 'inside'
        as the last of them has made its temporary file, 'after' at the line
        that follows it. (status, output, the context file at the kill);
        a run that ends first is let end. Its first stop is at the probe's
        temporary file, which is no save's and no writer's."""
        ctx = os.path.join(d, CONTEXT[prog])
        known = temp_files(d, CONTEXT[prog])
        decimals = temp_files(d, "PI.%s" % args[1][3:])
        probes = temp_files(d, PROBE[prog])
        p = Piped(prog, args, d, preexec=stop_on_temporaries(prog, *[TERMS] * self.LINE_HOLDS))
        saves, at_kill = 0, None
        try:
            self.assertTrue(p.stopped(), p.out[-300:])
            self.assertEqual(bytes(p.out), b"")
            self.assertEqual(len(temp_files(d, PROBE[prog]) - probes), 1)
            self.assertEqual(temp_files(d, CONTEXT[prog]) - known, set())
            p.release()
            while p.stopped():
                made = temp_files(d, CONTEXT[prog]) - known
                if made:
                    # a save, held before it has written a byte
                    self.assertEqual(len(made), 1)
                    self.assertTrue(p.out.endswith(SAVING[prog]), p.out[-200:])
                    known |= made
                    saves += 1
                    if mode == "inside" and saves == wanted:
                        at_kill = read_or_none(ctx)
                        p.kill()
                        break
                elif temp_files(d, "PI.%s" % args[1][3:]) - decimals:
                    decimals = temp_files(d, "PI.%s" % args[1][3:])
                else:
                    self.assertRegex(bytes(p.out), texts.METHOD_PROGRESS + rb"\Z|" + texts.METHOD_FINAL + rb"\Z")
                    if saves >= wanted:
                        at_kill = read_or_none(ctx)
                        p.kill()
                        break
                    time.sleep(PAST_THE_SAVE_INTERVAL)
                p.release()
            status, out = p.finish()
        finally:
            p.close()
        return status, out, at_kill

    def kill_chain(self, prog, formula, count, rng):
        args = ["-n:%d" % count, "-f:%d" % formula, "-t:-1", SAVE_EVERY_8_TICKS]
        whole, took = self.whole_run(prog, args, formula)
        saves = PiSaves(self, prog, count, formula)
        d = self.subdir("chain-%s-%d" % (prog, formula))
        ctx, result = os.path.join(d, CONTEXT[prog]), os.path.join(d, "PI.%d" % formula)
        figures = dict(kills=0, survived=0, inside=0, old=0, new=0, ended=0)
        known, phases, modes = set(), set(), []
        while True:
            last = figures["kills"] >= self.KILLS
            old = read_or_none(ctx)
            mode = at_kill = None
            if last:  # the chain's end, uninterrupted
                r = run(prog, args, d)
                status, out = r.returncode, r.stdout
            else:
                # each mode once in every round of kills, in a random order
                modes = modes or rng.sample(self.MODES, len(self.MODES))
                mode = modes.pop()
                if mode == "random":
                    status, out = self.killed_at_random(prog, args, d, rng.uniform(0.0, 1.2 * took))
                else:
                    status, out, at_kill = self.killed_held(prog, args, d, mode, rng.randint(1, 4))
            self.assertAbsent(DAMAGED, out)
            self.assertAbsent(SAVE_ERROR, out)
            if old is None:
                self.assertAbsent(READING[prog], out)
            elif READING[prog] not in out:  # only a kill before the context file is read
                self.assertEqual(status, -signal.SIGKILL)
                self.assertAbsent(b"Decimals count=", out)
            left = temp_files(d, CONTEXT[prog]) - known
            known |= left
            now = read_or_none(ctx)
            if status == 0:
                # not a kill: the run ended first
                self.assertEqual(read(result), whole, "a chain of resumed runs computed another file")
                self.assertIsNone(now)
                self.assertFalse(left)
                figures["ended"] += 1
                if last:
                    break
                os.unlink(result)
                continue
            self.assertEqual(status, -signal.SIGKILL, out[-300:])
            figures["kills"] += 1
            if mode in ("inside", "after"):
                # as it was where the run was held: a save cut short left the
                # one before, and one made whole stays
                self.assertEqual(now, at_kill, "the context file changed after the kill (%s)" % mode)
                self.assertEqual(len(left), 1 if mode == "inside" else 0, left)
            if left:
                # Killed between a temporary file's creation and its rename;
                # an earlier save of the same run may have gone through.
                figures["inside"] += 1
            if now is None and old is not None:
                # Only the end of a whole run removes it; killed right after.
                self.assertEqual(read_or_none(result), whole, "the context file vanished")
                figures["survived"] += 1
                figures["ended"] += 1
                os.unlink(result)
                continue
            if now is not None and now == old:
                figures["old"] += 1
            elif now is not None:
                phases.add(saves.check(now))
                figures["new"] += 1
            figures["survived"] += 1
        report("%s -f:%d: %d kills, %d survived (%d inside a save); context after a kill: %d old, %d new; "
               "%d runs ended whole; saves checked in phases %s; seed %d"
               % (prog, formula, figures["kills"], figures["survived"], figures["inside"], figures["old"],
                  figures["new"], figures["ended"], sorted(phases), SEED))
        self.assertGreater(figures["new"], 0)
        self.assertGreater(figures["inside"], 0)


class CrashVorlaTest(Case):
    """vorla stopped by ESC at random passes, its save let through or killed."""

    RUNS = 200 if LONG else 16
    # The save let through (twice as often); killed held right after its
    # saving line; held as it has made its temporary file and killed there;
    # held at its saving line, let go and killed at a random instant in the
    # next 2 ms, inside the save, after it or (not a kill) after the end.
    MODES = ("save", "save", "message", "inside", "random")

    def test_escape_at_random_passes_and_kills_inside_the_save(self):
        rng = random.Random(SEED + 1)
        for prog in ("vorla", "vorla16"):
            with self.subTest(prog=prog, seed=SEED):
                self.escape_chain(prog, 1000, rng)

    def one_run(self, prog, args, d, keys, mode, rng):
        """A run that takes ESC at pass len(keys) of the phase it starts or
        resumes, the keys typed while it is held before that phase's first
        pass; its save then let through or killed as `mode` says. (status,
        output, the context file at the kill or None)."""
        ctx = os.path.join(d, CONTEXT[prog])
        first = first_text(prog, args, d)
        held_at = (first,) if mode in ("save", "inside") else (first, SAVING[prog])
        p = self.pty(prog, args, d,
                     preexec=stop_on_temporaries(prog, *held_at) if mode == "inside" else hold.at(prog, *held_at))
        known = temp_files(d, CONTEXT[prog])
        typed, at_kill = False, None
        while stop_or_end(p.pid, p.pump):
            if not typed and p.text().endswith(first):
                type_while_held(p, keys)
                typed = True
                continue
            if not typed or mode == "inside" and not temp_files(d, CONTEXT[prog]) - known:
                hold.release(p.pid)  # at the probe's or a decimals file's temporary file
                continue
            self.assertTrue(p.out.endswith(SAVING[prog]), p.out[-200:])
            at_kill = read_or_none(ctx)
            if mode == "random":
                hold.release(p.pid)
                time.sleep(rng.uniform(0, 0.002))
            os.kill(p.pid, signal.SIGKILL)
            break
        self.assertTrue(typed)
        status = p.wait()
        out = bytes(p.out)
        p.close()
        return status, out, at_kill

    @staticmethod
    def passes_left(m, context):
        """Passes (refresh points) a run resumed from context has to go."""
        rest = {phase: sum(m.passes(p) for p in range(phase, 5)) for phase in range(1, 5)}
        if context is None:
            return rest[1]
        h = VORLA_CONTEXT[m.bits].decode(context)
        if h["phase"] == 1:
            return rest[1] - (h["term"] - 2)
        if h["phase"] == 3:
            return rest[3] - (m.term - h["nested"])
        return rest[h["phase"]]  # a writer writes its file again from the start

    def escape_chain(self, prog, count, rng):
        args = ["-n:%d" % count, "-t:-1"]
        fresh = e_files(prog, args)
        saves = VorlaSaves(self, prog, count)
        d = self.subdir("chain-" + prog)
        ctx = os.path.join(d, CONTEXT[prog])
        figures = dict(runs=0, saved=0, kills=0, survived=0, inside=0, old=0, new=0, ended=0)
        known, phases, modes = set(), set(), []
        while figures["runs"] < self.RUNS:
            old = read_or_none(ctx)
            # each mode in every round of runs, in a random order
            modes = modes or rng.sample(self.MODES, len(self.MODES))
            mode = modes.pop()
            # Up to a little more than a decimals file's digits: a resumed
            # writing phase writes its file from the start again. Fewer than
            # the passes left, so that the ESC finds the run going.
            most = min(saves.m.D * 13 // 10, self.passes_left(saves.m, old) - 1)
            keys = b"x" * rng.randint(0, most) + ESC
            status, out, at_kill = self.one_run(prog, args, d, keys, mode, rng)
            figures["runs"] += 1
            self.assertAbsent(DAMAGED, out)
            self.assertAbsent(SAVE_ERROR, out)
            self.assertEqual(READING[prog] in out, old is not None)
            left = temp_files(d, CONTEXT[prog]) - known
            known |= left
            now = read_or_none(ctx)
            if status == 0:  # the ESC came after the end of the run
                self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))), fresh)
                self.assertIsNone(now)
                figures["ended"] += 1
                for name in ("E.1", "E.2"):
                    os.unlink(os.path.join(d, name))
                continue
            if status == 255:
                self.assertIn(mode, ("save", "random"))
                self.assertTrue(ends_with(out, SAVING[prog]), out[-200:])
                self.assertFalse(left)
                phases.add(saves.check(now))
                figures["saved"] += 1
                continue
            self.assertEqual(status, -signal.SIGKILL, out[-300:])
            self.assertNotEqual(mode, "save")
            figures["kills"] += 1
            if mode != "random":
                # held before the save had written a byte: the file from before
                self.assertEqual(at_kill, old)
                self.assertEqual(now, old, "a save cut short changed the context file")
                self.assertEqual(len(left), 1 if mode == "inside" else 0, left)
            if left:
                figures["inside"] += 1
                self.assertEqual(now, old, "a save cut short changed the context file")
            if now is None:
                self.assertIsNone(old, "the context file vanished")
            elif now == old:
                figures["old"] += 1
            else:
                phases.add(saves.check(now))
                figures["new"] += 1
            figures["survived"] += 1
        r = run(prog, args, d)
        self.assertEqual(r.returncode, 0, r.stdout[-300:])
        self.assertAbsent(DAMAGED, r.stdout)
        self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))), fresh)
        self.assertIsNone(read_or_none(ctx))
        report("%s: %d runs stopped by ESC: %d saves completed, %d kills in the save, %d survived (%d inside "
               "the save's write); context after a kill: %d old, %d new; %d runs ended whole; saves checked in "
               "phases %s; seed %d" % (prog, figures["runs"], figures["saved"], figures["kills"], figures["survived"],
                                      figures["inside"], figures["old"], figures["new"], figures["ended"],
                                      sorted(phases), SEED))
        self.assertGreater(figures["kills"], 0)
        self.assertGreater(figures["saved"], 0)
        self.assertGreater(figures["inside"], 0)


# -- write failures ------------------------------------------------------------------------------

def save_write_limits(header, number, numbers):
    """File-size limits that stop a save in each of its writes: inside and
    right after the header, then inside and right after every number, and
    one byte short of the whole file."""
    limits = [("header, nothing written", 0), ("header, half written", header // 2)]
    for i in range(numbers):
        at = header + i * number
        limits += [("number %d, nothing written" % (i + 1), at), ("number %d, half written" % (i + 1), at + number // 2)]
    limits.append(("last byte", header + numbers * number - 1))
    return limits


class SaveFailureTest(Case):
    """Saves on ESC that fail at each of their writes."""

    def layouts(self):
        """program, count, header bytes, bytes per number, numbers saved."""
        n32, n16 = limbs_for(1000, 32), limbs_for(1000, 16)
        return [("vorla", 1000, 28, 4 * n32, 2), ("vorla16", 1000, 20, 2 * n16, 2),
                ("pi", 1000, PI_HEADER["pi"], 2 * n16, 5), ("pi32", 1000, PI_HEADER["pi32"], 4 * n32, 5)]

    def args(self, prog, count):
        return ["-n:%d" % count, "-t:-1"] + pi_args(prog)

    def test_save_on_escape_fails_at_each_write(self):
        faults = 0
        for prog, count, header, number, numbers in self.layouts():
            whole = header + numbers * number
            base = self.subdir("base-" + prog)
            self.escape_save(prog, self.args(prog, count), base, 10)
            before = read(os.path.join(base, CONTEXT[prog]))
            self.assertEqual(len(before), whole)
            for name, limit in save_write_limits(header, number, numbers) + [("the whole file fits", whole)]:
                with self.subTest(prog=prog, fault=name, limit=limit):
                    d = self.subdir("%s-%d" % (prog, limit))
                    write(os.path.join(d, CONTEXT[prog]), before)
                    # Resumed with the stored settings, stopped again 20 passes on.
                    out = self.escape_save(prog, [], d, 20, preexec=fsize_limit(limit))
                    self.assertIn(READING[prog], out)
                    after = read(os.path.join(d, CONTEXT[prog]))
                    self.assertEqual(names(d), [CONTEXT[prog]])  # no temporary file left
                    if limit == whole:
                        self.assertTrue(ends_with(out, SAVING[prog]), out[-200:])
                        self.assertAbsent(SAVE_ERROR, out)
                        self.assertNotEqual(after, before)
                        self.assertEqual(len(after), whole)
                    else:
                        faults += 1
                        self.assertTrue(out.endswith(SAVING[prog] + SAVE_ERROR + b"\r\n" +
                                                     reason(CONTEXT[prog], TOO_LARGE, b"\r\n")), out[-200:])
                        self.assertEqual(after, before)
        report("failed saves on ESC: %d faults injected, each gave the message, 255 and the old file" % faults)


class PeriodicSaveFailureTest(Case):
    """Periodic saves of pi and pi32 that fail at each of their writes."""

    def test_periodic_save_fails_at_each_write_and_the_run_goes_on(self):
        # Decimals on standard output (-c), which no file-size limit touches,
        # so that the limit can fall anywhere in the save; one case also with
        # the decimals file, whose 13.6 KB fit under the last limits.
        count = 10000
        faults = failed_saves = 0
        for prog in PI_PROGRAMS:
            bits = BITS[prog]
            n = limbs_for(count, bits)
            header, number = PI_HEADER[prog], n * bits // 8
            whole = header + 5 * number
            base = self.subdir("base-" + prog)
            self.escape_save(prog, ["-n:%d" % count, "-f:1", "-t:-1"], base, 5)
            before = read(os.path.join(base, CONTEXT[prog]))
            self.assertEqual(len(before), whole)
            reference = pi_file(count, 1, bits)
            entry = texts.entry(prog, announced(count, bits), "PI.1")
            cases = [(name, limit, True) for name, limit in save_write_limits(header, number, 5)]
            cases += [("last byte, decimals to PI.1", whole - 1, False), ("the whole file fits", whole, True)]
            for name, limit, console in cases:
                with self.subTest(prog=prog, fault=name, limit=limit):
                    d = self.subdir("%s-%d-%s" % (prog, limit, console))
                    ctx = os.path.join(d, CONTEXT[prog])
                    write(ctx, before)
                    args = [SAVE_EVERY_8_TICKS] + (["-c"] if console else [])
                    failed_save = SAVING[prog] + SAVE_ERROR + b"\n" + reason(CONTEXT[prog], TOO_LARGE)
                    # Held at its first two lines past the save interval, a
                    # save after each; then at the third line, still going.
                    p = Piped(prog, args, d, preexec=hold.at(prog, TERMS, TERMS, TERMS, then=fsize_limit(limit)))
                    self.addCleanup(p.close)
                    for _ in range(2):
                        self.assertTrue(p.stopped(), p.out[-300:])
                        time.sleep(PAST_THE_SAVE_INTERVAL)
                        p.release()
                    self.assertTrue(p.stopped(), p.out[-300:])
                    if limit == whole:
                        self.assertGreaterEqual(p.out.count(SAVING[prog]), 2)
                        self.assertAbsent(SAVE_ERROR, p.out)
                        self.assertNotEqual(read(ctx), before)
                        self.assertEqual(len(read(ctx)), whole)
                    else:
                        self.assertGreaterEqual(p.out.count(failed_save), 2)
                        self.assertEqual(read(ctx), before, "a failed save changed the context file")
                    self.assertEqual(names(d), [CONTEXT[prog]])  # no temporary file left
                    p.release()
                    status, out = p.finish()
                    self.assertEqual(status, 0, out[-300:])
                    self.assertIn(READING[prog], out)
                    saves = out.count(SAVING[prog])
                    if console:
                        self.assertEqual(console_decimals(out, entry, b"\r\nTotal time"), reference + b"\n")
                        self.assertEqual(names(d), [])  # the context this run read is gone at its end
                    else:
                        self.assertEqual(read(os.path.join(d, "PI.1")), reference)
                        self.assertEqual(names(d), ["PI.1"])
                    if limit == whole:
                        self.assertAbsent(SAVE_ERROR, out)
                        continue
                    faults += 1
                    failed_saves += saves
                    self.assertEqual(out.count(failed_save), saves)
        report("failed periodic saves of pi and pi32: %d limits, %d saves failed, every run went on to the right "
               "decimals" % (faults, failed_saves))


def check_decimals_failed(t, prog, name, why, status, out):
    """The run ended at the file: its message and the reason why, 255,
    nothing of a whole file after the entry line (no final line, no total,
    no next method), and the save of its context after the message. True if
    that save was made; False if it failed too, for the same reason
    ("Error writing context..." and the reason after the saving line)."""
    t.assertEqual(status, 255, out[-300:])
    word = b"decimales" if prog in PI_PROGRAMS else b"decimals"
    after = out[out.index(b"\n\rWriting "):]
    t.assertRegex(after, rb"^\n\rWriting \d+ " + word + b" to file " + re.escape(name.encode()) + rb"\.\.\.")
    # (with -t:-1 the last progress line shows 100.00% too, with whole seconds)
    t.assertIsNone(re.search(texts.WRITER_FINAL, after), after[-300:])
    t.assertAbsent(b"Total time", after)
    t.assertAbsent(texts.E_HEADING_2, after)
    end = texts.decimals_error(name) + reason(name, why) + SAVING[prog]
    if out.endswith(end + b"\n"):
        return True
    t.assertTrue(out.endswith(end + SAVE_ERROR + b"\n" + reason(CONTEXT[prog], why)), out[-200:])
    return False


# -- the terminal ---------------------------------------------------------------------------------

def wait_delivered(pid, sig):
    """Until sig no longer waits to be delivered to pid: its handler has run
    or runs now, or it has ended the process."""
    deadline = time.monotonic() + GUARD
    while hold.pending(pid, sig) and hold.state(pid) not in (None, "Z", "X"):
        if time.monotonic() > deadline:
            raise AssertionError("signal %d never delivered" % sig)
        time.sleep(0.001)


def sleeps_writing_to(pid):
    """The descriptor that pid sleeps in a write to, or None."""
    w = hold.writing(pid)
    return w[0] if w and hold.state(pid) == "S" else None


class TerminalTest(Case):
    # A progress line a pass; the key mode is on from the first pass.
    ARGS = {"vorla": ["-n:1000", "-t:-1"], "vorla16": ["-n:1000", "-t:-1"],
            "pi": ["-n:1000", "-f:1", "-t:-1"], "pi32": ["-n:1000", "-f:1", "-t:-1"]}
    PROGRAMS = tuple(ARGS)
    # The headings of the first and the second method or series (of formula
    # 1), each written before its first pass; its phase.
    FIRST = {prog: (heading(prog), 1) for prog in PROGRAMS}
    SECOND = {"vorla": (texts.E_HEADING_2, 3), "vorla16": (texts.E_HEADING_2, 3),
              "pi": (b"\nComputing atn(1/239)...", 2), "pi32": (b"\nComputing atn(1/239)...", 2)}
    STOP_OUTPUT, START_OUTPUT = b"\x13", b"\x11"  # Ctrl-S, Ctrl-Q

    @classmethod
    def setUpClass(cls):
        # A context of each program, from an ESC at its third pass, for the
        # cases that check that a signal saves nothing and for the resumed
        # runs.
        cls.saved = {}
        with tempfile.TemporaryDirectory() as d:
            for prog, args in cls.ARGS.items():
                sub = os.path.join(d, prog)
                os.mkdir(sub)
                p = PtyRun([EXE[prog]] + args, sub, preexec=hold.at(prog, heading(prog)))
                try:
                    hold.stopped(p.pid, pump=p.pump)
                    type_while_held(p, b"xx" + ESC)
                    assert p.wait() == 255, p.out[-300:]
                finally:
                    p.close()
                cls.saved[prog] = read(os.path.join(sub, CONTEXT[prog]))

    def term(self, prog, args, d, typed=b"", preexec=None):
        """A run on a pseudo-terminal that the user had set to a mode of their own."""
        return self.pty(prog, args, d, typed=typed, own_mode=True, preexec=preexec)

    def resumed_dir(self, prog, name):
        d = self.subdir(name)
        write(os.path.join(d, CONTEXT[prog]), self.saved[prog])
        return d

    def start(self, prog, resumed, name, then=()):
        """A run (resumed from the saved context, or fresh) held at the
        heading of its first method or series, the terminal in its key mode;
        then held at each of the texts `then` in turn. (run, directory)."""
        d = self.resumed_dir(prog, name) if resumed else self.subdir(name)
        p = self.term(prog, [] if resumed else self.ARGS[prog], d, preexec=hold.at(prog, self.FIRST[prog][0], *then))
        hold.stopped(p.pid, pump=p.pump)
        self.assertNotEqual(p.mode(), p.initial_mode)
        return p, d

    def saved_passes(self, prog):
        """Passes of the method or series in the saved context, the third."""
        state = self.saved_state(prog, self.saved[prog])
        self.assertEqual(state, (1, 3))
        return state[1]

    def signal_held(self, p, how, sig):
        """sig sent ("kill") or typed (the key `how`) while the run is held,
        and let go once it waits for the run: the terminal sends a typed one
        when its line discipline takes the key, a moment later."""
        if how == "kill":
            os.kill(p.pid, sig)
        else:
            p.send(how)
        deadline = time.monotonic() + GUARD
        while not hold.pending(p.pid, sig):
            self.assertLess(time.monotonic(), deadline, "%s never came" % sig.name)
            time.sleep(0.001)
        hold.release(p.pid)

    def nothing_saved(self, prog, d, resumed):
        if resumed:
            self.assertEqual(names(d), [CONTEXT[prog]])
            self.assertEqual(read(os.path.join(d, CONTEXT[prog])), self.saved[prog])
        else:
            self.assertEqual([n for n in names(d) if n.startswith(CONTEXT[prog])], [])

    def saved_state(self, prog, data):
        """(phase, passes of its method or series) of a whole save of the run,
        checked against the model of its arithmetic."""
        count = int(self.ARGS[prog][0][3:])
        if prog in PI_PROGRAMS:
            phase = PiSaves(self, prog, count, 1).check(data)
            return phase, (PI_CONTEXTS[BITS[prog]].decode(data)["series_n"] - 1) // 2
        phase = VorlaSaves(self, prog, count).check(data)
        h = VORLA_CONTEXT[BITS[prog]].decode(data)
        return phase, h["term"] - 2 if phase == 1 else e_model(count, BITS[prog]).term - h["nested"]

    def check_resumable(self, prog, d, phase, passes=None):
        """The context file in d is a whole save of the run, in `phase` after
        `passes` passes (None: any) of its method or series; a run started
        there resumes from it and takes ESC at its first pass."""
        # vorla has written E.1 before its second method
        self.assertEqual(names(d), ["E.1", CONTEXT[prog]] if phase == 3 else [CONTEXT[prog]])
        if phase == 3:
            self.assertEqual(read(os.path.join(d, "E.1")), e_files(prog, self.ARGS[prog])[0])
        data = read(os.path.join(d, CONTEXT[prog]))
        self.assertEqual(len(data), len(self.saved[prog]))
        state = self.saved_state(prog, data)
        self.assertEqual(state[0], phase)
        if passes is not None:
            self.assertEqual(state[1], passes)
        text = self.FIRST[prog][0] if phase == self.FIRST[prog][1] else self.SECOND[prog][0]
        p = self.term(prog, [], d, preexec=hold.at(prog, text))
        hold.stopped(p.pid, pump=p.pump)
        type_while_held(p, ESC)
        self.assertEqual(p.wait(), 255, p.out[-300:])
        self.assertIn(READING[prog], p.out)
        self.assertAbsent(DAMAGED, p.out)
        self.assertTrue(ends_with(bytes(p.out), SAVING[prog]), p.out[-200:])
        self.assertEqual(p.mode(), p.initial_mode)
        self.assertEqual(self.saved_state(prog, read(os.path.join(d, CONTEXT[prog]))), (phase, state[1] + 1))

    def block_output(self, p):
        """Stops the terminal's output as Ctrl-S does, and lets the held run
        go on: it sleeps in its next write there, before its first pass.
        (A key typed after Ctrl-S, which the run discards, shows by its
        arrival that the terminal has taken Ctrl-S.)"""
        p.send(self.STOP_OUTPUT + b"x")
        deadline = time.monotonic() + GUARD
        while p.pending_input() < 1:
            self.assertLess(time.monotonic(), deadline, "the keys never reached the terminal")
            time.sleep(0.001)
        hold.release(p.pid)
        self.back_in_its_write(p)

    def back_in_its_write(self, p):
        """Until the run sleeps in a write to its terminal, whose output is
        stopped; again after a signal has interrupted that write."""
        deadline = time.monotonic() + GUARD
        while sleeps_writing_to(p.pid) != 2:
            self.assertFalse(p.exited(), "the run went on to %s: %r" % (p.status, bytes(p.out[-300:])))
            self.assertLess(time.monotonic(), deadline, "the run never slept in its write")
            time.sleep(0.002)

    def test_mode_back_after_each_way_out(self):
        for prog in self.PROGRAMS:
            small = ["-n:100"] + pi_args(prog)
            file_1 = "PI.1" if prog in PI_PROGRAMS else "E.1"
            in_the_way = lambda d: os.mkdir(os.path.join(d, file_1))  # noqa: E731
            # name, arguments, keys typed ahead, what is done while the run
            # is held before its first pass (keys typed, or a directory made
            # at its first decimals file's name), what is in the way from the
            # start, status, the end of the output
            cases = [
                ("normal end", small, b"", None, None, 0, None),
                ("ESC", ["-t:-1"] + small, b"", b"xxx" + ESC, None, 255, None),
                ("answers at the prompts, then the end", [],
                 b"100\n0\n" + (b"1\n" if prog in PI_PROGRAMS else b""), None, None, 0, None),
                ("decimals file that cannot be written", small, b"", in_the_way, None, 255,
                 at_terminal(texts.decimals_error(file_1) + reason(file_1, IS_A_DIRECTORY) + SAVING[prog] + b"\n")),
                ("directory at a decimals file's name, refused before the key mode", small, b"", None, in_the_way,
                 255, at_terminal(directory_refused(file_1))),
                ("count out of range", ["-n:-5"] + pi_args(prog), b"", None, None, 255, None),
                ("count out of range at the prompt", [], b"4294967296\n", None, None, 255, None),
            ]
            for name, args, typed, held, blocked, code, end in cases:
                with self.subTest(prog=prog, case=name):
                    d = self.subdir("%s-%s" % (prog, name))
                    if blocked:
                        blocked(d)
                    p = self.term(prog, args, d, typed, preexec=hold.at(prog, heading(prog)) if held else None)
                    if held:
                        hold.stopped(p.pid, pump=p.pump)
                        if callable(held):
                            held(d)
                            hold.release(p.pid)
                        else:
                            type_while_held(p, held)
                    self.assertEqual(p.wait(), code, p.out[-300:])
                    self.assertEqual(p.mode(), p.initial_mode)
                    if end:
                        self.assertTrue(p.out.endswith(end), p.out[-300:])
                    if blocked:
                        self.assertAbsent(b"Decimals count=", p.out)

    def test_mode_back_after_terminating_signals_and_nothing_saved(self):
        # The signals that end a run at once, sent or typed while it is held
        # before its first pass.
        cases = [("kill", signal.SIGQUIT), (b"\x1c", signal.SIGQUIT), ("kill", signal.SIGPIPE)]
        for prog in self.PROGRAMS:
            for how, sig in cases:
                for resumed in (False, True):
                    with self.subTest(prog=prog, how=how, signal=sig.name, resumed=resumed):
                        name = "%s-%s-%s-%s" % (prog, how if isinstance(how, str) else how.hex(), sig.name, resumed)
                        p, d = self.start(prog, resumed, name)
                        self.signal_held(p, how, sig)
                        self.assertEqual(p.wait(), -sig, p.out[-300:])
                        self.assertEqual(p.mode(), p.initial_mode)
                        self.assertAbsent(SAVING[prog], p.out)
                        self.nothing_saved(prog, d, resumed)

    def test_signals_that_save_like_escape(self):
        # Ctrl-C (typed or sent), SIGTERM and SIGHUP while the run is held
        # before its first pass: the save at that pass, 255, the terminal
        # given back.
        cases = [("kill", signal.SIGINT), ("kill", signal.SIGTERM), ("kill", signal.SIGHUP), (b"\x03", signal.SIGINT)]
        for prog in self.PROGRAMS:
            for how, sig in cases:
                for resumed in (False, True):
                    with self.subTest(prog=prog, how=how, signal=sig.name, resumed=resumed):
                        name = "%s-%s-%s-%s" % (prog, how if isinstance(how, str) else how.hex(), sig.name, resumed)
                        p, d = self.start(prog, resumed, name)
                        self.signal_held(p, how, sig)
                        self.assertEqual(p.wait(), 255, p.out[-300:])
                        self.assertEqual(p.mode(), p.initial_mode)
                        self.assertTrue(ends_with(bytes(p.out), SAVING[prog]), p.out[-200:])
                        self.assertAbsent(SAVE_ERROR, p.out)
                        self.check_resumable(prog, d, 1, self.saved_passes(prog) + 1 if resumed else 1)

    def test_hang_up_saves(self):
        # The terminal closed under the run held before its first pass:
        # SIGHUP, and every later write to the terminal fails; the save is
        # made all the same, at that pass.
        for prog in self.PROGRAMS:
            for resumed in (False, True):
                with self.subTest(prog=prog, resumed=resumed):
                    p, d = self.start(prog, resumed, "%s-%s" % (prog, resumed))
                    os.close(p.master)
                    p.master = -1  # closed here, not again by p.close()
                    hold.release(p.pid)
                    deadline = time.monotonic() + GUARD
                    while not p.exited():
                        self.assertLess(time.monotonic(), deadline, "%s did not end after the hang-up" % prog)
                        time.sleep(0.01)
                    self.assertEqual(p.status, 255)
                    self.check_resumable(prog, d, 1, self.saved_passes(prog) + 1 if resumed else 1)

    def test_second_ctrl_c_ends_the_run_while_the_first_waits(self):
        # The run sleeps in a write to a terminal whose output is stopped
        # (Ctrl-S), so the first SIGINT's stop cannot be taken yet; the second
        # ends it by SIGINT, terminal restored, nothing saved. (Sent by kill:
        # typed, Ctrl-C would start the output again and let the run go on.)
        for prog in self.PROGRAMS:
            for resumed in (False, True):
                with self.subTest(prog=prog, resumed=resumed):
                    p, d = self.start(prog, resumed, "%s-%s" % (prog, resumed))
                    self.block_output(p)
                    os.kill(p.pid, signal.SIGINT)
                    wait_delivered(p.pid, signal.SIGINT)
                    self.back_in_its_write(p)
                    os.kill(p.pid, signal.SIGINT)
                    # The output started again cannot let the first stop
                    # through: the second is there to be taken first.
                    p.send(self.START_OUTPUT)
                    self.assertEqual(p.wait(), -signal.SIGINT, p.out[-300:])
                    self.assertEqual(p.mode(), p.initial_mode)
                    self.assertAbsent(SAVING[prog], p.out)
                    self.nothing_saved(prog, d, resumed)

    def test_stop_asked_while_the_output_waits_is_taken_when_it_goes_on(self):
        for prog in self.PROGRAMS:
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(prog=prog, signal=sig.name):
                    p, d = self.start(prog, False, "%s-%s" % (prog, sig.name))
                    self.block_output(p)
                    os.kill(p.pid, sig)
                    wait_delivered(p.pid, sig)
                    self.back_in_its_write(p)
                    self.nothing_saved(prog, d, False)
                    p.send(self.START_OUTPUT)
                    self.assertEqual(p.wait(), 255, p.out[-300:])
                    self.assertEqual(p.mode(), p.initial_mode)
                    self.assertTrue(ends_with(bytes(p.out), SAVING[prog]), p.out[-200:])
                    # taken at the first pass, once its write has gone through
                    self.check_resumable(prog, d, 1, 1)

    def test_ctrl_z_hands_the_terminal_back_and_escape_works_after_it(self):
        # Ctrl-Z while the run sleeps in a write to its stopped terminal (held
        # at a text, the run would lose the stop signal to the SIGCONT that
        # lets it go); then ESC while it is held at its second heading.
        for prog in self.PROGRAMS:
            for how in (b"\x1a", "kill"):
                with self.subTest(prog=prog, how=how):
                    name = "%s-%s" % (prog, how if isinstance(how, str) else how.hex())
                    p, d = self.start(prog, False, name, then=(self.SECOND[prog][0],))
                    self.block_output(p)
                    if how == "kill":
                        os.kill(p.pid, signal.SIGTSTP)
                        # (which a ThreadSanitizer build takes only once its write returns)
                        p.send(self.START_OUTPUT)
                    else:
                        p.send(how)  # which starts the output again as well
                    self.assertEqual(p.wait_stopped(), signal.SIGSTOP)
                    self.assertEqual(p.mode(), p.initial_mode)
                    self.assertEqual([n for n in names(d) if n.startswith(CONTEXT[prog])], [])
                    os.kill(p.pid, signal.SIGCONT)
                    self.assertTrue(stop_or_end(p.pid, p.pump), p.out[-300:])
                    self.assertTrue(p.text().endswith(self.SECOND[prog][0]), p.out[-200:])
                    self.assertNotEqual(p.mode(), p.initial_mode)
                    type_while_held(p, ESC)
                    self.assertEqual(p.wait(), 255, p.out[-300:])
                    self.assertTrue(ends_with(bytes(p.out), SAVING[prog]), p.out[-200:])
                    self.assertEqual(p.mode(), p.initial_mode)
                    self.check_resumable(prog, d, self.SECOND[prog][1], 1)


# -- bad input ------------------------------------------------------------------------------------

def fresh(prog, args, stdin=None):
    """The run (status, output) and its files, without a terminal."""
    w = uninterrupted(prog, args, stdin)
    return w, w.files


PROGRESS = texts.METHOD_PROGRESS
PROMPT_LIST = (b"Decimal number ? ", b"Refresh time ? ", b"Formula (1,2,3) ? ")


def echo_of(typed):
    """What a terminal in its default mode shows of keys typed, line ends
    as p.text() gives them."""
    return b"".join(b"^" + bytes([c + 64]) if c < 0x20 and c not in b"\n\t" else bytes([c]) for c in typed)


def prompts(prog, asked):
    """The first `asked` prompts of prog, as a pipe gets them."""
    assert texts.PROMPTS[prog].startswith(b"".join(PROMPT_LIST[:asked]))
    return b"".join(PROMPT_LIST[:asked])


def out_of_range(shown):
    return b"Decimals count %s is out of range (0 to 4294967295).\n" % shown


def not_a_number(shown):
    return b'The answer "%s" is not a number.\n' % shown


def input_ended(prog):
    return (INPUT_ENDED if prog in PI_PROGRAMS else texts.E_INPUT_ENDED) + b"\n"


def earlier_files(prog):
    """Decimals files of an earlier run, which a refused run leaves alone."""
    outputs = ("PI.1", "PI.2", "PI.3") if prog in PI_PROGRAMS else ("E.1", "E.2")
    return {name: b"     1:  from an earlier run of %s\n" % name.encode() for name in outputs}


class BadInputTest(Case):
    def refused(self, prog, args, stdin, context=None, lock=True):
        """A run that must end with 255 before it touches a file, among the
        decimals files of an earlier run (and a context file, if given);
        returns its standard error, which carries every text. lock: whether
        it had taken the directory's lock (a refusal on the command line
        comes before it)."""
        self.runs = getattr(self, "runs", 0) + 1
        d = self.subdir("refused-%d" % self.runs)
        before = earlier_files(prog)
        if context is not None:
            before[CONTEXT[prog]] = context
        for name, data in before.items():
            write(os.path.join(d, name), data)
        r = run(prog, args, d, stdin=stdin, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 255, r.stderr[-300:])
        self.assertEqual(r.stdout, b"")
        self.assertEqual(sorted(names(d)), sorted(before), r.stderr[-200:])
        for name, data in before.items():
            self.assertEqual(read(os.path.join(d, name)), data, name)
        self.assertEqual(os.path.exists(os.path.join(d, LOCKS[prog])), lock)
        return r.stderr

    def saved_context(self, prog):
        """A context file from an ESC, made once per test."""
        self.contexts = getattr(self, "contexts", {})
        if prog not in self.contexts:
            d = self.subdir("saved-" + prog)
            self.escape_save(prog, ["-n:1000", "-t:-1"] + pi_args(prog), d, 3)
            self.contexts[prog] = read(os.path.join(d, CONTEXT[prog]))
        return self.contexts[prog]

    def test_values_that_wrap(self):
        # -t and -f are still taken modulo their width; program, arguments,
        # stdin, arguments or stdin of the run it must equal
        cases = [
            ("vorla", ["-n:100", "-t:4294967295"], None, ["-n:100", "-t:-1"], None),
            ("vorla16", ["-n:100", "-t:65535"], None, ["-n:100", "-t:-1"], None),  # 16-bit -t: 65535 is -1
            ("vorla16", ["-n:100", "-t:-65535"], None, ["-n:100", "-t:1"], None),
            ("vorla", [], b"100 4294967295\n", ["-n:100", "-t:-1"], None),
            # -t is narrowed to pi's signed 16 bits, not to pi32's 32
            ("pi", ["-n:100", "-f:1", "-t:65535"], None, ["-n:100", "-f:1", "-t:-1"], None),
            ("pi", ["-n:100", "-f:1", "-t:-65535"], None, ["-n:100", "-f:1", "-t:1"], None),
            ("pi32", ["-n:100", "-f:1", "-t:-65535"], None, ["-n:100", "-f:1", "-t:-1"], None),  # negative: each pass
        ]
        # Both builds scan -f in 16 bits; 2^32 - 1 s are -1000 ticks in 32
        # bits, and its low 16 bits are -1 in 16.
        for prog in PI_PROGRAMS:
            cases += [
                (prog, ["-n:100", "-f:65538"], None, ["-n:100", "-f:2"], None),
                (prog, ["-n:100", "-f:-65535"], None, ["-n:100", "-f:1"], None),  # 2^32 - 65535: low 16 bits 1
                (prog, ["-n:100", "-f:1", "-t:4294967295"], None, ["-n:100", "-f:1", "-t:-1"], None),
                (prog, [], b"100 4294967295 65539\n", ["-n:100", "-f:3", "-t:-1"], None),
            ]
        for prog, args, stdin, same_args, same_stdin in cases:
            with self.subTest(prog=prog, args=args, stdin=stdin):
                got, got_files = fresh(prog, args, stdin)
                want, want_files = fresh(prog, same_args, same_stdin)
                self.assertEqual(got.returncode, 0, got.stdout[-300:])
                self.assertEqual(want.returncode, 0)
                self.assertEqual(got_files, want_files)
                self.assertTrue(got_files)
                count = re.search(rb"\nDecimals count=(\d+)\n\r", got.stdout).group(1)
                self.assertIn(texts.count_line(int(count)), want.stdout)
                # The same refresh points: as many progress lines.
                self.assertEqual(len(re.findall(PROGRESS, got.stdout)),
                                 len(re.findall(PROGRESS, want.stdout)))
                for name, data in got_files.items():
                    digits = decimals_of(data)
                    self.assertEqual(digits[:int(count)], REF["pi" if prog in PI_PROGRAMS else "e"][:int(count)],
                                     name)

    def test_refresh_time_not_narrowed_in_32_bits(self):
        # 65535 s: no progress line at all in vorla and pi32, every pass one
        # in vorla16 and pi, where it is -1; the files are those of any run.
        lines = {}
        for prog in ("vorla", "vorla16") + PI_PROGRAMS:
            with self.subTest(prog=prog):
                args = ["-n:100"] + pi_args(prog)
                d = self.subdir(prog)
                r = run(prog, args + ["-t:65535"], d)
                self.assertEqual(r.returncode, 0)
                lines[prog] = len(re.findall(PROGRESS, r.stdout))
                self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)}, fresh(prog, args)[1])
        self.assertEqual((lines["vorla"], lines["pi32"]), (0, 0))
        self.assertGreater(lines["vorla16"], 20)
        self.assertGreater(lines["pi"], 20)

    def test_save_intervals_that_wrap(self):
        # A run held still for a while, so that any positive interval has
        # passed. -s is scanned in 32 bits by both builds of pi.
        for prog in PI_PROGRAMS:
            reference = pi_file(10000, 1, BITS[prog])
            for arg, saves in (("-s:-5", False), ("-s:4294967295", False), ("-s:4294967296", False),
                               (SAVE_EVERY_8_TICKS, True)):
                with self.subTest(prog=prog, arg=arg):
                    d = self.subdir(prog + arg)
                    status, out = run_blocked(prog, ["-n:10000", "-f:1", "-t:-1", arg], d)
                    self.assertEqual(status, 0)
                    self.assertEqual(SAVING[prog] in out, saves)
                    self.assertAbsent(SAVE_ERROR, out)
                    self.assertEqual(read(os.path.join(d, "PI.1")), reference)
                    self.assertEqual(names(d), ["PI.1"])

    def test_counts_memory_cannot_hold(self):
        # program, arguments, stdin, address-space limit (None: none); the
        # largest count also with a sign or leading zeros, which keep it in range
        top = 4294967295
        cases = [
            ("vorla16", ["-n:%d" % top], None, None),
            ("vorla16", ["-n:+%d" % top], None, None),
            ("vorla16", [], b"%d 0\n" % top, None),
            ("pi", ["-n:%d" % top, "-f:2"], None, None),
            ("pi", [], b"4000000000 0 3\n", None),
            # pi32 has no limb cap: six numbers of 1.78 GB (1.66 GB for 4e9),
            # which calloc may well grant when nothing limits it. Under 256 MB
            # none is granted, under 2.5 GB one, under 9.5 GB five.
            ("pi32", ["-n:%d" % top, "-f:2"], None, 256 << 20),
            ("pi32", ["-n:+%d" % top, "-f:2"], None, 5 << 29),
            ("pi32", ["-n:%d" % top, "-f:1"], None, 19 << 29),
            ("pi32", [], b"4000000000 0 3\n", 5 << 29),
            # vorla: two numbers of 1.78 GB each. Under 256 MB both fail;
            # under 2.5 GB the first is granted and the second is not.
            ("vorla", ["-n:%d" % top], None, 256 << 20),
            ("vorla", ["-n:%d" % top], None, 5 << 29),
            ("vorla", ["-n:000%d" % top], None, 5 << 29),
            ("vorla", [], b"%d 0\n" % top, 256 << 20),
            ("vorla", ["-n:4000000000"], None, 5 << 29),
        ]
        for prog, args, stdin, limit in cases:
            with self.subTest(prog=prog, args=args, stdin=stdin, limit=limit):
                if limit and sanitized(prog):
                    self.skipTest("a sanitizer build cannot run under a small address space")
                d = self.subdir("%s-%s-%s-%s" % (prog, args, stdin, limit))
                r = run(prog, args, d, stdin=stdin, preexec=address_space(limit) if limit else None)
                self.assertEqual(r.returncode, 255, r.stdout[-300:])
                count = re.search(rb"\nDecimals count=(\d+)\n\r", r.stdout).group(1)
                self.assertGreaterEqual(int(count), 4000000000)
                # the 16-bit builds name their limit, and the build without it
                self.assertTrue(r.stdout.endswith(texts.count_line(int(count)) + INSUFFICIENT + LIMITED.get(prog, b"")),
                                r.stdout[-200:])
                self.assertEqual(names(d), [])

    def test_counts_out_of_range(self):
        # Refused before any file is touched: no context file read or deleted
        # (-i), no decimals file written. Arguments or answers, the count as
        # the message shows it: its sign and digits as typed, cut at 40.
        digits = b"1234567890" * 5
        cases = [
            (["-n:-5"], None, b"-5"),
            (["-n:-1"], None, b"-1"),
            (["-n:-05"], None, b"-05"),
            (["-n:4294967296"], None, b"4294967296"),
            (["-n:4294967297"], None, b"4294967297"),
            (["-n:4294967396"], None, b"4294967396"),
            (["-n:99999999999999"], None, b"99999999999999"),
            (["-n:+4294967296"], None, b"+4294967296"),
            (["-n:0004294967296"], None, b"0004294967296"),
            (["-n: -5"], None, b"-5"),
            (["-n:" + digits.decode()], None, digits[:40]),
            (["-n:-" + digits.decode()], None, b"-" + digits[:39]),
            (["-i", "-n:-5"], None, b"-5"),
            ([], b"-5\n", b"-5"),
            ([], b" -1 0\n", b"-1"),
            ([], b"4294967396 4294967295\n", b"4294967396"),
            ([], b"+4294967296\n", b"+4294967296"),
            ([], b"00099999999999999 0\n", b"00099999999999999"),
            ([], digits + b"\n", digits[:40]),
        ]
        for prog in ("vorla", "vorla16") + PI_PROGRAMS:
            for args, stdin, shown in cases:
                with self.subTest(prog=prog, args=args, stdin=stdin):
                    err = self.refused(prog, args + pi_args(prog) if args else [], stdin, lock=stdin is not None)
                    if stdin is None:
                        self.assertEqual(err, out_of_range(shown))
                    else:
                        self.assertTrue(err.endswith(b"-\n" + prompts(prog, 1) + out_of_range(shown)), err[-300:])
            # Nor is a context file read first, or deleted by -i.
            for args, shown in ((["-n:-5"], b"-5"), (["-n:4294967296"], b"4294967296"), (["-i", "-n:-5"], b"-5"),
                                (["-n:-5", "-i"], b"-5")):
                with self.subTest(prog=prog, args=args, context=True):
                    err = self.refused(prog, args + pi_args(prog), None, self.saved_context(prog), lock=False)
                    self.assertEqual(err, out_of_range(shown))

    def test_values_that_are_not_numbers(self):
        # Refused like a count out of range, before the lock: anything after
        # the digits, or no digits after a sign. The values are scanned from
        # the right, and the first refusal met is the one given.
        def not_a_number(what, shown):
            return b'%s "%s" is not a number.\n' % (what, shown)
        count = b"Decimals count"
        cases = [
            (["-n:99999999999999x"], not_a_number(count, b"99999999999999x")),
            (["-n:-"], not_a_number(count, b"-")),
            (["-n:1e6"], not_a_number(count, b"1e6")),
            (["-n:1000 "], not_a_number(count, b"1000 ")),
            (["-i", "-n:1,000,000"], not_a_number(count, b"1,000,000")),
            (["-n:100", "-t:2s"], not_a_number(b"Refresh time", b"2s")),
            (["-n:100", "-s:x"], not_a_number(b"Save interval", b"x")),
            (["-n:-5", "-t:2s"], not_a_number(b"Refresh time", b"2s")),
            (["-t:2s", "-n:-5"], out_of_range(b"-5")),
        ]
        for prog in ("vorla", "vorla16") + PI_PROGRAMS:
            runs = [(args + pi_args(prog), message) for args, message in cases]
            if prog in PI_PROGRAMS:
                runs.append((["-n:100", "-f:2x"], not_a_number(b"Formula", b"2x")))
            for args, message in runs:
                with self.subTest(prog=prog, args=args):
                    err = self.refused(prog, args, None, self.saved_context(prog), lock=False)
                    self.assertEqual(err, message)
    def test_refused_answers_leave_the_context_file_to_i(self):
        # -i asks for the counts, then starts afresh; an answer refused (or no
        # answer at all) ends the run before anything is deleted.
        for prog in ("vorla", "vorla16") + PI_PROGRAMS:
            context = self.saved_context(prog)
            for stdin, end in ((b"-5\n", prompts(prog, 1) + out_of_range(b"-5")),
                               (b"4294967296 0\n", prompts(prog, 1) + out_of_range(b"4294967296")),
                               (b"abc\n", prompts(prog, 1) + not_a_number(b"abc")),
                               (b"", texts.PROMPTS[prog] + input_ended(prog))):
                with self.subTest(prog=prog, stdin=stdin):
                    err = self.refused(prog, ["-i"], stdin, context)
                    self.assertTrue(err.endswith(b"-\n" + end), err[-300:])

    def test_signs_and_zeros_on_counts_in_range(self):
        # -n:+5 and -n:  5 are 5; -n:-0 and -n:-00 lead to the prompts (a
        # bare sign is refused); at a prompt -0 is 0 and +5 is 5.
        cases = [
            ("vorla", ["-n:+5"], None, ["-n:5"], None),
            ("vorla16", ["-n:+00005"], None, ["-n:5"], None),
            ("pi32", ["-n:+5", "-f:2"], None, ["-n:5", "-f:2"], None),
            ("vorla", ["-n:  5"], None, ["-n:5"], None),
            ("pi", ["-n: +5", "-f:2"], None, ["-n:5", "-f:2"], None),
            ("vorla", ["-n:-0"], b"100 0\n", ["-n:100"], None),
            ("vorla16", ["-n:-00"], b"100 0\n", ["-n:100"], None),
            ("pi", ["-n:-0", "-f:1"], b"100 0 1\n", ["-n:100", "-f:1"], None),
            ("vorla", [], b"+5 0\n", ["-n:5"], None),
            ("pi", [], b"+100 0 3\n", ["-n:100", "-f:3"], None),
            ("vorla", [], b"-0 0\n", [], b"0 0\n"),
            ("vorla16", [], b"-000 0\n", [], b"0 0\n"),
        ]
        for prog, args, stdin, same_args, same_stdin in cases:
            with self.subTest(prog=prog, args=args, stdin=stdin):
                got, got_files = fresh(prog, args, stdin)
                want, want_files = fresh(prog, same_args, same_stdin)
                self.assertEqual(got.returncode, 0, got.stdout[-300:])
                self.assertEqual(want.returncode, 0)
                self.assertTrue(got_files)
                self.assertEqual(got_files, want_files)
                self.assertEqual(got.stdout.count(PROMPT_LIST[0]), 1 if stdin else 0)
                self.assertEqual(re.search(rb"\nDecimals count=\d+\n\r", got.stdout).group(0),
                                 re.search(rb"\nDecimals count=\d+\n\r", want.stdout).group(0))

    def test_answers_that_are_not_numbers(self):
        # From a pipe a line with a word that is not a number ends the run,
        # none of it taken, right after the question it was read for: the
        # line, cut at 40 bytes, bytes that do not print shown as ?.
        # program, answers, prompts asked, the line as the message shows it
        cases = [
            ("vorla", b"abc xyz\n", 1, b"abc xyz"),
            ("vorla16", b"12abc\n-1\n", 1, b"12abc"),
            ("vorla", b"1,000,000\n", 1, b"1,000,000"),
            ("vorla16", b"100\n12abc 7\n", 2, b"12abc 7"),
            ("vorla", b"\x01\x02 ?? 100\n", 1, b"?? ?? 100"),
            ("vorla", b"caf\xc3\xa9 \x7f\n", 1, b"caf?? ?"),
            ("vorla16", b"100 x\r\n", 1, b"100 x?"),
            ("vorla", b"-\n", 1, b"-"),  # a sign with no digits
            ("vorla16", b"x" * 60 + b"\n", 1, b"x" * 40),
            # longer than 4096 bytes: not read on, whatever it holds
            ("vorla", b" " * 4094 + b"100\n0\n", 1, b" " * 40),
            ("vorla16", b"1" * 5000 + b"\n", 1, b"1" * 40),
        ]
        for prog in PI_PROGRAMS:
            cases += [
                (prog, b"x y z\n100 0 1\n", 1, b"x y z"),
                (prog, b"1e3 2\n", 1, b"1e3 2"),
                (prog, b"100 0 x\n", 1, b"100 0 x"),
                (prog, b"100 0\n2x\n", 3, b"2x"),
                (prog, b"abc 100 def 2\n", 1, b"abc 100 def 2"),
                (prog, b"100\n\x1b[A\n", 2, b"?[A"),  # an arrow key
            ]
        for prog, stdin, asked, shown in cases:
            with self.subTest(prog=prog, stdin=stdin[:80]):
                err = self.refused(prog, [], stdin)
                self.assertTrue(err.endswith(b"-\n" + prompts(prog, asked) + not_a_number(shown)), err[-300:])
                self.assertEqual(err.count(b"Syntax:"), 1)

    def test_answer_lines_up_to_4096_bytes_are_read(self):
        for prog, stdin, args in (("vorla", b" " * 4093 + b"100\n0\n", ["-n:100"]),
                                  ("pi", b" " * 4091 + b"100 0\n1\n", ["-n:100", "-f:1"])):
            with self.subTest(prog=prog):
                got, got_files = fresh(prog, [], stdin)
                self.assertEqual(got.returncode, 0, got.stdout[-300:])
                self.assertIn(b"\n" + texts.PROMPTS[prog] + texts.count_line(100), got.stdout)
                self.assertEqual(got_files, fresh(prog, args)[1])

    def test_endless_line_on_standard_input(self):
        # /dev/zero never ends a line: the answer is refused at its 4097th byte.
        for prog in ("vorla", "pi32"):
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                with open("/dev/zero", "rb") as zero:
                    r = subprocess.run([EXE[prog]], cwd=d, stdin=zero, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=GUARD)
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.endswith(b"-\n" + prompts(prog, 1) + not_a_number(b"?" * 40)),
                                r.stderr[-300:])
                self.assertEqual(names(d), [])

    def test_answers_that_are_not_numbers_asked_again_at_a_terminal(self):
        # program, keys typed, the prompts in the order shown, the run it must
        # equal (arguments, stdin)
        q1, q2, q3 = PROMPT_LIST
        # (a line with a word that is not a number answers nothing: the
        # question it was read for is asked again)
        cases = [
            ("vorla", b"abc xyz\n100 0\n", [q1, q1, q2], ["-n:100"], None),
            ("vorla16", b"12abc\n12 -1\n", [q1, q1, q2], ["-n:12", "-t:-1"], None),
            ("vorla16", b"100\n12abc 7\n-1\n", [q1, q2, q2], ["-n:100", "-t:-1"], None),
            ("vorla", b"\x01\x02 ?? 100\n-\n0 0\n", [q1, q1, q1, q2], [], b"0 0\n"),
        ]
        for prog in PI_PROGRAMS:
            cases += [
                (prog, b"x y z\n100 0 1\n", [q1, q1, q2, q3], ["-n:100", "-f:1"], None),
                (prog, b"1e3 2\n1 0 2\n", [q1, q1, q2, q3], ["-n:1", "-f:2"], None),
                (prog, b"100 0 x\n100 0 3\n", [q1, q1, q2, q3], ["-n:100", "-f:3"], None),
                (prog, b"100 0\n3x\n3\n", [q1, q2, q3, q3], ["-n:100", "-f:3"], None),
            ]
        for prog, typed, asked, same_args, same_stdin in cases:
            with self.subTest(prog=prog, typed=typed):
                d = self.subdir("%s-%s" % (prog, typed.hex()))
                p = self.pty(prog, [], d, typed=typed)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                want, want_files = fresh(prog, same_args, same_stdin)
                self.assertEqual(want.returncode, 0)
                count = int(re.search(rb"\nDecimals count=(\d+)\n\r", want.stdout).group(1))
                # The terminal echoes the keys typed ahead; on a loaded
                # machine the echo can come after the first prompt.
                out = p.text().replace(echo_of(typed), b"", 1)
                at = out.index(q1)
                self.assertTrue(out[:at].endswith(b"-\n"), out[at - 100:at])
                self.assertTrue(out[at:].startswith(b"".join(asked) + texts.count_line(count)), out[at:at + 200])
                self.assertEqual(out.count(b"Syntax:"), 1)
                self.assertEqual(files_of(d), want_files)

    def test_closed_standard_input(self):
        cases = [
            ("vorla", ["-n:100"], 0), ("vorla16", ["-n:100"], 0), ("pi", ["-n:100", "-f:2"], 0),
            ("vorla", [], 255), ("vorla16", [], 255),  # the prompts meet the end of input
            ("pi", [], 255), ("vorla", ["-h"], 255), ("pi", ["-h", "-n:100"], 255),
            ("pi32", ["-n:100", "-f:2"], 0), ("pi32", [], 255), ("pi32", ["-h", "-n:100"], 255),
        ]
        for prog, args, code in cases:
            with self.subTest(prog=prog, args=args):
                if code == 255:
                    # a bad argument ends vorla at its command line, the questions asked there
                    err = self.refused(prog, args, "closed", lock=not (prog == "vorla" and "-h" in args))
                    if args == []:
                        self.assertTrue(err.endswith(b"-\n" + texts.PROMPTS[prog] + input_ended(prog)), err[-300:])
                    continue
                d = self.subdir("%s-%s" % (prog, args))
                r = run(prog, args, d, stdin="closed")
                self.assertEqual(r.returncode, code, r.stdout[-300:])
                self.assertEqual(files_of(d), fresh(prog, args)[1])

    def test_resume_with_standard_input_closed(self):
        # The context file may then get descriptor 0.
        for prog, args in (("vorla", ["-n:1000", "-t:-1"]), ("vorla16", ["-n:1000", "-t:-1"]),
                           ("pi", ["-n:1000", "-f:3", "-t:-1"]), ("pi32", ["-n:1000", "-f:3", "-t:-1"])):
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                self.escape_save(prog, args, d, 30)
                r = run(prog, [], d, stdin="closed")
                self.assertEqual(r.returncode, 0, r.stdout[-300:])
                self.assertIn(READING[prog], r.stdout)
                _, want_files = fresh(prog, args)
                self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)}, want_files)

    def test_directory_fifo_or_link_in_place_of_the_context_file(self):
        # None is a context file of the user's: it is refused and kept, and
        # nothing is written. -i removes a FIFO or a link (never what the
        # link points to), and says why it cannot remove a directory.
        for prog, args in (("vorla", ["-n:100"]), ("vorla16", ["-n:100"]), ("pi", ["-n:100", "-f:1"]),
                           ("pi32", ["-n:100", "-f:1"])):
            for kind in ("directory", "fifo", "link"):
                for option in ([], ["-i"]):
                    with self.subTest(prog=prog, kind=kind, option=option):
                        d = self.subdir("%s-%s-%s" % (prog, kind, option))
                        ctx = os.path.join(d, CONTEXT[prog])
                        target = os.path.join(self.dir, "target-%s-%s" % (prog, option))
                        if kind == "directory":
                            os.mkdir(ctx)
                            write(os.path.join(ctx, "inside"), b"kept")
                        elif kind == "fifo":
                            os.mkfifo(ctx)
                        else:
                            write(target, b"kept")
                            os.symlink(target, ctx)
                        r = run(prog, args + option, d, timeout=60)
                        self.assertAbsent(READING[prog], r.stdout)
                        if kind == "directory" and option:
                            self.assertEqual(r.returncode, 255, r.stdout[-300:])
                            self.assertTrue(r.stdout.endswith(texts.not_removed(prog, "Is a directory")),
                                            r.stdout[-300:])
                        elif not option:
                            self.assertEqual(r.returncode, 255, r.stdout[-300:])
                            self.assertTrue(r.stdout.endswith(b".\n" + texts.NOT_YOURS[prog] + b"\n"),
                                            r.stdout[-300:])
                        else:
                            self.assertEqual(r.returncode, 0, r.stdout[-300:])
                            _, want_files = fresh(prog, args)
                            self.assertEqual(files_of(d), want_files)
                            continue
                        self.assertEqual(names(d), [CONTEXT[prog]])
                        if kind == "directory":
                            self.assertEqual(names(ctx), ["inside"])
                        if kind == "link":
                            self.assertEqual(read(target), b"kept")

    def test_saves_into_a_directory_fail(self):
        # A directory that takes the context file's name while the run goes
        # on: the saves cannot replace it, and say so.
        for prog, args in (("vorla", ["-n:1000", "-t:-1"]), ("vorla16", ["-n:1000", "-t:-1"]),
                           ("pi", ["-n:1000", "-f:2", "-t:-1"]), ("pi32", ["-n:1000", "-f:2", "-t:-1"])):
            with self.subTest(prog=prog, save="ESC"):
                d = self.subdir(prog)
                # held before the first pass, which takes the ESC
                p = self.pty(prog, args, d, preexec=hold.at(prog, heading(prog, 2)))
                hold.stopped(p.pid, pump=p.pump)
                os.mkdir(os.path.join(d, CONTEXT[prog]))
                type_while_held(p, ESC)
                self.assertEqual(p.wait(), 255)
                self.assertTrue(p.out.endswith(SAVING[prog] + SAVE_ERROR + b"\r\n" +
                                               reason(CONTEXT[prog], IS_A_DIRECTORY, b"\r\n")), p.out[-200:])
                self.assertEqual(names(d), [CONTEXT[prog]])
                self.assertEqual(names(os.path.join(d, CONTEXT[prog])), [])
        for prog in PI_PROGRAMS:
            with self.subTest(prog=prog, save="periodic"):
                d = self.subdir("periodic-" + prog)
                ctx = os.path.join(d, CONTEXT[prog])
                # Held at two lines past the save interval: the first save
                # goes through; a directory then takes its place.
                p = Piped(prog, ["-n:1000", "-f:1", "-t:-1", SAVE_EVERY_8_TICKS], d,
                          preexec=hold.at(prog, TERMS, TERMS))
                self.addCleanup(p.close)
                self.assertTrue(p.stopped(), p.out[-300:])
                time.sleep(PAST_THE_SAVE_INTERVAL)
                p.release()
                self.assertTrue(p.stopped(), p.out[-300:])
                self.assertTrue(stat.S_ISREG(os.lstat(ctx).st_mode))
                os.unlink(ctx)
                os.mkdir(ctx)
                before = len(p.out)
                time.sleep(PAST_THE_SAVE_INTERVAL)
                p.release()
                status, out = p.finish()
                # The decimals are whole; the context file the run saved
                # could not be removed, and that is said.
                self.assertEqual(status, 255)
                self.assertTrue(out.endswith(texts.not_removed_at_end(prog, "Is a directory")), out[-300:])
                self.assertGreater(out[:before].count(SAVING[prog]), 0)
                self.assertAbsent(SAVE_ERROR, out[:before])
                later = out[before:]
                self.assertGreater(later.count(SAVING[prog]), 0)
                self.assertEqual(later.count(SAVING[prog] + SAVE_ERROR + b"\n" + reason(CONTEXT[prog], IS_A_DIRECTORY)),
                                 later.count(SAVING[prog]))
                self.assertEqual(read(os.path.join(d, "PI.1")), pi_file(1000, 1, BITS[prog]))
                self.assertEqual(names(d), ["PI.1", "pi.$$$"])
                self.assertEqual(names(ctx), [])

    def test_directory_in_place_of_a_decimals_file(self):
        # -c never touches the named files, so directories there do not
        # matter. Without -c a directory at a name the run is to write ends
        # it before it computes (the first such name in the order written),
        # its files and the context file as they were; at a name it is not
        # to write, it does not matter either.
        older = b"     1:  from an earlier run\n"
        cases = [
            ("vorla", ["-n:100", "-c"], ("E.1", "E.2"), 0),
            ("pi", ["-n:100", "-f:3", "-c"], ("PI.3",), 0),
            ("pi32", ["-n:100", "-f:3", "-c"], ("PI.3",), 0),
            ("pi", ["-n:100", "-f:3"], ("PI.3",), "PI.3"),
            ("pi32", ["-n:100", "-f:3"], ("PI.3",), "PI.3"),
            ("vorla16", ["-n:100"], ("E.1", "E.2"), "E.1"),
            ("vorla", ["-n:100"], ("E.2",), "E.2"),
            ("vorla", ["-i", "-n:100"], ("E.1",), "E.1"),
            ("pi", ["-i", "-n:100", "-f:2"], ("PI.2",), "PI.2"),
            ("pi32", ["-n:100", "-f:1"], ("PI.2", "PI.3"), 0),
        ]
        for prog, args, targets, refused in cases:
            with self.subTest(prog=prog, args=args):
                d = self.subdir("%s-%s" % (prog, args))
                before = {n: older for n in earlier_files(prog) if n not in targets}
                if "-i" in args:
                    before[CONTEXT[prog]] = self.saved_context(prog)
                for name, data in before.items():
                    write(os.path.join(d, name), data)
                for name in targets:
                    os.mkdir(os.path.join(d, name))
                r = run(prog, args, d)
                for name in targets:
                    self.assertEqual(names(os.path.join(d, name)), [])
                if refused:
                    self.assertEqual((r.returncode, r.stdout), (255, banner(prog) + directory_refused(refused)))
                    self.assertEqual(sorted(names(d)), sorted(list(before) + list(targets)))
                    self.assertEqual({n: read(os.path.join(d, n)) for n in before}, before)
                    continue
                self.assertEqual(r.returncode, 0, r.stdout[-300:])
                want, want_files = fresh(prog, args)
                if "-c" in args:
                    self.assertEqual(sorted(names(d)), sorted(list(before) + list(targets)))
                    times = rb"/sec:\d+|Time:\d+(\.\d\d)?s|time: \d+\.\d\ds"
                    self.assertEqual(re.sub(times, b"", r.stdout), re.sub(times, b"", want.stdout))
                    continue
                self.assertEqual({n: read(os.path.join(d, n)) for n in names(d) if n not in targets},
                                 dict(before, **want_files))

    def test_directory_made_at_a_decimals_file_once_the_run_computes(self):
        # Past the check, the writer meets it: the work is saved, the files
        # before it stay. Resumed with the directory still there, the run
        # ends before it computes again; a resume of vorla's second file
        # does not mind one at E.1. Once it is gone the files are whole.
        cases = [("vorla16", ["-n:100"], "E.1"), ("vorla", ["-n:100"], "E.2"),
                 ("pi", ["-n:100", "-f:3"], "PI.3"), ("pi32", ["-n:100", "-f:1"], "PI.1")]
        for prog, args, name in cases:
            with self.subTest(prog=prog, name=name):
                d = self.subdir("%s-%s" % (prog, name))
                formula = int(args[1][3:]) if prog in PI_PROGRAMS else 1
                at = os.path.join(d, name)
                p = Piped(prog, args, d, preexec=hold.at(prog, heading(prog, formula)))
                self.addCleanup(p.close)
                self.assertTrue(p.stopped(), p.out[-300:])
                os.mkdir(at)
                p.release()
                status, out = p.finish()
                self.assertEqual(status, 255, out[-300:])
                self.assertTrue(out.endswith(texts.decimals_error(name) + reason(name, IS_A_DIRECTORY) +
                                             SAVING[prog] + b"\n"), out[-300:])
                # the writer looks at the name before its first line
                self.assertAbsent(b"to file %s..." % name.encode(), out)
                whole = whole_files(prog, args)
                done = [n for n in sorted(whole) if n < name]
                self.assertEqual(sorted(names(d)), sorted(done + [name, CONTEXT[prog]]))
                for n in done:
                    self.assertEqual(read(os.path.join(d, n)), whole[n])
                saved = read(os.path.join(d, CONTEXT[prog]))
                check_writer_save(self, prog, saved, 100, name)
                r = run(prog, [], d, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertEqual(r.stderr, banner(prog) + texts.READING[prog] + directory_refused(name))
                self.assertEqual(read(os.path.join(d, CONTEXT[prog])), saved)
                if name == "E.2":
                    # E.1 is not written again: a directory there is no matter
                    os.rmdir(at)
                    os.rename(os.path.join(d, "E.1"), os.path.join(self.dir, "E.1-" + prog))
                    os.mkdir(os.path.join(d, "E.1"))
                    r = run(prog, [], d, stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertEqual(read(at), whole[name])
                    os.rmdir(os.path.join(d, "E.1"))
                    os.rename(os.path.join(self.dir, "E.1-" + prog), os.path.join(d, "E.1"))
                else:
                    os.rmdir(at)
                    r = run(prog, [], d, stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertIn(READING[prog], r.stderr)
                self.assertEqual(files_of(d), whole)

# -- the files a user keeps ----------------------------------------------------------------------

# Each decimals file of each program, with the arguments of a short run that writes it.
DECIMALS_RUNS = [(prog, name, ["-n:100"]) for prog in ("vorla", "vorla16") for name in ("E.1", "E.2")] + \
                [(prog, "PI.%d" % f, ["-n:100", "-f:%d" % f]) for prog in PI_PROGRAMS for f in (1, 2, 3)]
ALL_PROGRAMS = ("vorla", "vorla16") + PI_PROGRAMS


def outputs_of(prog, args):
    """The decimals files a run with these arguments writes."""
    if prog in PI_PROGRAMS:
        return ["PI.%s" % next(a[3:] for a in args if a.startswith("-f:"))]
    return ["E.1", "E.2"]


def user_mask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def saved_context(case, prog, args, passes=10):
    """The bytes of a context file saved by ESC at a pass of a run."""
    d = case.subdir("saved-%s-%d-%s" % (prog, passes, "-".join(args)))
    case.escape_save(prog, args, d, passes)
    data = read(os.path.join(d, CONTEXT[prog]))
    shutil.rmtree(d)
    return data


class LinksTest(Case):
    """Links, FIFOs and other users' files at the names of the decimals
    files: each name gets a new file of the user's, and nothing is written
    through a link or into a file that was there."""

    def test_links_and_fifos_at_each_decimals_file(self):
        for prog, name, args in DECIMALS_RUNS:
            want = whole_files(prog, args)[name]
            for kind in ("symlink", "hard link", "fifo", "dangling symlink"):
                with self.subTest(prog=prog, name=name, kind=kind):
                    d = self.subdir("%s-%s-%s" % (prog, name, kind))
                    victim = os.path.join(self.dir, "victim-%s-%s-%s" % (prog, name, kind.replace(" ", "-")))
                    at = os.path.join(d, name)
                    if kind == "fifo":
                        os.mkfifo(at)
                    else:
                        if kind != "dangling symlink":
                            write(victim, b"keep\n")
                        (os.link if kind == "hard link" else os.symlink)(victim, at)
                    r = run(prog, args, d, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stdout[-300:])
                    self.assertTrue(stat.S_ISREG(os.lstat(at).st_mode))
                    self.assertEqual(read(at), want)
                    if kind == "dangling symlink":
                        self.assertFalse(os.path.lexists(victim))
                    elif kind != "fifo":
                        self.assertEqual(read(victim), b"keep\n")
                        self.assertEqual(os.stat(victim).st_nlink, 1)

    def test_another_users_file_at_the_name_is_not_written_into(self):
        if not can_switch_user():
            self.skipTest("giving a file to another user needs root")
        for prog, name, args in (("pi", "PI.1", ["-n:100", "-f:1"]), ("vorla", "E.2", ["-n:100"])):
            with self.subTest(prog=prog, name=name):
                d = self.subdir(prog)
                at = os.path.join(d, name)
                write(at, b"theirs\n")
                os.chown(at, STRANGER_UID, STRANGER_UID)
                os.chmod(at, 0o666)
                theirs = os.open(at, os.O_RDONLY)  # what its owner still holds
                try:
                    r = run(prog, args, d)
                    self.assertEqual(r.returncode, 0, r.stdout[-300:])
                    self.assertEqual(os.read(theirs, 100), b"theirs\n")
                finally:
                    os.close(theirs)
                st = os.lstat(at)
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (os.geteuid(), 0o666 & ~user_mask()))
                self.assertEqual(read(at), whole_files(prog, args)[name])


class KilledWriterTest(Case):
    """Runs killed, or stopped by SIGTERM, while each decimals file is being
    written: the name holds the file from before, never a part of the new
    one; a stopped run leaves no temporary file, and the next run clears
    what a killed one left."""

    RUNS = {"vorla": ["-n:2000", "-t:-1"], "vorla16": ["-n:2000", "-t:-1"],
            "pi": ["-n:2000", "-f:1", "-t:-1"], "pi32": ["-n:2000", "-f:1", "-t:-1"]}
    OLDER = b"     1:  from an earlier run\n"

    def writer_line(self, prog, name, rng):
        """The start of a progress line of name's writer (one a digit under
        -t:-1), chosen at random but for the last, after which the writer
        still has a pass to go."""
        args = self.RUNS[prog]
        out = uninterrupted(prog, args).stdout
        start = out.index(texts.entry(prog, announced(int(args[0][3:]), BITS[prog]), name))
        end = re.compile(texts.WRITER_FINAL).search(out, start).start()
        lines = list(dict.fromkeys(re.findall(rb"\r *\d+\.\d\d%  Decimal/sec:", out[start:end])))
        self.assertGreater(len(lines), 100)
        return rng.choice(lines[:-1])

    def held_in_writer(self, prog, d, name, rng, pty=False):
        """A run held in the middle of writing name, past a part of its
        digits, its temporary file there; (run, {that file}). Held at the
        writer's entry line first, and let go: the line it stops at is one
        of that writer's."""
        entry = texts.entry(prog, announced(int(self.RUNS[prog][0][3:]), BITS[prog]), name)
        line = self.writer_line(prog, name, rng)
        preexec = hold.at(prog, entry, line)
        if pty:
            p = self.pty(prog, self.RUNS[prog], d, preexec=preexec)
            pump = p.pump
        else:
            p = subprocess.Popen([EXE[prog]] + self.RUNS[prog], cwd=d, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=preexec)
            self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
            self.addCleanup(p.stdout.close)
            out = bytearray()

            def pump(timeout):
                if not select.select([p.stdout], [], [], timeout)[0]:
                    return False
                data = os.read(p.stdout.fileno(), 1 << 16)
                out.extend(data)
                return bool(data)
        for text in (entry, line):
            self.assertTrue(stop_or_end(p.pid, pump), "no %r" % text)
            shown = p.text() if pty else bytes(out)
            # the entry line ends with a carriage return; the progress line
            # starts with one and is whole
            self.assertTrue(shown.endswith(entry) if text == entry else shown[shown.rindex(b"\r"):].startswith(line),
                            shown[-200:])
            temporary = temp_files(d, name)
            self.assertEqual(len(temporary), 1)
            if text == entry:
                hold.release(p.pid)
        return p, temporary

    def test_killed_or_stopped_while_each_decimals_file_is_written(self):
        rng = random.Random(SEED)
        for prog, args in self.RUNS.items():
            whole = whole_files(prog, args)
            for name in outputs_of(prog, args):
                for sig in (signal.SIGKILL, signal.SIGTERM):
                    with self.subTest(prog=prog, name=name, signal=sig.name, seed=SEED):
                        d = self.subdir("%s-%s-%s" % (prog, name, sig.name))
                        for n in whole:
                            write(os.path.join(d, n), self.OLDER)
                        proc, temporary = self.held_in_writer(prog, d, name, rng)
                        proc.send_signal(sig)
                        hold.release(proc.pid)
                        proc.communicate(timeout=GUARD)
                        status = proc.returncode
                        done = sorted(whole).index(name)
                        for i, n in enumerate(sorted(whole)):
                            # those before are whole; this one and those
                            # after are the older files
                            self.assertEqual(read(os.path.join(d, n)), whole[n] if i < done else self.OLDER, n)
                        if sig == signal.SIGKILL:
                            self.assertEqual(status, -signal.SIGKILL)
                            self.assertEqual(temp_files(d, name), temporary)
                            r = run(prog, args, d)
                        else:
                            self.assertEqual(status, 255)
                            self.assertEqual(temp_files(d, name), set())
                            data = read(os.path.join(d, CONTEXT[prog]))
                            layout_of = (PI_CONTEXTS if prog in PI_PROGRAMS else VORLA_CONTEXT)[BITS[prog]]
                            self.assertEqual(layout_of.decode(data)["phase"], WRITER_PHASES[name])
                            r = run(prog, [], d)
                            self.assertIn(READING[prog], r.stdout)
                        self.assertEqual(r.returncode, 0, r.stdout[-300:])
                        self.assertEqual(files_of(d), whole)
                        self.assertEqual(temp_files(d, name), set())

    def test_quit_at_a_terminal_removes_the_file_being_written(self):
        # SIGQUIT ends the run at once, saving nothing; the handler removes
        # the temporary file, so none waits for the next run.
        rng = random.Random(SEED + 3)
        for prog in ("vorla", "pi"):
            with self.subTest(prog=prog, seed=SEED):
                d = self.subdir("quit-" + prog)
                name = outputs_of(prog, self.RUNS[prog])[0]
                p, _ = self.held_in_writer(prog, d, name, rng, pty=True)
                os.kill(p.pid, signal.SIGQUIT)
                hold.release(p.pid)
                self.assertEqual(p.wait(), -signal.SIGQUIT)
                self.assertEqual(names(d), [])

    def test_quit_as_the_file_is_made_removes_it(self):
        # The signal lands between the file's creation and the run taking
        # note of it: the handler must still know the file. Held as each
        # temporary file is made: the probe's first, before any text, then
        # the first writer's, where SIGQUIT waits for the run to go on.
        if not os.path.exists(FAULT_INJECT) or sanitized("vorla"):
            self.skipTest("no fault-injection library, or a sanitizer build that cannot preload it")
        for prog in ("vorla", "pi"):
            with self.subTest(prog=prog):
                d = self.subdir("quit-made-" + prog)
                name = outputs_of(prog, self.RUNS[prog])[0]
                p = self.pty(prog, self.RUNS[prog], d, preexec=stop_on_temporaries(prog))
                self.assertTrue(stop_or_end(p.pid, p.pump))
                self.assertEqual(bytes(p.out), b"")
                self.assertEqual(len(temp_files(d, PROBE[prog])), 1)
                hold.release(p.pid)
                self.assertTrue(stop_or_end(p.pid, p.pump), p.out[-300:])
                self.assertIn(texts.PRESS_ESC[prog], p.out)
                self.assertEqual(len(temp_files(d, name)), 1)
                os.kill(p.pid, signal.SIGQUIT)
                hold.release(p.pid)
                self.assertEqual(p.wait(), -signal.SIGQUIT)
                self.assertEqual(names(d), [])


class DescriptorsTest(Case):
    """Runs started with standard descriptors closed: no file takes their
    place, and -c refuses a closed standard output before any work."""

    CASES = [("vorla", ["-n:1000"]), ("vorla16", ["-n:1000"]), ("pi", ["-n:1000", "-f:1"]),
             ("pi32", ["-n:1000", "-f:3"])]

    @staticmethod
    def closing(*fds):
        def apply():
            for fd in fds:
                os.close(fd)
        return apply

    def run_closed(self, prog, args, d, fds):
        return subprocess.run([EXE[prog]] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=self.closing(*fds), timeout=GUARD)

    def test_closed_descriptors_are_taken_by_no_file(self):
        for prog, args in self.CASES:
            for fds in ((0,), (1,), (2,), (0, 1, 2)):
                with self.subTest(prog=prog, closed=fds):
                    d = self.subdir("%s-%s" % (prog, "-".join(map(str, fds))))
                    r = self.run_closed(prog, args, d, fds)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertEqual(files_of(d), whole_files(prog, args))

    def test_console_output_needs_an_open_standard_output(self):
        for prog, args in self.CASES:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                r = self.run_closed(prog, args + ["-c"], d, (1,))
                self.assertEqual(r.returncode, 255)
                self.assertEqual(r.stderr, texts.CLOSED_OUTPUT)
                self.assertEqual(os.listdir(d), [])  # not even a lock file
                # standard error closed: the decimals are those of a run with it open
                want = subprocess.run([EXE[prog]] + args + ["-c"], cwd=d, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=GUARD)
                r = self.run_closed(prog, args + ["-c"], d, (2,))
                self.assertEqual((r.returncode, r.stdout), (0, want.stdout))
                self.assertEqual(names(d), [])


class TwoRunsTest(Case):
    """A second run in a directory that a run of the same program family
    holds is refused at once, touching nothing; the other family may run
    there meanwhile."""

    # held at its first line past the save interval, and at the next line,
    # once that pass has saved
    FIRST = {"vorla": ["-n:1000", "-t:-1", SAVE_EVERY_8_TICKS], "pi": ["-n:1000", "-f:1", "-t:-1", SAVE_EVERY_8_TICKS]}
    SECOND = {"vorla": (["-n:1000"], ["vorla", "vorla16"]), "pi": (["-n:1000", "-f:1"], ["pi", "pi32"])}
    OTHER = {"vorla": ("pi", ["-n:1000", "-f:2"]), "pi": ("vorla16", ["-n:1000"])}

    def test_a_second_run_is_refused_while_the_first_holds_the_directory(self):
        for family, first_args in self.FIRST.items():
            with self.subTest(family=family):
                d = self.subdir(family)
                ctx = os.path.join(d, CONTEXT[family])
                log = os.path.join(self.dir, family + ".log")
                with open(log, "wb") as out:
                    first = subprocess.Popen([EXE[family]] + first_args, cwd=d, stdin=subprocess.DEVNULL,
                                             stdout=out, stderr=out, preexec_fn=hold.at(family, TERMS, TERMS))
                try:
                    hold.stopped(first.pid)
                    time.sleep(PAST_THE_SAVE_INTERVAL)
                    hold.release(first.pid)
                    hold.stopped(first.pid)
                    # computing, and saved once
                    self.assertIn(texts.PRESS_ESC[family], read(log))
                    self.assertEqual(read(log).count(SAVING[family]), 1)
                    saved = read(ctx)
                    args, progs = self.SECOND[family]
                    for prog in progs:
                        for extra in ([], ["-i"], ["-c"]):
                            r = run(prog, args + extra, d)
                            self.assertEqual((r.returncode, r.stdout), (255, texts.BUSY[prog]), (prog, extra))
                            self.assertEqual(read_or_none(ctx), saved, (prog, extra))
                            self.assertFalse(set(names(d)) & set(outputs_of(prog, args)), (prog, extra))
                    other, other_args = self.OTHER[family]
                    r = run(other, other_args, d)
                    self.assertEqual(r.returncode, 0, r.stdout[-300:])
                    for n in outputs_of(other, other_args):
                        self.assertEqual(read(os.path.join(d, n)), whole_files(other, other_args)[n])
                    self.assertEqual(hold.state(first.pid), "T")
                finally:
                    first.kill()
                    first.wait()
                # The lock went with the first run; -i leaves its save behind.
                r = run(family, args + ["-i"], d)
                self.assertEqual(r.returncode, 0, r.stdout[-300:])
                self.assertNotIn(CONTEXT[family], names(d))
                for n in outputs_of(family, args):
                    self.assertEqual(read(os.path.join(d, n)), whole_files(family, args)[n])
                self.assertEqual(read(os.path.join(d, LOCKS[family])), b"")


class BackupsTest(Case):
    """Files that only look like the programs' temporary files, and the
    temporary files that killed runs left."""

    def test_files_named_like_the_context_file_stay(self):
        for prog in ALL_PROGRAMS:
            with self.subTest(prog=prog):
                args = ["-n:1000", "-t:-1"] + pi_args(prog)
                d = self.subdir(prog)
                self.escape_save(prog, args, d, 10)
                saved = read(os.path.join(d, CONTEXT[prog]))
                first = outputs_of(prog, args)[0]
                keep = {CONTEXT[prog] + ".backup": saved, CONTEXT[prog] + ".before": saved,
                        CONTEXT[prog] + ".save01": saved, first + ".old": b"older",
                        "." + CONTEXT[prog] + ".tmp-abc": b"not a name the programs make"}
                for n, data in keep.items():
                    write(os.path.join(d, n), data)
                # resumed with saves, one at least: held at its first line past the interval
                status, out = saving_past_the_interval(self, prog, [SAVE_EVERY_8_TICKS], d)
                self.assertEqual(status, 0, out[-300:])
                self.assertGreater(out.count(SAVING[prog]), 0)
                self.assertEqual(names(d), sorted(list(keep) + outputs_of(prog, args)))
                for n, data in keep.items():
                    self.assertEqual(read(os.path.join(d, n)), data, n)

    def test_temporaries_of_killed_runs_are_cleared_by_the_next_run(self):
        for prog in ALL_PROGRAMS:
            with self.subTest(prog=prog):
                args = ["-n:1000"] + pi_args(prog)
                d = self.subdir(prog)
                left = ["." + CONTEXT[prog] + ".tmp-a1B2c3"]
                left += ["." + n + ".tmp-Zz09aa" for n in outputs_of(prog, args)]
                for n in left:
                    write(os.path.join(d, n), b"left by a kill")
                theirs = "." + CONTEXT[prog] + ".tmp-Q9w8E7"
                if can_switch_user():  # another user's is not ours to remove
                    write(os.path.join(d, theirs), b"another user's")
                    os.chown(os.path.join(d, theirs), STRANGER_UID, STRANGER_UID)
                r = run(prog, args, d)  # no save: nothing of its own to clear
                self.assertEqual(r.returncode, 0, r.stdout[-300:])
                want = dict(whole_files(prog, args))
                if can_switch_user():
                    want[theirs] = b"another user's"
                self.assertEqual(files_of(d), want)


class ContextAccessTest(Case):
    """Context files that exist but cannot be opened or read: refused and
    kept, with the reason. Where running as root makes modes no obstacle,
    the failures are injected."""

    reachable = True

    def test_failed_opens_and_reads(self):
        if not os.path.exists(FAULT_INJECT) or sanitized("vorla"):
            self.skipTest("no fault-injection library, or a sanitizer build that cannot preload it")
        cases = [("open", errno.EIO, None), ("open", errno.EMFILE, None), ("open", errno.ENOMEM, None),
                 ("open", errno.EACCES, None), ("read", errno.EIO, 0), ("read", errno.EIO, "numbers")]
        for prog in ALL_PROGRAMS:
            saved = saved_context(self, prog, ["-n:1000", "-t:-1"] + pi_args(prog))
            header = (PI_CONTEXTS if prog in PI_PROGRAMS else VORLA_CONTEXT)[BITS[prog]].header.size
            for kind, err, after in cases:
                with self.subTest(prog=prog, kind=kind, error=errno.errorcode[err], after=after):
                    d = self.subdir("%s-%s-%d-%s" % (prog, kind, err, after))
                    ctx = os.path.join(d, CONTEXT[prog])
                    write(ctx, saved)
                    if kind == "open":
                        fault = faults(FAULT_OPEN="%s:%d" % (CONTEXT[prog], err))
                    else:
                        at = 0 if after == 0 else header + 10
                        fault = faults(FAULT_READ="%s:%d:%d" % (CONTEXT[prog], err, at))
                    r = run(prog, [], d, preexec=fault)
                    self.assertEqual(r.returncode, 255, r.stdout[-300:])
                    self.assertTrue(r.stdout.endswith(texts.unreadable(prog, os.strerror(err))), r.stdout[-300:])
                    self.assertEqual(READING[prog] in r.stdout, kind == "read")
                    self.assertEqual(texts.count_line(1000) in r.stdout, after == "numbers")
                    self.assertEqual(read(ctx), saved)
                    self.assertEqual(names(d), [CONTEXT[prog]])

    def test_mode_000_for_a_user_who_is_not_root(self):
        if not can_switch_user():
            self.skipTest("running as another user needs root")
        for prog in ALL_PROGRAMS:
            with self.subTest(prog=prog):
                saved = saved_context(self, prog, ["-n:1000", "-t:-1"] + pi_args(prog))
                d = self.subdir(prog)
                os.chown(d, OTHER_UID, OTHER_UID)
                ctx = os.path.join(d, CONTEXT[prog])
                write(ctx, saved)
                os.chown(ctx, OTHER_UID, OTHER_UID)
                os.chmod(ctx, 0)
                r = run(prog, [], d, user=OTHER_UID)
                self.assertEqual(r.returncode, 255, r.stdout[-300:])
                self.assertTrue(r.stdout.endswith(texts.unreadable(prog, "Permission denied")), r.stdout[-300:])
                self.assertEqual(read(ctx), saved)
                self.assertEqual(names(d), [CONTEXT[prog]])


class OwnersTest(Case):
    """Files of another user: a context file planted in a shared directory,
    one that -i cannot remove, one that a complete run cannot remove, a
    decimals file that cannot be replaced."""

    reachable = True

    def setUp(self):
        super().setUp()
        if not can_switch_user():
            self.skipTest("running as another user needs root")

    def shared(self, name):
        """A world-writable sticky directory, like /tmp."""
        d = self.subdir(name)
        os.chmod(d, 0o1777)
        return d

    def plant(self, path, data, mode=0o644):
        write(path, data)
        os.chown(path, STRANGER_UID, STRANGER_UID)
        os.chmod(path, mode)

    def test_a_planted_context_file_is_not_used(self):
        for prog in ALL_PROGRAMS:
            # a save of another job, which the victim's run would compute
            planted = saved_context(self, prog, ["-n:2000", "-t:-1"] + (["-f:3"] if prog in PI_PROGRAMS else []))
            args = ["-n:100"] + pi_args(prog)
            for where, user in (("own directory", None), ("shared directory", OTHER_UID)):
                with self.subTest(prog=prog, where=where):
                    d = self.shared(prog + "-" + where) if user else self.subdir(prog + "-" + where)
                    ctx = os.path.join(d, CONTEXT[prog])
                    self.plant(ctx, planted)
                    r = run(prog, args, d, user=user)
                    self.assertEqual(r.returncode, 255, r.stdout[-300:])
                    self.assertTrue(r.stdout.endswith(b".\n" + texts.NOT_YOURS[prog] + b"\n"), r.stdout[-300:])
                    self.assertEqual(names(d), [CONTEXT[prog]])
                    self.assertEqual(read(ctx), planted)

    def test_i_cannot_remove_another_users_context_file(self):
        for prog in ALL_PROGRAMS:
            with self.subTest(prog=prog):
                d = self.shared(prog)
                ctx = os.path.join(d, CONTEXT[prog])
                self.plant(ctx, b"theirs")
                r = run(prog, ["-i", "-n:100"] + pi_args(prog), d, user=OTHER_UID)
                self.assertEqual(r.returncode, 255, r.stdout[-300:])
                self.assertTrue(r.stdout.endswith(texts.not_removed(prog, "Operation not permitted")),
                                r.stdout[-300:])
                self.assertEqual(names(d), [CONTEXT[prog]])
                self.assertEqual(read(ctx), b"theirs")

    def test_a_complete_run_that_cannot_remove_its_context_file(self):
        # The user's own save in a directory the user cannot write: without
        # -c the run ends before the heading, the file not even read, nor a
        # lock file made; -c finishes the job, then says the file stays.
        for prog in ALL_PROGRAMS:
            with self.subTest(prog=prog):
                args = ["-n:1000", "-t:-1"] + pi_args(prog)
                saved = saved_context(self, prog, args, 30)
                d = self.subdir(prog)
                ctx = os.path.join(d, CONTEXT[prog])
                write(ctx, saved)
                os.chown(ctx, OTHER_UID, OTHER_UID)
                r = run(prog, [], d, user=OTHER_UID, stderr=subprocess.PIPE)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (255, b"", cannot_write("Permission denied")))
                self.assertEqual(os.listdir(d), [CONTEXT[prog]])
                self.assertEqual(read(ctx), saved)
                r = run(prog, ["-c"], d, user=OTHER_UID, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertIn(READING[prog], r.stderr)
                self.assertTrue(r.stderr.endswith(texts.not_removed_at_end(prog, "Permission denied")),
                                r.stderr[-300:])
                want = b"".join(layout(decimals_of(whole_files(prog, args)[n])) + b"\n"
                                for n in outputs_of(prog, args))
                self.assertEqual(r.stdout, want)
                self.assertEqual(os.listdir(d), [CONTEXT[prog]])  # nor a lock file
                self.assertEqual(read(ctx), saved)

    def test_another_users_decimals_file_in_a_shared_directory(self):
        for prog, name, args in (("pi", "PI.1", ["-n:100", "-f:1"]), ("vorla16", "E.1", ["-n:100"])):
            with self.subTest(prog=prog):
                d = self.shared(prog)
                at = os.path.join(d, name)
                self.plant(at, b"theirs\n", 0o666)
                r = run(prog, args, d, user=OTHER_UID)
                # no limit on the files: the context is saved
                self.assertTrue(check_decimals_failed(self, prog, name, os.strerror(errno.EPERM), r.returncode,
                                                      r.stdout))
                self.assertEqual(read(at), b"theirs\n")
                self.assertEqual(os.stat(at).st_uid, STRANGER_UID)
                self.assertEqual(names(d), sorted([name, CONTEXT[prog]]))
                ctx = os.path.join(d, CONTEXT[prog])
                self.assertEqual(os.stat(ctx).st_uid, OTHER_UID)
                check_writer_save(self, prog, read(ctx), 100, name)
                # their file gone, the next run resumes and writes the files whole
                os.unlink(at)
                r = run(prog, [], d, user=OTHER_UID)
                self.assertEqual(r.returncode, 0, r.stdout[-300:])
                self.assertIn(READING[prog], r.stdout)
                self.assertEqual(files_of(d), whole_files(prog, args))


class SizeLimitTest(Case):
    """File-size limits as `ulimit -f` sets them, SIGXFSZ at its default
    action; and allocations that fail inside a save."""

    def test_decimals_file_over_the_limit(self):
        # 1000 decimals: a file of 1.2 KB over a limit of 1 KB, under which
        # vorla's context (876 bytes) and vorla16's (860) fit, and pi's
        # (2132) and pi32's (2160) do not.
        limit = 1024
        for prog, name, args in DECIMALS_RUNS[::2]:
            args = ["-n:1000"] + args[1:]
            with self.subTest(prog=prog, name=name):
                d = self.subdir("%s-%s" % (prog, name))
                r = run(prog, args, d, preexec=fsize_limit(limit, killing=True))
                first = outputs_of(prog, args)[0]
                saved = check_decimals_failed(self, prog, first, TOO_LARGE, r.returncode, r.stdout)
                self.assertEqual(saved, context_size(prog, 1000) <= limit)
                if not saved:
                    self.assertEqual(names(d), [])
                    continue
                self.assertEqual(names(d), [CONTEXT[prog]])
                check_writer_save(self, prog, read(os.path.join(d, CONTEXT[prog])), 1000, first)
                r = run(prog, [], d)
                self.assertEqual(r.returncode, 0, r.stdout[-300:])
                self.assertIn(READING[prog], r.stdout)
                self.assertEqual(files_of(d), whole_files(prog, args))

    def test_save_over_the_limit(self):
        for prog in ALL_PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                saved = saved_context(self, prog, ["-n:1000", "-t:-1"] + pi_args(prog))
                write(os.path.join(d, CONTEXT[prog]), saved)
                out = self.escape_save(prog, [], d, 20, preexec=fsize_limit(len(saved) // 2, killing=True))
                self.assertTrue(out.endswith(SAVING[prog] + SAVE_ERROR + b"\r\n" +
                                             reason(CONTEXT[prog], TOO_LARGE, b"\r\n")), out[-200:])
                self.assertEqual(read(os.path.join(d, CONTEXT[prog])), saved)
                self.assertEqual(names(d), [CONTEXT[prog]])

    def test_allocations_failing_inside_the_save(self):
        if not os.path.exists(FAULT_INJECT) or sanitized("vorla"):
            self.skipTest("no fault-injection library, or a sanitizer build that cannot preload it")
        for prog in ALL_PROGRAMS:
            with self.subTest(prog=prog):
                args = ["-n:1000", "-t:-1"] + pi_args(prog)
                d = self.subdir(prog)
                # from the saving line on, every allocation fails
                out = self.escape_save(prog, args, d, 10, preexec=with_fault_library(prog, FAULT_MALLOC_AFTER="Saving"))
                # (a failed save names its reason, whichever call it was that failed)
                self.assertRegex(out, re.escape(SAVING[prog]) + rb"(\r\n|" + re.escape(SAVE_ERROR + b"\r\n") +
                                 re.escape(CONTEXT[prog].encode()) + rb": [^\r\n]+\.\r\n)\Z")
                self.assertLessEqual(set(names(d)), {CONTEXT[prog]})
                r = run(prog, [] if names(d) else args, d)
                self.assertEqual(r.returncode, 0, r.stdout[-300:])
                self.assertEqual(files_of(d), whole_files(prog, args))


if __name__ == "__main__":
    unittest.main()

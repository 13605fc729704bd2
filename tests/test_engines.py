#!/usr/bin/env python3
"""The two engines against each other: a run on the passes and a run on the
split engine, each forced by the preloaded module, leave the same files and
show the same texts, but for the clock's figures."""
import concurrent.futures
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import hold  # noqa: E402
from testlib.case import Case  # noqa: E402
from testlib.files import VORLA_CONTEXT, files_of, read  # noqa: E402
from testlib.hold import preload  # noqa: E402
from testlib.models import announced, e_model  # noqa: E402
from testlib.programs import BITS, EXE, FAULT_INJECT, GUARD, sanitized  # noqa: E402
from testlib.texts import SAVING  # noqa: E402

# Held this long at a boundary, a run is past its save interval of -s:1.
PAST_A_SECOND = 1.2

ENGINE = os.environ.get("ENGINE", "")
# Progress lines, as many as the clock gives (a final line's time has two
# decimals), and the figures of the clock in the final lines.
PROGRESS = re.compile(rb"\r *[0-9.]+%  (Terms:[0-9]+  Term/sec:[0-9]+  |Decimal/sec:[0-9]+ )Time:[0-9]+s")
CLOCK = re.compile(rb"(Term/sec:|Decimal/sec:|Time:)[0-9.]+")


def clockless(text):
    return CLOCK.sub(rb"\1#", PROGRESS.sub(b"", text))


def forced(prog, engine, args, stdin=None, faults=None, ran=None, guard=GUARD):
    """Status, text (standard error, clock figures masked), standard output
    and files of a run with the engine forced; with `faults`, the fault
    module's variables. The engines each step ran on, 'p' or 's', must be
    `ran` (by default the forced one's, for all four)."""
    if not os.path.exists(ENGINE):
        raise AssertionError("no engine module: set ENGINE to tests/engine_force.cpp's library")
    modules = (FAULT_INJECT, ENGINE) if faults else (ENGINE,)
    with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as elsewhere:
        report = os.path.join(elsewhere, "engines")
        env = dict(os.environ, LD_PRELOAD=preload(prog, *modules), VORLA_PI_ENGINE=engine,
                   VORLA_PI_ENGINE_REPORT=report, **(faults or {}))
        r = subprocess.run([EXE[prog]] + list(args), cwd=d, input=stdin,
                           stdin=subprocess.DEVNULL if stdin is None else None,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=guard)
        with open(report, "rb") as f:
            steps = f.read()
        # the two methods and the two writers, each on the engine asked for
        expected = ran if ran is not None else engine[0].encode() * 4
        if steps != expected:
            raise AssertionError("%s %s ran on %r, not on %r" % (prog, " ".join(args), steps, expected))
        return r.returncode, clockless(r.stderr), r.stdout, files_of(d)


class EnginesCase(Case):
    # a guard against a hang, for runs of the passes that may take minutes on a
    # loaded machine
    guard = GUARD

    def assertSame(self, prog, args, stdin=None):
        split = forced(prog, "split", args, stdin, guard=self.guard)
        passes = forced(prog, "passes", args, stdin, guard=self.guard)
        for name, a, b in zip(("status", "text", "output", "files"), split, passes):
            if name == "files":
                self.assertEqual(sorted(a), sorted(b), (prog, args))
                for f in b:
                    self.assertEqual(a[f], b[f], (prog, args, f))
            else:
                self.assertEqual(a, b, (prog, args, name))

    def each(self, cases):
        """assertSame for each (prog, args) on a few threads of the test's own;
        the first difference fails."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            failures = list(pool.map(self.failure_of, cases))
        failed = [f for f in failures if f]
        self.assertFalse(failed, "%d cases differ, the first: %s" % (len(failed), failed[:1]))

    def failure_of(self, case):
        prog, args = case
        try:
            self.assertSame(prog, args)
        except (AssertionError, subprocess.TimeoutExpired) as e:
            return "%s %s: %s" % (prog, " ".join(args), str(e)[:300])
        return None


class OutOfMemoryTest(EnginesCase):
    """The split engine's allocations failing from a step on: the run goes
    on with the passes from there and ends as a run on the passes does.
    Small allocations still succeed, as the passes' few need them to."""

    def test_each_step(self):
        # (program, count, the bytes above which allocations fail): below the
        # split engine's numbers there, above the passes' few
        for prog, count, above in (("vorla", 400000, 100000), ("vorla16", 157814, 50000)):
            if sanitized(prog):
                self.skipTest("a sanitizer build's allocator answers malloc before the fault module")
            writing = b"Writing %d decimals to file " % announced(count, BITS[prog])
            # at each step a failure: the steps on the split engine, then on the passes
            steps = [(b"Starting computing", b"sppp"), (writing + b"E.1", b"sspp"), (b"Starting 2nd", b"sssp"),
                     (writing + b"E.2", b"ssss")]
            passes = forced(prog, "passes", ["-n:%d" % count])
            for text, ran in steps:
                with self.subTest(prog=prog, text=text):
                    faults = {"FAULT_MALLOC_AFTER": text.decode(), "FAULT_MALLOC_ABOVE": str(above)}
                    got = forced(prog, "split", ["-n:%d" % count], faults=faults, ran=ran)
                    self.assertEqual(got[0], passes[0])
                    self.assertEqual(got[1], passes[1])
                    self.assertEqual(got[3], passes[3])


class EveryCountTest(EnginesCase):
    """Every count from 0 to 3000, both configurations, on one thread."""

    def test_every_count(self):
        for prog in ("vorla", "vorla16"):
            with self.subTest(prog=prog):
                # 0 is typed: on the command line it asks
                self.assertSame(prog, ["-j:1"], stdin=b"0\n\n")
                self.each([(prog, ["-n:%d" % n, "-j:1"]) for n in range(1, 3001)])


class RandomCountTest(EnginesCase):
    """Counts drawn up to 200,000 on all CPUs, and a few with -r and -c."""

    def test_random_counts(self):
        rng = random.Random(29)
        cases = []
        for i in range(200):
            prog = ("vorla", "vorla16")[i % 2]
            top = 157814 if prog == "vorla16" else 200000
            cases.append((prog, ["-n:%d" % rng.randint(3001, top)]))
        for i, extra in enumerate((["-r"], ["-c"], ["-r", "-c"], ["-j:3"])):
            cases.append((("vorla", "vorla16")[i % 2], ["-n:%d" % rng.randint(3001, 150000)] + extra))
        self.each(cases)


class LargeCountTest(EnginesCase):
    """A dozen counts up to 2,000,000 (slow)."""
    guard = 20 * GUARD

    def test_large_counts(self):
        rng = random.Random(2029)
        cases = [("vorla", ["-n:%d" % rng.randint(200001, 2000000), "-t:3000"]) for _ in range(10)]
        cases += [("vorla16", ["-n:157814", "-t:3000"]), ("vorla", ["-n:2000000", "-t:3000"])]
        self.each(cases)


class HeldCase(EnginesCase):
    """Runs of the split engine held at a boundary of its own (the engine
    module stops the run there), their contexts and their resumes."""

    COUNT = 60000

    def uninterrupted(self, prog):
        return forced(prog, "passes", ["-n:%d" % self.COUNT])[3]

    def held(self, prog, boundary, d, args=(), pty=False, texts=()):
        """A run held at the boundary, and then at each of texts in turn."""
        variables = dict(LD_PRELOAD=hold.preload(prog, ENGINE), VORLA_PI_ENGINE="split",
                         VORLA_PI_HOLD_BOUNDARY=str(boundary))
        if texts:
            at = hold.environment(prog, *texts)
            variables.update(LD_PRELOAD=hold.preload(prog, hold.HOLD, ENGINE), HOLD_AT=at[b"HOLD_AT"].decode())

        def apply():
            os.environ.update(variables)
        argv = ["-n:%d" % self.COUNT, "-j:3"] + list(args)
        if pty:
            return self.pty(prog, argv, d, preexec=apply)
        return subprocess.Popen([EXE[prog]] + argv, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, preexec_fn=apply)

    def assertPassesContext(self, prog, data):
        """data is the context the passes save at the pass its header names."""
        bits = 16 if prog == "vorla16" else 32
        layout = VORLA_CONTEXT[bits]
        h = layout.decode(data)
        m = e_model(self.COUNT, bits)
        if h["phase"] == 1:
            state = m.series_at(h["term"])
            self.assertIsNotNone(state, "no pass of method 1 leaves term_number %d" % h["term"])
            lead, t, s = state
            self.assertFields(h, dict(lead=lead, e_term=t, e_sum=s, nested=0))
        else:
            self.assertEqual(h["phase"], 3, "saved outside the methods")
            x = m.nested_at(h["nested"])
            self.assertIsNotNone(x, "no pass of method 2 leaves nested_divisor %d" % h["nested"])
            self.assertFields(h, dict(lead=2, term=m.term, e_term=m.S, e_sum=x))
        return h

    def assertFields(self, h, expected):
        """The fields named, the numbers among them without their digits."""
        differ = [name for name, value in expected.items() if h[name] != value]
        self.assertFalse(differ, "phase %d at term %d, nested %d: %s differ from the passes'"
                         % (h["phase"], h["term"], h["nested"], differ))

    def assertResumes(self, prog, d, data):
        whole = self.uninterrupted(prog)
        for engine in ("split", "passes"):
            with open(os.path.join(d, "vorla.$$$"), "wb") as f:
                f.write(data)
            status, _, _, _ = forced_in(prog, engine, d)
            self.assertEqual(status, 0)
            left = files_of(d)
            for name in ("E.1", "E.2"):
                self.assertEqual(left[name], whole[name], (engine, name))
            self.assertNotIn("vorla.$$$", left)



class StopTest(HeldCase):
    """The split engine held at a boundary and stopped by a signal or ESC
    meanwhile: it saves the passes' context at a boundary at or after that
    one, and a run of either engine resumes from it to the files of an
    uninterrupted run."""

    def test_signals_at_each_boundary(self):
        rng = random.Random(7)
        for prog in ("vorla", "vorla16"):
            for boundary in range(1, 10):
                sig = rng.choice((signal.SIGTERM, signal.SIGINT, signal.SIGHUP))
                with self.subTest(prog=prog, boundary=boundary, sig=sig):
                    d = self.subdir("%s-%d" % (prog, boundary))
                    p = self.held(prog, boundary, d)
                    try:
                        hold.stopped(p.pid)
                    except AssertionError:
                        p.wait()
                        break  # past the last boundary of the run
                    os.kill(p.pid, sig)
                    hold.release(p.pid)
                    p.stderr.read()
                    self.assertEqual(p.wait(), 255)
                    data = read(os.path.join(d, "vorla.$$$"))
                    self.assertPassesContext(prog, data)
                    self.assertResumes(prog, d, data)

    def test_periodic_save_at_a_boundary_of_each_method(self):
        """Held past the save interval at a boundary, the run saves at its next
        look; held again at the method's final line, after the file."""
        for prog in ("vorla", "vorla16"):
            for boundary in (3, 8):
                with self.subTest(prog=prog, boundary=boundary):
                    d = self.subdir("%s-s-%d" % (prog, boundary))
                    p = self.held(prog, boundary, d, args=["-s:1"], texts=(SAVING["vorla"], b"\r100.00%"))
                    hold.stopped(p.pid)
                    time.sleep(PAST_A_SECOND)
                    hold.release(p.pid)
                    hold.stopped(p.pid)  # the saving line
                    hold.release(p.pid)
                    hold.stopped(p.pid)  # the final line, the file written
                    data = read(os.path.join(d, "vorla.$$$"))
                    p.kill()
                    p.wait()
                    p.stderr.close()
                    h = self.assertPassesContext(prog, data)
                    self.assertEqual(h["phase"], 1 if boundary == 3 else 3)
                    self.assertResumes(prog, d, data)

    def test_escape_at_a_boundary_of_each_method(self):
        for prog in ("vorla", "vorla16"):
            for boundary in (2, 7):
                with self.subTest(prog=prog, boundary=boundary):
                    d = self.subdir("%s-esc-%d" % (prog, boundary))
                    p = self.held(prog, boundary, d, pty=True)
                    hold.stopped(p.pid, pump=p.pump)
                    p.queue(b"\x1b")
                    hold.release(p.pid, to_keys=True)
                    self.assertEqual(p.wait(), 255)
                    data = read(os.path.join(d, "vorla.$$$"))
                    h = self.assertPassesContext(prog, data)
                    self.assertEqual(h["phase"], 1 if boundary == 2 else 3)
                    self.assertResumes(prog, d, data)


class TeamTest(HeldCase):
    """The split engine on several threads: the halves of its splits, a chunk
    summed beside the next one's tree, method 2 made while E.1 is written and
    the thread that watches them all run at once (and are watched on a
    ThreadSanitizer build, where this group runs too). The passes' files and
    texts; and a run stopped in method 2, whose on-demand state is made from
    the products a thread handed over, resumes to them."""

    def test_files_and_texts_on_threads(self):
        count = "-n:%d" % (self.COUNT * 3)
        self.each([("vorla", [count]), ("vorla", [count, "-j:2"]), ("vorla", [count, "-j:3", "-c"]),
                   ("vorla16", ["-n:150000", "-j:4"])])

    def test_stop_in_method_2(self):
        for prog in ("vorla", "vorla16"):
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.held(prog, 7, d)
                hold.stopped(p.pid)
                os.kill(p.pid, signal.SIGTERM)
                hold.release(p.pid)
                p.stderr.read()
                p.stderr.close()
                self.assertEqual(p.wait(), 255)
                data = read(os.path.join(d, "vorla.$$$"))
                self.assertEqual(self.assertPassesContext(prog, data)["phase"], 3)
                self.assertResumes(prog, d, data)


def forced_in(prog, engine, d):
    """A run in d with the engine forced, to its end: its status."""
    env = dict(os.environ, LD_PRELOAD=preload(prog, ENGINE), VORLA_PI_ENGINE=engine)
    r = subprocess.run([EXE[prog]], cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, timeout=GUARD)
    return r.returncode, r.stderr, r.stdout, None


if __name__ == "__main__":
    unittest.main()

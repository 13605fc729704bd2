#!/usr/bin/env python3
"""The two engines against each other: a run on the passes and a run on the
split engine, each forced by the preloaded module, leave the same files and
show the same texts, but for the clock's figures."""
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case  # noqa: E402
from testlib.files import files_of  # noqa: E402
from testlib.hold import preload  # noqa: E402
from testlib.programs import EXE, GUARD  # noqa: E402

ENGINE = os.environ.get("ENGINE", "")
# The figures that come from the clock.
CLOCK = re.compile(rb"(Term/sec:|Decimal/sec:|Time:)[0-9.]+")


def forced(prog, engine, args, stdin=None):
    """Status, text (standard error, clock figures masked), standard output
    and files of a run with the engine forced."""
    if not os.path.exists(ENGINE):
        raise AssertionError("no engine module: set ENGINE to tests/engine_force.cpp's library")
    with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as elsewhere:
        report = os.path.join(elsewhere, "engines")
        env = dict(os.environ, LD_PRELOAD=preload(prog, ENGINE), VORLA_PI_ENGINE=engine,
                   VORLA_PI_ENGINE_REPORT=report)
        r = subprocess.run([EXE[prog]] + list(args), cwd=d, input=stdin,
                           stdin=subprocess.DEVNULL if stdin is None else None,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=GUARD)
        with open(report, "rb") as f:
            ran = f.read()
        # the two methods and the two writers, each on the engine asked for
        if ran != engine[0].encode() * 4:
            raise AssertionError("%s %s ran on %r, not on %s" % (prog, " ".join(args), ran, engine))
        return r.returncode, CLOCK.sub(rb"\1#", r.stderr), r.stdout, files_of(d)


class EnginesCase(Case):
    def assertSame(self, prog, args, stdin=None):
        split = forced(prog, "split", args, stdin)
        passes = forced(prog, "passes", args, stdin)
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
        except AssertionError as e:
            return "%s %s: %s" % (prog, " ".join(args), str(e)[:300])
        return None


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

    def test_large_counts(self):
        rng = random.Random(2029)
        cases = [("vorla", ["-n:%d" % rng.randint(200001, 2000000), "-t:36000"]) for _ in range(10)]
        cases += [("vorla16", ["-n:157814", "-t:36000"]), ("vorla", ["-n:2000000", "-t:36000"])]
        self.each(cases)


if __name__ == "__main__":
    unittest.main()

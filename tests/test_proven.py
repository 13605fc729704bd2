"""The decimals a run says it has proven: never one that is wrong, and never
far fewer than it got right.

For a file whose first c decimals are right and of which P are said to be
proven: P <= c always, and the gap c - P stays within 4 + r, r being the
longest run of 9s or of 0s among the true decimals from P - 1 to the first
wrong one (such a run leaves a bound undecided over its whole length).
"""
import collections
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import hold, models, texts  # noqa: E402
from testlib.case import Case  # noqa: E402
from testlib.files import PI_CONTEXTS, VORLA_CONTEXT, names, read  # noqa: E402
from testlib.programs import BITS, EXE, GUARD, REF, require  # noqa: E402

CONSTANT = {"vorla": "e", "vorla16": "e", "pi": "pi", "pi32": "pi"}
FILES = {"vorla": ("E.1", "E.2"), "vorla16": ("E.1", "E.2")}
LARGEST = {16: 157814, 32: 200000}  # beyond 200,000: the long test
WORKERS = max(2, min(16, os.cpu_count() or 2))


def file_names(prog, formula):
    return FILES.get(prog) or ("PI.%d" % formula,)


def longest_run(digits):
    best = 0
    for ch in "09":
        run = 0
        for d in digits:
            run = run + 1 if d == ch else 0
            best = max(best, run)
    return best


Result = collections.namedtuple("Result", "prog count formula name proven right gap run")


def measure(prog, count, formula=None):
    """One run under -c -r: for each file, what it proves and what it got right."""
    args = ["-c", "-r"] + ([] if count == 0 else ["-n:%d" % count])
    if formula:
        args.append("-f:%d" % formula)
    with tempfile.TemporaryDirectory() as d:
        # a count of 0 comes only from the prompt; the refresh time keeps its default
        r = subprocess.run([EXE[prog]] + args, cwd=d, input=b"0\n\n" if count == 0 else None,
                           stdin=None if count == 0 else subprocess.DEVNULL,
                           capture_output=True, timeout=GUARD * 5)
        left = names(d)
    assert r.returncode == 0, (prog, args, r.returncode, r.stderr[-300:])
    assert left == [], (prog, args, left)
    bits = BITS[prog]
    length = models.announced(count, bits) + 1
    digits = r.stdout.replace(b"\n", b"").decode()
    outputs = file_names(prog, formula)
    assert len(digits) == length * len(outputs), (prog, args, len(digits))
    # after each file's decimals and their line feed, the two lines
    entries = [texts.entry(prog, length - 1, name) for name in outputs]
    found = []
    for entry in entries:
        at = r.stderr.index(entry) + len(entry)
        m = re.compile(texts.PROVEN).match(r.stderr, at)
        assert m, (prog, args, r.stderr[at:at + 200])
        proven = int(m.group(1))
        assert m.group(0) == texts.proven(proven, count), (prog, args, m.group(0))
        found.append(proven)
    ref = REF[CONSTANT[prog]]
    results = []
    for i, name in enumerate(outputs):
        text = digits[i * length:(i + 1) * length]
        right = 0
        while right < length and text[right] == ref[right]:
            right += 1
        proven = found[i]
        run = longest_run(ref[max(proven - 2, 0):right + 1])
        results.append(Result(prog, count, formula, name, proven, right, right - proven, run))
    return results


def measure_all(cases):
    with ThreadPoolExecutor(WORKERS) as pool:
        return [x for rs in pool.map(lambda c: measure(*c), cases) for x in rs]


def cases_of(prog, counts):
    if prog in ("pi", "pi32"):
        return [(prog, c, f) for c in counts for f in (1, 2, 3) if c > 0]
    return [(prog, c) for c in counts]


class Check(Case):
    def check(self, results):
        wrong = [r for r in results if r.proven > r.right]
        self.assertEqual(wrong, [], "decimals proven that are wrong")
        wide = [r for r in results if r.gap > 4 + r.run]
        self.assertEqual(wide, [], "gap above 4 + r")
        self.report(results)

    @staticmethod
    def report(results):
        by = collections.defaultdict(collections.Counter)
        within = collections.Counter()
        for r in results:
            key = "%s %s" % (r.prog, r.name)
            by[key][r.gap] += 1
            within[key] += r.gap <= 3 + r.run
        for key in sorted(by):
            total = sum(by[key].values())
            print("%-12s gap: %s; gap <= 3 + r in %d of %d" %
                  (key, " ".join("%d:%d" % kv for kv in sorted(by[key].items())), within[key], total),
                  file=sys.stderr)


class EveryCountTest(Check):
    """Every count from 0 to 3000, every program and formula (pi asks again
    for a count of 0, so its counts start at 1)."""

    def test_vorla(self):
        self.check(measure_all(cases_of("vorla", range(0, 3001))))

    def test_vorla16(self):
        self.check(measure_all(cases_of("vorla16", range(0, 3001))))

    def test_pi(self):
        self.check(measure_all(cases_of("pi", range(0, 3001))))

    def test_pi32(self):
        self.check(measure_all(cases_of("pi32", range(0, 3001))))


def random_counts(prog, n, low, high):
    rng = random.Random("%s %d %d" % (prog, low, high))
    return sorted(rng.sample(range(low, high + 1), n))


class RandomCountTest(Check):
    """Counts drawn at random up to the largest a 16-bit build runs, and up
    to 200,000 for the 32-bit ones, and the largest count itself."""

    def test_vorla(self):
        self.check(measure_all(cases_of("vorla", random_counts("vorla", 200, 3001, LARGEST[32]) + [LARGEST[32]])))

    def test_vorla16(self):
        self.check(measure_all(cases_of("vorla16", random_counts("vorla16", 200, 3001, LARGEST[16]) +
                                        [LARGEST[16]])))

    def test_pi(self):
        self.check(measure_all(cases_of("pi", random_counts("pi", 100, 3001, LARGEST[16]) + [LARGEST[16]])))

    def test_pi32(self):
        self.check(measure_all(cases_of("pi32", random_counts("pi32", 60, 3001, LARGEST[32]) + [LARGEST[32]])))


class LongTest(Check):
    """A dozen counts from 200,000 to a million for each 32-bit build:
    minutes, outside the default test run."""

    def test_vorla(self):
        self.check(measure_all(cases_of("vorla", random_counts("vorla", 11, 200001, 1000000) + [1000000])))

    def test_pi32(self):
        self.check(measure_all(cases_of("pi32", random_counts("pi32", 11, 200001, 1000000) + [1000000])))


class TextTest(Case):
    """Where the lines go and what they say."""

    def test_files(self):
        # pi -n:768 -f:3 gets its last 8 requested decimals wrong
        r = subprocess.run([EXE["pi"], "-n:768", "-f:3"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=GUARD)
        self.assertEqual(r.returncode, 0)
        m = re.search(re.escape(texts.entry("pi", 770, "PI.3")) + texts.WRITER_FINAL + texts.PROVEN +
                      re.escape(b"\r\nTotal time: "), r.stderr)
        self.assertTrue(m, r.stderr[-400:])
        proven = int(m.group(3))
        self.assertLess(proven, 761)
        self.assertEqual((int(m.group(4)), int(m.group(5))), (proven + 1, 768))
        with open(self.path("PI.3"), "rb") as f:
            self.assertNotIn(b"Proven", f.read())
        self.assertEqual(r.stdout, b"")

    def test_proven_beyond_the_count(self):
        # 100 decimals of e: the files hold more, and the count proven passes 100
        r = subprocess.run([EXE["vorla"], "-n:100"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=GUARD)
        self.assertEqual(r.returncode, 0)
        lines = re.findall(texts.PROVEN, r.stderr)
        self.assertEqual(len(lines), 2)
        for proven, first, last in lines:
            self.assertGreaterEqual(int(proven), 100)
            self.assertEqual((first, last), (b"", b""))
        # each after its file's final line, the second before the next heading
        self.assertRegex(r.stderr, texts.WRITER_FINAL + texts.PROVEN + re.escape(texts.E_HEADING_2))

    def test_console_output(self):
        # under -c the digits alone on standard output, the lines on standard error
        r = subprocess.run([EXE["pi32"], "-n:500", "-f:2", "-c"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=GUARD)
        self.assertEqual(r.returncode, 0)
        self.assertNotIn(b"Proven", r.stdout)
        self.assertTrue(r.stdout.endswith(b"\n"))
        self.assertRegex(r.stderr, re.escape(texts.entry("pi32", models.announced(500, 32), "PI.2")) +
                         texts.PROVEN + re.escape(b"\r\nTotal time: "))


class ResumeTest(Case):
    """A run stopped and resumed proves what an uninterrupted one does."""

    def proven_of(self, prog, args, cwd):
        r = subprocess.run([EXE[prog]] + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=GUARD)
        self.assertEqual(r.returncode, 0, r.stderr[-300:])
        return re.findall(texts.PROVEN, r.stderr)

    def stopped_then_resumed(self, prog, args, stop_on, phase):
        """The lines of a run resumed after a stop in the phase that the
        heading stop_on begins: SIGTERM while the run is held at it, taken
        at the phase's first pass."""
        d = self.subdir("%s %s" % (prog, stop_on.decode()))
        p = hold.HeldRun(prog, args, d, preexec=hold.at(prog, stop_on))
        try:
            hold.stopped(p.pid, pump=p.pump)
            os.kill(p.pid, signal.SIGTERM)  # a stop like ESC: the context is saved
            hold.release(p.pid)
            status, err = p.finish()
        finally:
            p.close()
        self.assertEqual(status, 255, err[-300:])
        self.assertTrue(err.endswith(texts.SAVING[prog] + b"\n"), err[-200:])
        context = read(os.path.join(d, texts.CONTEXT[prog]))
        layout = (PI_CONTEXTS if prog in ("pi", "pi32") else VORLA_CONTEXT)[BITS[prog]]
        self.assertEqual(layout.decode(context)["phase"], phase)
        return self.proven_of(prog, [], d)

    def test_pi_in_a_series(self):
        args = ["-n:30000", "-f:2", "-t:-1"]
        whole = self.proven_of("pi", args, self.subdir("whole"))
        self.assertEqual(self.stopped_then_resumed("pi", args, b"Computing atn(1/57)", 5), whole)

    def test_vorla_in_each_method(self):
        args = ["-n:40000", "-t:-1"]
        whole = self.proven_of("vorla16", args, self.subdir("whole"))
        # resumed in method 2, the run writes E.2 alone
        for stop_on, phase, files in ((texts.E_HEADING_1, 1, whole), (texts.E_HEADING_2[2:], 3, whole[1:])):
            self.assertEqual(self.stopped_then_resumed("vorla16", args, stop_on, phase), files)


if __name__ == "__main__":
    require("vorla", "vorla16", "pi", "pi32")
    unittest.main()

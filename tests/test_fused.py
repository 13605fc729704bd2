#!/usr/bin/env python3
"""Whole runs with fused passes against runs that take every step alone.

With a refresh time of 0 or more the programs fuse several terms, divisions
or digits into one pass over the limbs; with -t:-1 every step is its own pass
with its own refresh test. Both must write the same files byte for byte, and
the digits must be the true decimals of tests/ref (up to the last few, which
truncation leaves to chance with the 16-bit sizing) and, all of them, those
of the model of the truncating arithmetic. ESC at a refresh point
between fused passes must save a state from which the next start finishes
with the same files.
"""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case as TempCase  # noqa: E402
from testlib.files import decimals_of, files_of, layout  # noqa: E402
from testlib.models import e_model, pi_digits  # noqa: E402
from testlib.programs import BITS, EXE, REF  # noqa: E402
from testlib.terminal import PtyRun  # noqa: E402
from testlib.texts import CONTEXT, ESC  # noqa: E402

SLACK = 10  # decimals at the end that truncation may have changed


def model_digits(prog, name, count):
    """The digits the truncating arithmetic gives for a decimals file."""
    if prog == "pi":
        return pi_digits(count, int(name[3:]))
    m = e_model(count, BITS[prog])
    return m.e1 if name == "E.1" else m.e2


class Case(TempCase):
    def run_prog(self, prog, args, d):
        r = subprocess.run([EXE[prog]] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
        self.assertEqual(r.returncode, 0, f"{prog} {args}")
        return files_of(d)

    def check_decimals(self, prog, args, files):
        count = int(args[0][3:])
        for name, data in files.items():
            ref = REF["pi" if prog == "pi" else "e"]
            got = decimals_of(data, raw="-r" in args)
            exact = next((i for i, (a, b) in enumerate(zip(got, ref)) if a != b), len(got))
            self.assertGreaterEqual(exact, min(count, len(ref)) - SLACK, f"{name}: wrong from decimal {exact + 1}")
            self.assertEqual(data, layout(model_digits(prog, name, count), raw="-r" in args), name)


# (program, arguments): sizes from a few limbs to where pi's divisor passes
# 65535 (about 45,800 decimals) and past a limb of 16 digits of line numbers.
RUNS = [(prog, [f"-n:{n}"] + extra)
        for prog in ("vorla", "vorla16") for n in (50, 1000, 4321, 20000, 70000) for extra in ([], ["-r"])] + \
       [("pi", [f"-n:{n}", f"-f:{f}"]) for n in (50, 1000, 4321, 20000) for f in (1, 2, 3)] + \
       [("pi", ["-n:50000", "-f:1"]), ("pi", ["-n:50000", "-f:2", "-r"])]


class FilesTest(Case):
    def test_fused_runs_write_the_files_of_single_steps(self):
        for prog, args in RUNS:
            with self.subTest(prog=prog, args=args):
                name = prog + "".join(args).replace(":", "")
                fused = self.run_prog(prog, args, self.subdir(name + "-fused"))
                single = self.run_prog(prog, args + ["-t:-1"], self.subdir(name + "-single"))
                self.assertEqual(sorted(fused), sorted(single))
                for file_name in fused:
                    self.assertEqual(fused[file_name], single[file_name], file_name)
                self.check_decimals(prog, args, fused)


class EscapeTest(Case):
    """ESC typed ahead is taken at the first refresh point. The run is held
    stopped for longer than its refresh time of a second, so that the next
    refresh test, after the fused pass under way, finds one due. It runs
    on one thread: on all cores the run is over before it is stopped."""

    def escape_and_resume(self, prog, args, after):
        name = prog + "".join(args).replace(":", "") + f"-{after}"
        whole = self.run_prog(prog, args, self.subdir(name + "-whole"))
        d = self.subdir(name + "-stopped")
        with PtyRun([EXE[prog]] + args + ["-t:1", "-j:1"], cwd=d, typed=ESC) as p:
            time.sleep(after)
            os.kill(p.pid, signal.SIGSTOP)
            time.sleep(1.3)
            os.kill(p.pid, signal.SIGCONT)
            self.assertEqual(p.wait(timeout=120), 255, p.out[-300:])
        context = CONTEXT[prog]
        self.assertTrue(os.path.exists(os.path.join(d, context)))
        with PtyRun([EXE[prog]], cwd=d) as p:
            self.assertEqual(p.wait(timeout=300), 0, p.out[-300:])
        resumed = files_of(d)
        self.assertNotIn(context, resumed)
        self.assertEqual(sorted(resumed), sorted(whole))
        for file_name in whole:
            self.assertEqual(resumed[file_name], whole[file_name], file_name)

    def test_vorla_in_each_method(self):
        for after in (0.1, 0.4):
            with self.subTest(after=after):
                self.escape_and_resume("vorla", ["-n:200000"], after)

    def test_pi_in_a_series(self):
        self.escape_and_resume("pi", ["-n:100000", "-f:3"], 0.3)


if __name__ == "__main__":
    unittest.main()

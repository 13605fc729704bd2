#!/usr/bin/env python3
"""Whole runs with fused passes against runs that take every step alone.

With a refresh time of 0 or more the programs fuse several terms, divisions
or digits into one pass over the limbs; with -t:-1 every step is its own pass
with its own refresh test. Both must write the same files byte for byte, and
the digits must be the true decimals of tests/ref (up to the last few, which
truncation leaves to chance with the 16-bit sizing). ESC at a refresh point
between fused passes must save a state from which the next start finishes
with the same files.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import PtyRun  # noqa: E402

PROGS = {"vorla": os.environ.get("VORLA", ""), "vorla16": os.environ.get("VORLA16", ""),
         "pi": os.environ.get("PI", "")}
REF = {}
for which in ("e", "pi"):
    with open(os.path.join(HERE, "ref", which + ".txt")) as f:
        REF[which] = f.read().strip()
ESC = b"\x1b"
SLACK = 10  # decimals at the end that truncation may have changed


def files_of(d):
    result = {}
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            result[name] = f.read()
    return result


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fused-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def subdir(self, name):
        d = os.path.join(self.dir, name)
        os.makedirs(d)
        return d

    def run_prog(self, prog, args, d):
        r = subprocess.run([PROGS[prog]] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
        self.assertEqual(r.returncode, 0, f"{prog} {args}")
        return files_of(d)

    def check_decimals(self, files, count):
        for name, data in files.items():
            which = "pi" if name.startswith("PI") else "e"
            got = decimals_of_bytes(data)
            exact = next((i for i, (a, b) in enumerate(zip(got, REF[which])) if a != b), len(got))
            self.assertGreaterEqual(exact, min(count, len(REF[which])) - SLACK, f"{name}: wrong from decimal {exact + 1}")


def decimals_of_bytes(data):
    out = []
    for line in data.decode().split("\n"):
        if ":" in line:
            line = line.split(":", 1)[1]
        out.append("".join(ch for ch in line if ch.isdigit()))
    return "".join(out)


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
                self.check_decimals(fused, int(args[0][3:]))


class EscapeTest(Case):
    """ESC typed ahead is taken at the first refresh point. The run is held
    stopped for longer than its refresh time of a second, so that the next
    refresh test, after the fused pass under way, finds one due."""

    def escape_and_resume(self, prog, args, after):
        name = prog + "".join(args).replace(":", "") + f"-{after}"
        whole = self.run_prog(prog, args, self.subdir(name + "-whole"))
        d = self.subdir(name + "-stopped")
        with PtyRun([PROGS[prog]] + args + ["-t:1"], cwd=d, typed=ESC) as p:
            time.sleep(after)
            os.kill(p.pid, signal.SIGSTOP)
            time.sleep(1.3)
            os.kill(p.pid, signal.SIGCONT)
            self.assertEqual(p.wait(timeout=120), 255, p.out[-300:])
        context = "pi.$$$" if prog == "pi" else "vorla.$$$"
        self.assertTrue(os.path.exists(os.path.join(d, context)))
        with PtyRun([PROGS[prog]], cwd=d) as p:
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

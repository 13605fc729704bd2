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
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import hold  # noqa: E402
from testlib.case import Case as TempCase  # noqa: E402
from testlib.files import PI_CONTEXTS, VORLA_CONTEXT, decimals_of, files_of, layout  # noqa: E402
from testlib.models import arctangent, e_model, lead_of, limbs_for, pi_digits, pi_sum  # noqa: E402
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


# What a -t:1 run stores as its refresh time.
ONE_SECOND = 1000


class EscapeTest(Case):
    """ESC at the refresh point after a fused pass. The run is held at the
    heading of a phase while ESC is typed, and longer than the interval
    between its looks at the keys, so the look after its first pass there
    takes it. The first passes of a series are single steps (the lead is
    still in the first word), so a series is entered from a context saved
    further in: by ESC typed ahead under -t:-1, given the refresh time of
    -t:1, as a -t:1 run stopped at that pass would have saved it. Counts of
    20,000 and more compute on every CPU; -j:1 takes the passes on the
    run's own thread."""

    # program, count (and formula), the heading held at, its phase, and the
    # pass of phase 1 (7 for formula 3) to enter a series from
    CASES = [
        ("vorla", ["-n:50000"], b"Starting computing of e", 1, 300),
        ("vorla16", ["-n:50000"], b"Starting computing of e", 1, 300),
        ("vorla", ["-n:50000"], b"Starting 2nd methode", 3, None),
        ("vorla16", ["-n:50000"], b"decimals to file E.1...", 2, None),
        ("vorla", ["-n:50000"], b"decimals to file E.2...", 4, None),
        ("pi", ["-n:30000", "-f:3"], b"Computing atn(1/57)", 7, 300),
        ("pi", ["-n:30000", "-f:3"], b"decimales to file PI.3...", 11, None),
    ]

    def test_escape_after_a_fused_pass_then_resume(self):
        for prog, args, heading, phase, entered in self.CASES:
            for threads in ([], ["-j:1"]):
                with self.subTest(prog=prog, args=args, phase=phase, threads=threads):
                    self.escape_and_resume(prog, args, threads, heading, phase, entered)

    def escape_and_resume(self, prog, args, threads, heading, phase, entered):
        name = prog + "".join(args).replace(":", "") + f"-{phase}" + "".join(threads).replace(":", "")
        whole = self.whole(prog, args)
        d = self.subdir(name)
        layout_of = VORLA_CONTEXT[BITS[prog]] if prog != "pi" else PI_CONTEXTS[16]
        context = os.path.join(d, CONTEXT[prog])
        before = None
        if entered:
            with PtyRun([EXE[prog]] + args + ["-t:-1"], cwd=d, typed=b"x" * (entered - 1) + ESC) as p:
                self.assertEqual(p.wait(), 255, p.out[-300:])
            with open(context, "rb") as f:
                field = "refresh" if prog != "pi" else "refresh_time"
                data = layout_of.with_fields(f.read(), **{field: ONE_SECOND})
            with open(context, "wb") as f:
                f.write(data)
            before = layout_of.decode(data)
        with PtyRun([EXE[prog]] + args + ["-t:1"] + threads, cwd=d, preexec=hold.at(prog, heading)) as p:
            hold.stopped(p.pid, pump=p.pump)
            p.queue(ESC)
            hold.release(p.pid, to_keys=True)
            self.assertEqual(p.wait(), 255, p.out[-300:])
        with open(context, "rb") as f:
            h = layout_of.decode(f.read())
        self.check_saved(prog, int(args[0][3:]), phase, h, before)
        resumed = self.run_prog(prog, [], d)
        self.assertEqual(sorted(resumed), sorted(whole))  # the context file gone
        for file_name in whole:
            self.assertTrue(resumed[file_name] == whole[file_name], file_name)

    def whole(self, prog, args):
        key = (prog, tuple(args))
        if key not in WHOLE:
            WHOLE[key] = self.run_prog(prog, args, self.subdir(prog + "".join(args).replace(":", "") + "-whole"))
        return WHOLE[key]

    def check_saved(self, prog, count, phase, h, before):
        """The state after one fused pass, as the single steps leave it."""
        self.assertEqual(h["phase"], phase)
        if prog == "pi":
            n = limbs_for(count, 16)
            if phase == 11:
                self.assertLess(h["lead"], n)  # more digits than a limb's worth drawn
                self.assertEqual(h["pi_sum"], pi_sum(count, 3))
                return
            passes = (h["series_n"] - 1) // 2
            self.assertGreater(passes, (before["series_n"] - 1) // 2 + 1)  # several terms in the pass
            power, target, sign, _ = arctangent(57, n).after(passes)
            self.assertEqual((h["series_power"], h["pi_sum"], h["series_sign"], h["lead"]),
                             (power, target, sign, lead_of(power, n, 16)))
            return
        m = e_model(count, BITS[prog])
        if phase == 1:
            self.assertGreater(h["term"], before["term"] + 1)
            self.assertEqual((h["lead"], h["e_term"], h["e_sum"]), m.series_at(h["term"]))
        elif phase == 3:
            self.assertLess(h["nested"], m.term - 1)
            self.assertEqual((h["term"], h["e_sum"]), (m.term, m.nested_at(h["nested"])))
        else:
            self.assertLess(h["lead"], m.N)
            self.assertEqual((h["elapsed"], h["e_term"]), (0, m.S if phase == 2 else m.X))


# Files of uninterrupted runs, by program and arguments.
WHOLE = {}


if __name__ == "__main__":
    unittest.main()

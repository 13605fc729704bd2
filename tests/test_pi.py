"""End-to-end tests of the pi program, on 16-bit limbs (pi) or, with
PI_PROGRAM=pi32, on 32-bit limbs: digits against the true decimals, the
series' term counts, ESC and resume in every phase through a pseudo-terminal,
periodic saves, the context file, the prompts and unwritable files."""
import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case  # noqa: E402
from testlib.files import MINUS_ONE_SECOND, PI_CONTEXTS, decimals_of, layout, names, read, write  # noqa: E402
from testlib.models import PI_SERIES as TERMS, announced, drop_interval, lead_of, pi_digits  # noqa: E402
from testlib.models import arctangent as arctangent_of, limbs_for as limbs_of, pi_sum  # noqa: E402
from testlib.programs import BITS, EXE, GUARD, REF, address_space, fsize_limit, sanitized, uninterrupted  # noqa: E402
from testlib.programs import run as run_program  # noqa: E402
from testlib.terminal import PtyRun  # noqa: E402
from testlib import hold, texts  # noqa: E402

PROG = os.environ.get("PI_PROGRAM", "pi")
OTHER = "pi32" if PROG == "pi" else "pi"
W = BITS[PROG]  # limb width
PI = EXE[PROG]
TRUE_DECIMALS = REF["pi"]
CONTEXT = texts.CONTEXT[PROG]
DAMAGED = texts.DAMAGED[PROG].decode()
FOREIGN = texts.FOREIGN[PROG].decode()
INPUT_ENDED = texts.INPUT_ENDED.decode()
PI_CONTEXT = PI_CONTEXTS[W]
NUMBERS = PI_CONTEXT.numbers
HEADER = PI_CONTEXT.header.size
LIMB = W // 8  # bytes


def limbs_for(count):
    return limbs_of(count, W)


def arctangent(k, n):
    return arctangent_of(k, n, W)


def run(prog, args, cwd, stdin=None, preexec=None):
    """The console texts come on standard error, apart from the decimals that
    -c puts on standard output."""
    return run_program(prog, args, cwd, stdin=stdin, preexec=preexec, stderr=subprocess.PIPE)


def text(proc):
    """The console texts of a run."""
    return proc.stderr.decode("latin-1")


def tail(out, size=300):
    return out[-size:]


def on_terminal(argv, cwd, typed=b"", preexec=None):
    """(exit status, output) of a run on a pseudo-terminal."""
    with PtyRun(list(argv), cwd, typed=typed, preexec=preexec) as p:
        status = p.wait()
        return status, bytes(p.out)


def final_terms(out):
    """(k, terms) for each series, from the headings and the final lines."""
    found = []
    for m in re.finditer(r"Computing atn\(1/(\d+)\)", out):
        t = re.search(r"\r100\.00%  Terms:(\d+)  Term/sec:\d+  Time:\d+\.\d\ds", out[m.end():])
        found.append((int(m.group(1)), int(t.group(1)) if t else None))
    return found


def reference(count, formula):
    """The decimals file and output of an uninterrupted run, made once per
    process; the file must be the model's byte for byte."""
    w = uninterrupted(PROG, ["-n:%d" % count, "-f:%d" % formula])
    assert w.returncode == 0, w.stdout[-300:]
    data = w.files["PI.%d" % formula]
    assert data == layout(pi_digits(count, formula, W)), "PI.%d of %d decimals is not the model's" % (formula, count)
    return data, w.stdout.decode("latin-1")


class Fresh(Case):
    """Each test runs in a fresh temporary directory."""

    def read(self, name):
        return read(self.path(name))

    def write(self, name, data):
        write(self.path(name), data)

    def exists(self, name):
        return os.path.exists(self.path(name))

    def interrupt(self, formula, at, argv=(PI,), answers=None):
        """ESC typed ahead at pass `at` of a run of COUNT decimals under -t:-1."""
        keys = b"x" * (at - 1) + b"\x1b"
        answers = answers if answers is not None else b"%d -1 %d\n" % (COUNT, formula)
        status, out = on_terminal(list(argv), self.dir, typed=answers + keys)
        self.assertEqual(status, 255, tail(out))
        self.assertTrue(texts.ends_with(out, b"\rSaving data..." + b" " * 45), tail(out))
        return out

    def assertTrueDecimals(self, formula, count):
        data = self.read("PI.%d" % formula)
        digits = decimals_of(data)
        self.assertEqual(len(digits), announced(count, W) + 1)
        self.assertEqual(digits[:count], TRUE_DECIMALS[:count],
                         "formula %d, %d decimals" % (formula, count))
        # The digits past the count, and the layout, from the model.
        self.assertEqual(data, layout(pi_digits(count, formula, W)))


class Digits(Fresh):
    def test_each_formula_gives_the_true_decimals(self):
        for formula in (1, 2, 3):
            for count in (1, 100, 1000, 1053, 10000):
                with self.subTest(formula=formula, count=count):
                    proc = run(PROG, ["-n:%d" % count, "-f:%d" % formula], self.dir)
                    self.assertEqual(proc.returncode, 0, text(proc))
                    out = text(proc)
                    self.assertTrue("\nDecimals count=%d\n\r" % count in out, tail(out))
                    self.assertTrue("\n\rWriting %d decimales to file PI.%d...\n\r" % (announced(count, W), formula)
                                    in out, tail(out))
                    self.assertTrueDecimals(formula, count)
                    self.assertRegex(text(proc), r"\r\nTotal time: \d+\.\d\ds {10}\n\Z")
                    self.assertFalse(self.exists(CONTEXT))

    def test_console_texts_of_a_run(self):
        final = r"\r100\.00%  Terms:\d+  Term/sec:\d+  Time:\d+\.\d\ds"
        headings = {
            1: ["\nPi = 16*atn(1/5) - 4*atn(1/239)", "\nComputing atn(1/5)", "\nComputing atn(1/239)..."],
            2: ["\nPi = 48*atn(1/18) + 32*atn(1/57) - 20*atn(1/239)", "\nComputing atn(1/18)",
                "\nComputing atn(1/57)...", "\nComputing atn(1/239)..."],
            3: ["\nPi = 176*atn(1/57) + 28*atn(1/239)- 48atn(1/682) + 96*atn(1/12943)",
                "\nComputing atn(1/57)...", "\nComputing atn(1/239)...", "\nComputing atn(1/682)...",
                "\nComputing atn(1/12943)..."],
        }
        for formula, lines in headings.items():
            with self.subTest(formula=formula):
                # A refresh time of 1000 s: no progress line, only final lines.
                proc = run(PROG, ["-n:100", "-f:%d" % formula, "-t:1000"], self.dir)
                self.assertEqual(proc.returncode, 0)
                pattern = (re.escape("\nComputing decimals of PI using different formulas\n" + "-" * 49 + "\n")
                           + re.escape(texts.CONFIGURATION[PROG].decode() + "\n") + r"[^\n]+\n"
                           + re.escape("\nDecimals count=100\n\r(Press ESC to exit and save data to continue later...)\n")
                           + re.escape(lines[0] + "\n")
                           + "".join(re.escape(h + "\n") + final for h in lines[1:])
                           + re.escape("\n\rWriting %d decimales to file PI.%d...\n\r" % (announced(100, W), formula))
                           + r"\r100\.00%  Decimal/sec:\d+ Time:\d+\.\d\ds"
                           + texts.PROVEN_ANY.decode()
                           + r"\r\nTotal time: \d+\.\d\ds {10}\n")
                self.assertRegex(text(proc), r"\A" + pattern + r"\Z")

    def test_terms_of_each_series_at_1000_decimals(self):
        # 210 16-bit limbs; on 106 32-bit limbs, the model's counts
        want = ({5: 719, 18: 401, 57: 287, 239: 212, 682: 178, 12943: 123} if W == 16 else
                {k: arctangent(k, limbs_for(1000)).length + 1 for k in (5, 18, 57, 239, 682, 12943)})
        for formula, ks in TERMS.items():
            with self.subTest(formula=formula):
                _, out = reference(1000, formula)
                self.assertEqual(final_terms(out), [(k, want[k]) for k in ks])
                if W == 16:  # the model against the counts worked out by hand
                    self.assertEqual([arctangent(k, limbs_for(1000)).length + 1 for k in ks], [want[k] for k in ks])

    @unittest.skipIf(W != 16, "the 16-bit numbers' limit")
    def test_limits_of_the_16_bit_numbers(self):
        for count in (157815, 315640, 315641, 4294967295):
            with self.subTest(count=count):
                proc = run(PROG, ["-n:%d" % count, "-f:1"], self.dir)
                self.assertEqual(proc.returncode, 255)
                # what 16-bit numbers cannot size: the other build is named
                self.assertTrue(text(proc).endswith("\nDecimals count=%d\n\rInsufficient memory.\n"
                                                    "pi computes at most 157814 decimals; pi32 computes more.\n"
                                                    % count), text(proc)[-200:])
                self.assertEqual(sorted(names(self.dir)), [])

    @unittest.skipIf(W != 16, "the 16-bit numbers' limit")
    def test_largest_count_is_accepted(self):
        # 157814 decimals take 32767 limbs, the most one 64 KB number holds.
        status, out = on_terminal([PI], self.dir, typed=b"157814 -1 1\n\x1b")
        self.assertEqual(status, 255, out[-300:])
        self.assertTrue(texts.ends_with(out, b"\rSaving data..." + b" " * 45), tail(out))
        self.assertEqual(os.path.getsize(self.path(CONTEXT)), 32 + 10 * 32767)


class Large(Fresh):
    def test_50000_decimals(self):
        # series_n passes 65535 in the atn(1/5) series.
        data, out = reference(50000, 1)
        n = limbs_for(50000)
        want = [(5, 35768), (239, 10512)] if W == 16 else [(k, arctangent(k, n).length + 1) for k in (5, 239)]
        self.assertEqual(final_terms(out), want)
        self.write("PI.1", data)
        self.assertTrueDecimals(1, 50000)


@unittest.skipIf(W != 32, "past the 16-bit configuration's limit")
class Beyond16Bits(Fresh):
    def test_three_formulas_past_the_16_bit_limit(self):
        for count in (157815, 200000):
            for formula in (1, 2, 3):
                with self.subTest(count=count, formula=formula):
                    proc = run(PROG, ["-n:%d" % count, "-f:%d" % formula], self.dir)
                    self.assertEqual(proc.returncode, 0, tail(text(proc)))
                    digits = decimals_of(self.read("PI.%d" % formula))
                    self.assertEqual(len(digits), announced(count, W) + 1)
                    self.assertEqual(digits[:count], TRUE_DECIMALS[:count])
                    self.assertEqual(sorted(names(self.dir)), ["PI.%d" % formula])
                    os.unlink(self.path("PI.%d" % formula))

    def test_no_cap_on_the_limbs(self):
        # 700000 decimals take 72669 limbs, past the 65535 of 16-bit counters;
        # ESC at the first pass saves them all.
        status, out = on_terminal([PI], self.dir, typed=b"700000 -1 1\n\x1b")
        self.assertEqual(status, 255, out[-300:])
        self.assertEqual(limbs_for(700000), 72669)
        h = PI_CONTEXT.decode(self.read(CONTEXT))
        power, partial, sign, _ = arctangent(5, 72669).after(1)
        self.assertEqual((h["decimals_count"], h["phase"], h["series_n"], h["lead"]),
                         (700000, 1, 3, lead_of(power, 72669, W)))
        self.assertEqual((h["series_power"], h["pi_sum"], h["series_sign"]), (power, partial, sign))

    def test_only_a_failed_allocation_refuses(self):
        if sanitized(PROG):
            self.skipTest("a sanitizer build needs more address space")
        for count in (4294967295, 300000000):  # 10.7 GB and 750 MB
            with self.subTest(count=count):
                proc = run(PROG, ["-n:%d" % count, "-f:1"], self.dir, preexec=address_space(512 << 20))
                self.assertEqual(proc.returncode, 255)
                self.assertTrue(text(proc).endswith("\nDecimals count=%d\n\rInsufficient memory.\n" % count),
                                tail(text(proc)))
                self.assertEqual(names(self.dir), [])


@unittest.skipIf(W != 32, "past the 16-bit configuration's limit")
class Million(Fresh):
    """About a minute: the CTest entry is labelled slow."""

    def test_a_million_decimals_by_formula_1(self):
        if len(TRUE_DECIMALS) < 1000000:
            self.skipTest("the reference holds fewer than a million decimals")
        proc = run_program(PROG, ["-n:1000000", "-f:1"], self.dir, stderr=subprocess.PIPE, timeout=900)
        self.assertEqual(proc.returncode, 0, tail(text(proc)))
        digits = decimals_of(self.read("PI.1"))
        self.assertEqual(len(digits), announced(1000000, W) + 1)
        self.assertEqual(digits[:999990], TRUE_DECIMALS[:999990])


# -s:1, in seconds
SAVE_INTERVAL = 1.0


class PeriodicSave(Fresh):
    """With -t:-1 every pass writes a progress line, so a run whose standard
    error is not read sleeps in a write within its first series: 10000
    decimals give atn(1/5) 7154 passes, a pipe holds some 1500 lines. Held
    there past the -s:1 interval, the run saves at the first pass after the
    pipe is read."""

    def held_run(self, preexec=None):
        held = hold.HeldRun(PROG, ["-n:10000", "-f:1", "-s:1", "-t:-1"], self.dir, preexec=preexec)
        self.addCleanup(held.close)
        held.read_until(b"Computing atn(1/5)")
        self.hold_past_the_interval(held)
        return held

    def hold_past_the_interval(self, held):
        held.hold()
        time.sleep(SAVE_INTERVAL + 0.2)

    def read_until_saved(self, held, old=None):
        """Reads the run's output, a little at a time so that it gets no
        further than it must, until a save other than `old` (an inode) has
        replaced pi.$$$; returns its inode and content."""
        deadline = time.monotonic() + GUARD
        while True:
            if self.exists(CONTEXT) and os.stat(self.path(CONTEXT)).st_ino != old:
                return os.stat(self.path(CONTEXT)).st_ino, self.read(CONTEXT)
            self.assertIsNone(held.proc.poll(), "the run ended without a periodic save")
            self.assertLess(time.monotonic(), deadline, "no periodic save")
            if select.select([held.fd], [], [], 0.05)[0]:
                held.err += os.read(held.fd, 4096)

    def test_resume_after_kill_following_a_periodic_save(self):
        held = self.held_run()
        inode, first = self.read_until_saved(held)
        self.hold_past_the_interval(held)
        _, second = self.read_until_saved(held, inode)
        # Alive whatever its speed: what it may write unread is far short of its end.
        held.proc.kill()
        self.assertEqual(held.proc.wait(timeout=GUARD), -signal.SIGKILL)
        n = limbs_for(10000)
        saves = []
        for data in (first, second):
            self.assertEqual(len(data), HEADER + 5 * LIMB * n)
            h = PI_CONTEXT.decode(data)
            self.assertEqual((h["decimals_count"], h["formula"], h["refresh_time"], h["phase"]),
                             (10000, 1, MINUS_ONE_SECOND[W], 1))
            power, partial, sign, _ = arctangent(5, n).after((h["series_n"] - 1) // 2)
            self.assertEqual((h["series_power"], h["pi_sum"], h["series_sign"]), (power, partial, sign))
            saves.append(h)
        # Saves come more than the -s interval apart, counted from the latest one.
        self.assertGreater(saves[0]["series_elapsed"], 1000)
        self.assertGreater(saves[1]["series_elapsed"] - saves[0]["series_elapsed"], 1000)
        self.assertGreater(saves[1]["series_n"], saves[0]["series_n"])
        resumed = run_program(PROG, [], self.dir, stderr=subprocess.PIPE)
        self.assertEqual(resumed.returncode, 0, tail(text(resumed)))
        self.assertTrue("Reading previous data from file pi.$$$..." in text(resumed))
        # It went on from the second save, in atn(1/5).
        self.assertEqual([k for k, _ in final_terms(text(resumed))], [5, 239])
        self.assertEqual(self.read("PI.1"), reference(10000, 1)[0])
        self.assertFalse(self.exists(CONTEXT))

    def test_failed_periodic_saves_let_the_run_go_on(self):
        # The context file (20812 bytes) is over the limit, the decimals file is not.
        status, err = self.held_run(preexec=fsize_limit(16384)).finish()
        out = err.decode("latin-1")
        self.assertEqual(status, 0, tail(out))
        self.assertTrue("\rSaving data..." + " " * 45 + "Error writing context...\npi.$$$: File too large.\n" in out,
                        tail(out))
        self.assertEqual(self.read("PI.1"), reference(10000, 1)[0])
        self.assertEqual(names(self.dir), ["PI.1"])


# Where ESC falls, at 1000 decimals: the phase, the series running there (k,
# with its target number), the caches already filled, and the pass of the
# series (its middle, or its last pass, where the term or the power is zero).
ESC_CASES = [
    (1, 1, 5, "pi_sum", (), "middle"),
    (1, 1, 5, "pi_sum", (), "last"),
    (1, 2, 239, "atn_work", (), "middle"),
    (1, 3, None, None, (239,), "middle"),
    (2, 4, 18, "pi_sum", (), "middle"),
    (2, 5, 57, "atn_work", (), "middle"),
    (2, 5, 239, "atn_work", (57,), "middle"),
    (2, 6, None, None, (57, 239), "middle"),
    (3, 7, 57, "pi_sum", (), "middle"),
    (3, 8, 239, "atn_work", (57,), "middle"),
    (3, 9, 682, "atn_work", (57, 239), "middle"),
    (3, 10, 12943, "atn_work", (57, 239), "middle"),
    (3, 10, 12943, "atn_work", (57, 239), "last"),
    (3, 11, None, None, (57, 239), "middle"),
]
COUNT = 1000


def passes_before(formula, k):
    """Refresh points (one per pass, with -t:-1) before the series k, or
    before the decimals writer when k is None."""
    n = limbs_for(COUNT)
    total = 0
    for kk in TERMS[formula]:
        if kk == k:
            break
        total += arctangent(kk, n).length
    return total


class Escape(Fresh):
    """ESC in every phase, typed ahead behind other keys: each refresh point
    (every pass, with a refresh time of -1 s) takes one key, so ESC is taken
    at a known pass. The keys follow the answers to the prompts on the same
    input: the prompt reads its line, and the rest waits in the terminal
    until the run polls it."""

    def test_escape_in_every_phase_then_resume(self):
        n = limbs_for(COUNT)
        for formula, phase, k, target, cached, where in ESC_CASES:
            with self.subTest(phase=phase, k=k, where=where):
                for name in names(self.dir):
                    os.unlink(self.path(name))
                passes = arctangent(k, n).length if k else announced(COUNT, W) + 1  # the writer's digits
                inside = passes if where == "last" else passes // 2
                out = self.interrupt(formula, passes_before(formula, k) + inside)
                data = self.read(CONTEXT)
                self.assertEqual(len(data), 2132 if W == 16 else 40 + 20 * 106)
                h = PI_CONTEXT.decode(data)
                self.assertEqual((h["decimals_count"], h["refresh_time"], h["formula"], h["phase"]),
                                 (COUNT, MINUS_ONE_SECOND[W], formula, phase))
                self.assertEqual(h["total_time"], 0)
                for c, name in ((57, "atn57_cache"), (239, "atn239_cache")):
                    want = arctangent(c, n).value if c in cached else 0
                    self.assertEqual(h[name], want, name)
                if k is not None:
                    power, partial, sign, series_n = arctangent(k, n).after(inside)
                    self.assertEqual(h["series_n"], series_n)
                    self.assertEqual(h["series_power"], power)
                    self.assertEqual(h["lead"], lead_of(power, n, W))
                    self.assertEqual(h["series_sign"], sign)
                    self.assertEqual(h[target], partial)
                    self.assertGreaterEqual(h["series_elapsed"], 0)
                    # The pass that took ESC shows no line; the one before it did.
                    previous = lead_of(arctangent(k, n).after(inside - 1)[0], n, W)
                    progress = b"\r%5.2f%%  Terms:%d  Term/sec:" % (previous / 0.01 / n, (series_n - 1) >> 1)
                    # a pass is two steps of series_n: 1000 terms a second over the
                    # measured interval, one tick at least
                    self.assertRegex(out[-200:],
                                     re.escape(progress) + rb"[1-9]\d*  Time:\d+s\rSaving data\.\.\. {45}(\r\n)?$")
                else:
                    # The writer's limb count after `inside` digits, one limb less every 5 (10).
                    self.assertEqual(h["lead"], n - (inside - 1) // drop_interval(W))
                    self.assertEqual(h["series_elapsed"], 0)

                resumed = run(PROG, [], self.dir)
                out = text(resumed)
                self.assertEqual(resumed.returncode, 0, out[-300:])
                self.assertTrue("\nReading previous data from file pi.$$$...\n"
                                "(Erase this file first to restart from beginning)\n" in out, tail(out))
                self.assertEqual(self.read("PI.%d" % formula), reference(COUNT, formula)[0])
                self.assertFalse(self.exists(CONTEXT))
                # The interrupted series and the later ones run again. One
                # saved in its last pass makes one more pass, which adds nothing.
                later = TERMS[formula][TERMS[formula].index(k):] if k else ()
                want = [(kk, arctangent(kk, n).length + 1 + (kk == k and where == "last")) for kk in later]
                self.assertEqual(final_terms(out), want)
                if where == "last" and arctangent(k, n).after(passes)[0] == 0:
                    # That pass finds the power zero, lead N+1: above 100%.
                    self.assertTrue("\r%5.2f%%  Terms:%d  " % ((n + 1) / 0.01 / n, want[0][1]) in out, tail(out))

    def test_saves_in_the_last_pass_again_and_again(self):
        # A series resumed from its last pass makes one more pass, which a
        # further ESC saves with series_n two higher: the file stays the
        # program's own however often that happens.
        n = limbs_for(1)
        passes = arctangent(5, n).length
        self.interrupt(1, passes, answers=b"1 -1 1\n")
        first = PI_CONTEXT.decode(self.read(CONTEXT))["series_n"]
        for again in range(1, 13):
            self.interrupt(1, 1, argv=(PI, "-h"), answers=b"0 0 0\n")
            self.assertEqual(PI_CONTEXT.decode(self.read(CONTEXT))["series_n"], first + 2 * again)
        resumed = run(PROG, [], self.dir)
        self.assertEqual(resumed.returncode, 0, tail(text(resumed)))
        self.assertEqual(self.read("PI.1"), reference(1, 1)[0])
        self.assertFalse(self.exists(CONTEXT))

    def test_cache_whose_last_limb_is_zero_still_counts(self):
        # Stopped in the atn(1/239) half of phase 5, then the cached atn(1/57)
        # is given a zero last limb, as some sizes give it: the resume must
        # still take the cache as filled and go on with atn(1/239).
        n = limbs_for(COUNT)
        self.interrupt(2, passes_before(2, 239) + 20)
        data = bytearray(self.read(CONTEXT))
        last = HEADER + LIMB * n * (NUMBERS.index("atn57_cache") + 1) - LIMB
        self.assertNotEqual(data[last:last + LIMB], bytes(LIMB))
        data[last:last + LIMB] = bytes(LIMB)
        self.write(CONTEXT, bytes(data))
        resumed = run(PROG, [], self.dir)
        self.assertEqual(resumed.returncode, 0)
        self.assertEqual([k for k, _ in final_terms(text(resumed))], [239])
        self.assertEqual(self.read("PI.2"), reference(COUNT, 2)[0])

    def test_escape_when_the_heading_appears(self):
        # A live key, not typed ahead: ESC typed while the run is held at
        # its first series' heading is taken at that series' first pass.
        n = limbs_for(COUNT)
        with PtyRun([PI, "-n:%d" % COUNT, "-f:1", "-t:-1"], self.dir,
                    preexec=hold.at(PROG, b"Computing atn(1/5)")) as p:
            hold.stopped(p.pid, pump=p.pump)
            p.queue(b"\x1b")
            hold.release(p.pid, to_keys=True)
            self.assertEqual(p.wait(), 255, tail(p.out))
            self.assertTrue(texts.ends_with(bytes(p.out), b"\rSaving data..." + b" " * 45), tail(p.out))
        h = PI_CONTEXT.decode(self.read(CONTEXT))
        power, partial, sign, series_n = arctangent(5, n).after(1)
        self.assertEqual((h["phase"], h["series_n"], h["lead"]), (1, series_n, lead_of(power, n, W)))
        self.assertEqual((h["series_power"], h["pi_sum"], h["series_sign"]), (power, partial, sign))
        resumed = run(PROG, [], self.dir)
        self.assertEqual(resumed.returncode, 0)
        self.assertEqual(self.read("PI.1"), reference(COUNT, 1)[0])
        self.assertFalse(self.exists(CONTEXT))

    def test_escape_twice_carries_the_time_of_finished_series(self):
        n = limbs_for(COUNT)
        self.interrupt(1, arctangent(5, n).length // 2)
        first = PI_CONTEXT.decode(self.read(CONTEXT))
        self.assertEqual(first["phase"], 1)
        # Resumed, then stopped in atn(1/239): -h makes the run read a line
        # first, so that the keys wait for its first refresh point.
        rest_of_5 = arctangent(5, n).length - arctangent(5, n).length // 2
        out = self.interrupt(1, rest_of_5 + 50, argv=(PI, "-h"), answers=b"0 0 0\n")
        self.assertTrue(texts.READING[PROG] in out.replace(b"\r\n", b"\n"), tail(out))
        second = PI_CONTEXT.decode(self.read(CONTEXT))
        self.assertEqual(second["phase"], 2)
        self.assertEqual(second["total_time"], first["series_elapsed"])
        self.assertEqual(second["atn_work"], arctangent(239, n).after(50)[1])
        resumed = run(PROG, [], self.dir)
        self.assertEqual(resumed.returncode, 0)
        self.assertEqual(self.read("PI.1"), reference(COUNT, 1)[0])
        self.assertFalse(self.exists(CONTEXT))

    def test_failed_save_on_escape_keeps_the_older_file(self):
        self.interrupt(2, 10)
        before = self.read(CONTEXT)
        # Resumed and stopped again, under a file size limit below the
        # context's 2132 bytes (2160 on 32-bit limbs).
        status, out = on_terminal([PI, "-h"], self.dir, typed=b"0 0 0\n" + b"x" * 19 + b"\x1b",
                                    preexec=fsize_limit(1000))
        self.assertEqual(status, 255, out[-300:])
        self.assertTrue(texts.READING[PROG] in out.replace(b"\r\n", b"\n"), tail(out))
        self.assertTrue(out.endswith(b"\rSaving data..." + b" " * 45 + b"Error writing context...\r\n"
                                     b"pi.$$$: File too large.\r\n"), tail(out))
        self.assertEqual(self.read(CONTEXT), before)
        self.assertEqual(names(self.dir), [CONTEXT])
        resumed = run(PROG, [], self.dir)
        self.assertEqual(resumed.returncode, 0)
        self.assertEqual(self.read("PI.2"), reference(COUNT, 2)[0])


class ContextFile(Fresh):
    def make_context(self, formula=1, at=300):
        keys = b"%d -1 %d\n" % (COUNT, formula) + b"x" * (at - 1) + b"\x1b"
        status, out = on_terminal([PI], self.dir, typed=keys)
        self.assertEqual(status, 255, out[-300:])
        return self.read(CONTEXT)

    def test_context_overrides_n_t_and_f(self):
        self.make_context(formula=2, at=100)
        proc = run(PROG, ["-n:100", "-f:1", "-t:1000"], self.dir)
        out = text(proc)
        self.assertEqual(proc.returncode, 0, out[-300:])
        self.assertTrue("\nDecimals count=1000\n\r" in out, tail(out))
        self.assertEqual(self.read("PI.2"), reference(COUNT, 2)[0])
        self.assertFalse(self.exists("PI.1"))
        # The saved refresh time (-1 s) makes every pass a refresh point; the
        # -t:1000 of the command line would show no progress line at all.
        self.assertTrue(re.search(r"\r\d+\.\d\d%  Terms:\d+  Term/sec:\d+  Time:\d+s", out), tail(out))
        self.assertFalse(self.exists(CONTEXT))

    def test_i_starts_afresh_and_removes_the_file(self):
        self.make_context(formula=1)
        proc = run(PROG, ["-n:100", "-f:2", "-i"], self.dir)
        self.assertEqual(proc.returncode, 0)
        self.assertNotIn("Reading previous data", text(proc))
        self.assertTrueDecimals(2, 100)
        self.assertFalse(self.exists("PI.1"))
        self.assertFalse(self.exists(CONTEXT))

    def test_damaged_or_short_files_are_refused_and_kept(self):
        good = self.make_context(formula=1, at=800)  # in atn(1/239), phase 2
        h = PI_CONTEXT.decode_header(good)
        self.assertEqual(h["phase"], 2)

        def with_fields(**changes):
            return PI_CONTEXT.with_fields(good, **changes)
        cases = {
            "empty": b"",
            "part of a header": good[:HEADER - 1],
            "header only": good[:HEADER],
            "one byte short": good[:-1],
            "one byte more": good + b"\0",
            "decimals count 0": with_fields(decimals_count=0),
            "decimals count of another size": with_fields(decimals_count=2000),
            "decimals count too large": with_fields(decimals_count=0xFFFFFFFF),
            "formula 0": with_fields(formula=0),
            "formula 4": with_fields(formula=4),
            "phase 0": with_fields(phase=0),
            "phase 12": with_fields(phase=12),
            "phase of another formula": with_fields(phase=4),
            "phase with high bits": with_fields(phase=2 + (1 << 16)),
            "lead 0": with_fields(lead=0),
            "lead past the end": with_fields(lead=limbs_for(COUNT) + 2),
            "series sign 2": with_fields(series_sign=2),
            "series sign -1": with_fields(series_sign=-1),
            "even series_n": with_fields(series_n=h["series_n"] + 1),
        }
        if W == 32:
            # beyond what the division takes, or near it
            cases["series_n of 2^62 + 1"] = with_fields(series_n=2**62 + 1)
            cases["series_n past 2^63"] = with_fields(series_n=2**63 + 1)
            cases["series_n at 2^64 - 1"] = with_fields(series_n=2**64 - 1)
        for name, data in cases.items():
            with self.subTest(name):
                for f in names(self.dir):
                    os.unlink(self.path(f))
                self.write(CONTEXT, data)
                proc = run(PROG, ["-n:100", "-f:1"], self.dir)
                self.assertEqual(proc.returncode, 255, text(proc)[-300:])
                self.assertTrue(text(proc).endswith(DAMAGED + "\n"), text(proc)[-300:])
                self.assertEqual(self.read(CONTEXT), data)
                self.assertEqual(names(self.dir), [CONTEXT])
        with self.subTest("the file as saved"):
            self.write(CONTEXT, good)
            proc = run(PROG, ["-n:100", "-f:1"], self.dir)
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(self.read("PI.1"), reference(COUNT, 1)[0])


class OtherBuild(Fresh):
    """pi and pi32 share the name pi.$$$; each knows the other's file by its
    size and keeps it for the build that saved it."""

    def test_the_other_builds_file_is_refused_and_kept(self):
        if not os.access(EXE[OTHER], os.X_OK):
            self.skipTest("%s is not given" % OTHER)
        for formula, at in ((1, 300), (3, 500)):
            with self.subTest(formula=formula):
                for f in names(self.dir):
                    os.unlink(self.path(f))
                keys = b"%d -1 %d\n" % (COUNT, formula) + b"x" * (at - 1) + b"\x1b"
                status, out = on_terminal([EXE[OTHER]], self.dir, typed=keys)
                self.assertEqual(status, 255, out[-300:])
                saved = self.read(CONTEXT)
                self.assertEqual(len(saved), PI_CONTEXTS[BITS[OTHER]].size(COUNT))
                proc = run(PROG, ["-n:100", "-f:1"], self.dir)
                out = text(proc)
                self.assertEqual(proc.returncode, 255, tail(out))
                self.assertTrue(out.endswith(texts.READING[PROG].decode() + FOREIGN + "\n"), tail(out))
                self.assertEqual(names(self.dir), [CONTEXT])
                self.assertEqual(self.read(CONTEXT), saved)
                # the build that saved it goes on from it
                resumed = run_program(OTHER, [], self.dir, stderr=subprocess.PIPE)
                self.assertEqual(resumed.returncode, 0, tail(text(resumed)))
                self.assertEqual(sorted(names(self.dir)), ["PI.%d" % formula])
                self.assertEqual(decimals_of(self.read("PI.%d" % formula))[:COUNT], TRUE_DECIMALS[:COUNT])

    def test_a_file_of_neither_size_is_damaged(self):
        # One limb more than this build's file: neither build wrote it.
        self.write(CONTEXT, PI_CONTEXT.encode(dict(
            decimals_count=COUNT, refresh_time=0, formula=1, phase=1, lead=1, series_sign=1, series_n=1,
            total_time=0, series_elapsed=0, atn_work=0, pi_sum=0, atn239_cache=0, atn57_cache=0,
            series_power=0)) + bytes(LIMB))
        proc = run(PROG, ["-n:100", "-f:1"], self.dir)
        self.assertEqual(proc.returncode, 255)
        self.assertTrue(text(proc).endswith(DAMAGED + "\n"), tail(text(proc)))


class Prompts(Fresh):
    PROMPTS = texts.PROMPTS["pi"].decode()

    def test_prompts(self):
        cases = [
            # command line, input, formula of the run, rounds of prompts after the banner
            (["-f:4", "-n:100"], b"100 0 7\n100 0 2\n", 2, 2),
            ([], b"100 0 3\n", 3, 1),
            ([], b"\n\n  100\n0\n\n1\n", 1, 1),
            (["-h", "-n:100", "-f:1"], None, 1, 0),
            # Asked before the banner; the options further left replace the answers.
            (["-n:100", "-f:2", "extra"], b"7 0 3\n", 2, 0),
            (["-f:65537", "-n:100"], None, 1, 0),
        ]
        for args, answers, formula, rounds in cases:
            with self.subTest(args=args, answers=answers):
                for f in names(self.dir):
                    os.unlink(self.path(f))
                proc = run(PROG, args, self.dir, stdin=answers)
                out = text(proc)
                self.assertEqual(proc.returncode, 0, out[-300:])
                after_banner = out[out.index("Computing decimals of PI"):]
                self.assertEqual(after_banner.count(self.PROMPTS), rounds)
                self.assertTrue("\nDecimals count=100\n\r" in out, tail(out))
                self.assertTrueDecimals(formula, 100)
                self.assertEqual(sorted(names(self.dir)), ["PI.%d" % formula])

    def test_end_of_input_with_a_value_missing(self):
        for args, answers in (([], None), (["-n:100"], b"100 0 9\n"), (["-f:2"], b"0 0 2")):
            with self.subTest(args=args, answers=answers):
                proc = run(PROG, args, self.dir, stdin=answers)
                self.assertEqual(proc.returncode, 255)
                self.assertTrue(text(proc).endswith(self.PROMPTS + INPUT_ENDED + "\n"), text(proc)[-300:])
                self.assertEqual(names(self.dir), [])


class DecimalsFile(Fresh):
    def assertWriteFailed(self, proc, count, formula, entry_shown, saved, reason):
        """The report after the last series and its reason, then the writer's
        context saved, or, where it cannot be, the save's own report."""
        out = text(proc)
        name = "PI.%d" % formula
        self.assertEqual(proc.returncode, 255, tail(out))
        # After the last series' final line: the entry message when the file
        # opened, then the report, and neither the final line nor the total.
        rest = out[out.rindex("\r100.00%  Terms:"):]
        entry = "\n\rWriting %d decimales to file %s...\n\r" % (announced(count, W), name)
        self.assertEqual(entry in rest, entry_shown, tail(out))
        after = rest.split(entry)[-1]
        self.assertIsNone(re.search(texts.WRITER_FINAL.decode(), after), tail(out))
        self.assertNotIn("Total time", after)
        end = ("\nError writing decimals file %s...\n%s: %s.\n" % (name, name, reason) + "\rSaving data..." + " " * 45
               + ("\n" if saved else texts.SAVE_ERROR.decode() + "\npi.$$$: File too large.\n"))
        self.assertTrue(out.endswith(end), tail(out))
        self.assertFalse([f for f in os.listdir(self.dir) if ".tmp-" in f])

    def assertWriterSaved(self, count, formula, refresh=2000):
        """pi.$$$ of the writer's phase: its limb count as lead, pi_sum whole."""
        n = limbs_for(count)
        h = PI_CONTEXT.decode(self.read(CONTEXT))
        self.assertEqual((h["decimals_count"], h["refresh_time"], h["formula"], h["phase"], h["lead"]),
                         (count, refresh, formula, {1: 3, 2: 6, 3: 11}[formula], n))
        self.assertEqual(h["series_elapsed"], 0)
        self.assertEqual(h["pi_sum"], pi_sum(count, formula, W))

    def assertResumedInTheWriter(self, count, formula):
        resumed = run(PROG, [], self.dir)
        out = text(resumed)
        self.assertEqual(resumed.returncode, 0, tail(out))
        self.assertTrue("Reading previous data from file pi.$$$..." in out, tail(out))
        self.assertEqual(final_terms(out), [])  # no series ran again
        self.assertEqual(self.read("PI.%d" % formula), reference(count, formula)[0])
        self.assertEqual(names(self.dir), ["PI.%d" % formula])

    def test_a_directory_in_the_way(self):
        # One there from the start is refused before anything is computed;
        # one made while the run is held in its last series fails the writer.
        for formula in (1, 2, 3):
            with self.subTest(formula=formula):
                for f in names(self.dir):
                    os.unlink(self.path(f))
                name = "PI.%d" % formula
                os.mkdir(self.path(name))
                refused = run(PROG, ["-n:100", "-f:%d" % formula], self.dir)
                self.assertEqual(refused.returncode, 255, tail(text(refused)))
                self.assertTrue(text(refused).endswith("\n%s is a directory; the decimals cannot be written there.\n"
                                                       % name), tail(text(refused)))
                self.assertNotIn("Decimals count=", text(refused))
                self.assertEqual(names(self.dir), [name])
                os.rmdir(self.path(name))
                held = hold.HeldRun(PROG, ["-n:100", "-f:%d" % formula], self.dir,
                                    preexec=hold.at(PROG, b"Computing atn(1/%d)" % TERMS[formula][-1]))
                self.addCleanup(held.close)
                hold.stopped(held.pid, pump=held.pump)
                os.mkdir(self.path(name))
                hold.release(held.pid)
                status, err = held.finish()
                proc = subprocess.CompletedProcess(held.proc.args, status, b"", err)
                self.assertWriteFailed(proc, 100, formula, entry_shown=False, saved=True, reason="Is a directory")
                self.assertEqual(names(self.dir), sorted([CONTEXT, "PI.%d" % formula]))
                self.assertWriterSaved(100, formula)
                os.rmdir(self.path("PI.%d" % formula))
                self.assertResumedInTheWriter(100, formula)

    def test_a_file_size_limit(self):
        # A file that could not be written whole never takes its name: the
        # older one stays as it was, and nothing of the new one is left. The
        # writer's context (2132 bytes, 2160 on 32-bit limbs) does not fit
        # either, so nothing new is left at all; an older pi.$$$ stays.
        cases = [(1000, None, False), (10000, b"     1:  from an earlier run", False), (1000, None, True)]
        for count, older, with_context in cases:
            with self.subTest(count=count, older=older is not None, context=with_context):
                for f in names(self.dir):
                    os.unlink(self.path(f))
                earlier = None
                if older:
                    write(self.path("PI.1"), older)
                if with_context:
                    self.interrupt(1, 300)
                    earlier = self.read(CONTEXT)
                proc = run(PROG, ["-n:%d" % count, "-f:1"], self.dir, preexec=fsize_limit(512))
                self.assertWriteFailed(proc, count, 1, entry_shown=True, saved=False, reason="File too large")
                self.assertEqual(names(self.dir), sorted(["PI.1"] * bool(older) + [CONTEXT] * with_context))
                if older:
                    self.assertEqual(read(self.path("PI.1")), older)
                if with_context:
                    self.assertEqual(self.read(CONTEXT), earlier)
                resumed = run(PROG, ["-n:%d" % count, "-f:1"], self.dir)
                self.assertEqual(resumed.returncode, 0, tail(text(resumed)))
                self.assertEqual(self.read("PI.1"), reference(count, 1)[0])
                self.assertEqual(names(self.dir), ["PI.1"])


if __name__ == "__main__":
    unittest.main()

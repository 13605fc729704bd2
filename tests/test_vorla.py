#!/usr/bin/env python3
"""End-to-end tests of vorla (32-bit limbs) and vorla16 (16-bit limbs).

Digits are checked against tests/ref/e.txt. The few digits that each file
holds beyond the requested count are not decimals of e (the methods truncate),
so they come from the big-integer model of the truncating arithmetic in
testlib.models; the model is itself held to the reference wherever e's
decimals are known.

Keys go through a real pseudo-terminal (testlib.terminal). With -t:-1 every
pass of a loop is a refresh point that takes one key, so typing n other keys
ahead of ESC makes the ESC land at pass n + 1, counted over the phases.
"""
import os
import re
import resource
import signal
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import hold, texts  # noqa: E402
from testlib.case import Case as TempCase  # noqa: E402
from testlib.files import (MINUS_ONE_SECOND, VORLA_CONTEXT, console_decimals, decimals_of, layout,  # noqa: E402
                           names, read, temp_files, write)
from testlib.models import e_model as model  # noqa: E402
from testlib.programs import BITS, EXE, GUARD, REF, fsize_limit, require, run, whole_files  # noqa: E402
from testlib.texts import E_BANNER as BANNER, E_HEADING_1 as HEADING_1, E_HEADING_2 as HEADING_2  # noqa: E402
from testlib.texts import ESC, METHOD_FINAL, METHOD_PROGRESS, WRITER_FINAL, WRITER_PROGRESS  # noqa: E402

REF = REF["e"]
PROGRAMS = {prog: (EXE[prog], BITS[prog]) for prog in texts.E_PROGRAMS}
CONTEXT = texts.CONTEXT["vorla"]
SAVING = texts.SAVING["vorla"]
DAMAGED = texts.DAMAGED["vorla"]
READING = texts.READING["vorla"]
PRESS_ESC = texts.PRESS_ESC["vorla"]
HEADER_SIZE = {bits: VORLA_CONTEXT[bits].header.size for bits in (16, 32)}


def header(data, bits):
    return VORLA_CONTEXT[bits].decode_header(data)


def expected_digits(count, bits, which):
    """e's first `count` decimals, then the model's digits past them."""
    m = model(count, bits)
    drawn = m.e1 if which == 1 else m.e2
    return REF[:count] + drawn[count:]


def keys_for(m, phase, step):
    """Keys to type ahead so that ESC is read at pass `step` of `phase`."""
    before = sum(m.passes(p) for p in range(1, phase))
    return b"x" * (before + step - 1) + ESC


def fresh_files(prog, args):
    """E.1 and E.2 of an uninterrupted run without a terminal."""
    files = whole_files(prog, args)
    return files["E.1"], files["E.2"]


def ends_with_saving_line(out):
    return texts.ends_with(out, SAVING)


def final_line_consistent(count, rate, time_text):
    """Whether some whole number E >= 1 of milliseconds shows as time_text
    ("%.2f" seconds) and gives rate = floor(count * 1000 / E)."""
    around = round(float(time_text) * 1000)
    return any("%.2f" % (e / 1000.0) == time_text and count * 1000 // e == rate
               for e in range(max(1, around - 6), around + 7))


class Case(TempCase):
    def exe(self, prog):
        return PROGRAMS[prog][0]

    def escape_run(self, prog, args, typed, cwd=None, preexec=None):
        """Runs to the ESC and checks what every interruption shows."""
        p = self.pty(prog, args, cwd, typed=typed, preexec=preexec)
        self.assertEqual(p.wait(), 255, p.out[-300:])
        self.assertEqual(p.mode(), p.initial_mode, "terminal mode not restored after ESC")
        return p


# -- digits ------------------------------------------------------------------------------

class DigitsTest(Case):
    def test_true_decimals_both_methods(self):
        for prog, (_, bits) in PROGRAMS.items():
            for count in (0, 1, 100, 1000, 10000):
                with self.subTest(prog=prog, count=count):
                    d = self.subdir(f"{prog}-{count}")
                    # -n:0 leads to the prompts, where 0 is an answer
                    r = run(prog, [f"-n:{count}", "-r"], d, stdin=b"0\n" if count == 0 else None)
                    self.assertEqual(r.returncode, 0, r.stdout[-300:])
                    m = model(count, bits)
                    for which in (1, 2):
                        drawn = decimals_of(read(os.path.join(d, f"E.{which}")), raw=True)
                        self.assertEqual(len(drawn), m.D + 1)
                        self.assertEqual(drawn[:count], REF[:count], f"E.{which}")
                        # The digits past the count follow from the truncating arithmetic.
                        self.assertEqual(drawn, expected_digits(count, bits, which), f"E.{which}")

    def test_model_holds_to_reference(self):
        # The model that supplies the digits past the count is right where e is known.
        for bits in (16, 32):
            for count in (0, 1, 100, 1000, 10000):
                m = model(count, bits)
                self.assertEqual(m.e1[:count], REF[:count])
                self.assertEqual(m.e2[:count], REF[:count])


class AgreementTest(Case):
    def test_vorla16_series_falls_short_at_100000(self):
        # The series truncates every term, and at 100000 decimals the error has
        # reached the last announced decimal of E.1; the nested division is still
        # right, so only the decimals on which E.1 and E.2 agree are confirmed.
        r = run("vorla16", ["-n:100000", "-r"], self.dir)
        self.assertEqual(r.returncode, 0)
        e1 = decimals_of(read(self.path("E.1")), raw=True)
        e2 = decimals_of(read(self.path("E.2")), raw=True)
        self.assertEqual(e2[:100000], REF[:100000])
        self.assertEqual(e1[:99999], REF[:99999])
        self.assertEqual((e1[99999], e2[99999], REF[99999]), ("7", "8", "8"))
        agree = next(i for i in range(len(e1)) if e1[i] != e2[i])
        self.assertEqual(agree, 99999)  # E.1 and E.2 agree on exactly 99999 decimals
        m = model(100000, 16)
        self.assertEqual((e1, e2), (m.e1, m.e2))

    def test_vorla_agrees_at_100000(self):
        r = run("vorla", ["-n:100000", "-r"], self.dir)
        self.assertEqual(r.returncode, 0)
        e1 = decimals_of(read(self.path("E.1")), raw=True)
        e2 = decimals_of(read(self.path("E.2")), raw=True)
        self.assertEqual(e1[:100000], REF[:100000])
        self.assertEqual(e2[:100000], REF[:100000])


# -- layout -----------------------------------------------------------------------------

class LayoutTest(Case):
    # program, count, raw, limb_count, announced D
    CASES = [
        ("vorla16", 1000, False, 210, 1006),
        ("vorla", 1000, False, 106, 1011),
        ("vorla16", 143, False, 32, 149),
        ("vorla16", 143, True, 32, 149),
        ("vorla", 1000, True, 106, 1011),
        ("vorla", 65560, False, 6808, 65571),
    ]

    def test_whole_files(self):
        for prog, count, raw, limbs, announced in self.CASES:
            with self.subTest(prog=prog, count=count, raw=raw):
                bits = PROGRAMS[prog][1]
                m = model(count, bits)
                self.assertEqual((m.N, m.D), (limbs, announced))
                d = self.subdir(f"{prog}-{count}-{raw}")
                r = run(prog, [f"-n:{count}"] + (["-r"] if raw else []), d)
                self.assertEqual(r.returncode, 0)
                for which in (1, 2):
                    self.assertIn(b"\n\rWriting %d decimals to file E.%d...\n\r" % (announced, which), r.stdout)
                    got = read(os.path.join(d, f"E.{which}"))
                    self.assertEqual(got, layout(expected_digits(count, bits, which), raw), f"E.{which}")

    def test_edge_cases_literally(self):
        d = self.subdir("210")
        run("vorla16", ["-n:1000"], d)
        lines = read(os.path.join(d, "E.1")).decode().split("\n")
        self.assertEqual(len(lines), 21)
        self.assertEqual(lines[0], "     1:  " + " ".join(REF[i:i + 5] for i in range(0, 50, 5)))
        self.assertEqual(lines[1][:11], "    51:  " + REF[50:52])
        self.assertRegex(lines[20], r"^  1001:  \d{5} \d{2}$")  # and no line end after it
        self.assertEqual(sum(len(re.sub(r"^ *\d+: ", "", x).replace(" ", "")) for x in lines), 1007)

        d = self.subdir("106")
        run("vorla", ["-n:1000"], d)
        text = read(os.path.join(d, "E.2")).decode()
        self.assertEqual(len(re.sub(r"(^|\n) *\d+: ", "", text).replace(" ", "")), 1012)
        self.assertRegex(text, r"\n   951:  (\d{5} ){9}\d{5}\n  1001:  \d{5} \d{5} \d{2}$")

        d = self.subdir("32")
        run("vorla16", ["-n:143"], d)
        text = read(os.path.join(d, "E.1")).decode()
        self.assertRegex(text, r"\n   101:  (\d{5} ){9}\d{5}\n   151: $")
        self.assertEqual(text.count("\n"), 3)

        d = self.subdir("32raw")
        run("vorla16", ["-n:143", "-r"], d)
        text = read(os.path.join(d, "E.1")).decode()
        self.assertRegex(text, r"^\d{50}\n\d{50}\n\d{50}\n$")
        self.assertEqual(text[:145], REF[:50] + "\n" + REF[50:100] + "\n" + REF[100:143])

    def test_line_numbers_past_65535(self):
        d = self.subdir("big")
        run("vorla", ["-n:65560"], d)
        text = read(os.path.join(d, "E.1")).decode()
        at = text.index("\n 65551: ")
        self.assertEqual(text[at - 6:at], " " + REF[65545:65550])
        self.assertEqual(text[at + 9:at + 15], " " + REF[65550:65555])


class ConsoleTest(Case):
    def test_console_output(self):
        for prog, (_, bits) in PROGRAMS.items():
            for raw in (False, True):
                with self.subTest(prog=prog, raw=raw):
                    d = self.subdir(f"{prog}-{raw}")
                    # Every pass is a refresh point, yet the writer shows no line of its own.
                    r = run(prog, ["-n:100", "-t:-1", "-c"] + (["-r"] if raw else []), d)
                    self.assertEqual(r.returncode, 0)
                    self.assertEqual(names(d), [])
                    m = model(100, bits)
                    entry1 = b"\n\rWriting %d decimals to file E.1...\n\r" % m.D
                    entry2 = b"\n\rWriting %d decimals to file E.2...\n\r" % m.D
                    out = r.stdout
                    first = console_decimals(out, entry1, HEADING_2)
                    self.assertEqual(first, layout(expected_digits(100, bits, 1), raw) + b"\n")
                    second = console_decimals(out, entry2)
                    self.assertEqual(second, layout(expected_digits(100, bits, 2), raw) + b"\n")
                    self.assertNotIn(b"Decimal/sec", out)


    def test_console_output_at_a_terminal(self):
        # One line break after the digits, also where the run's end adds a
        # line feed of its own after text that ends without one.
        for prog, (_, bits) in PROGRAMS.items():
            with self.subTest(prog=prog):
                p = self.pty(prog, ["-n:100", "-c"], cwd=self.subdir(prog))
                self.assertEqual(p.wait(), 0)
                entry2 = b"\n\rWriting %d decimals to file E.2...\n\r" % model(100, bits).D
                out = p.text()
                self.assertEqual(console_decimals(out, entry2), layout(expected_digits(100, bits, 2)) + b"\n")


# -- console texts -------------------------------------------------------------------------

def rate_at_minus_one_second(count):
    """A rate figure under -t:-1, a pattern: count * 1000 over the interval
    measured, one tick at least; so 0 only for no count."""
    return rb"0" if count == 0 else rb"[1-9]\d*"


def plausible_rate(rate, count):
    """count per interval of at least one tick, in whole units per second."""
    return any(rate == count * 1000 // k for k in range(1, count * 1000 + 1)) if rate else count == 0


def method_line(pct, terms, rate):
    return re.escape(b"\r%5.2f%%  Terms:%d  Term/sec:" % (pct, terms)) + rate + rb"  Time:\d+s"


def writer_line(pct, rate):
    return re.escape(b"\r%5.2f%%  Decimal/sec:" % pct) + rate + rb" Time:\d+s"


class TextsTest(Case):
    def check_finals(self, match, m):
        terms1, rate1, time1, wrate1, wtime1, terms2, rate2, time2, wrate2, wtime2 = match.groups()
        for terms, rate, time_text in ((terms1, rate1, time1), (terms2, rate2, time2)):
            self.assertEqual(int(terms), m.term - 1)
            self.assertTrue(final_line_consistent(int(terms), int(rate), time_text.decode()),
                            (terms, rate, time_text))
        for rate, time_text in ((wrate1, wtime1), (wrate2, wtime2)):
            self.assertTrue(final_line_consistent(m.D, int(rate), time_text.decode()), (rate, time_text))

    def test_whole_output_default_refresh(self):
        any_method_line = b"(?:" + METHOD_PROGRESS + b")*"
        any_writer_line = b"(?:" + WRITER_PROGRESS + b")*"
        for prog, (_, bits) in PROGRAMS.items():
            with self.subTest(prog=prog):
                m = model(100, bits)
                r = run(prog, ["-n:100"], self.subdir(prog))
                self.assertEqual(r.returncode, 0)
                pattern = (b"^" + BANNER + re.escape(b"\nDecimals count=100\n\r" + PRESS_ESC + b"\n")
                           + re.escape(HEADING_1 + b"\n") + any_method_line + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.1...\n\r" % m.D) + any_writer_line
                           + WRITER_FINAL + texts.PROVEN_ANY + re.escape(HEADING_2 + b"\n") + any_method_line + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.2...\n\r" % m.D) + any_writer_line
                           + WRITER_FINAL + texts.PROVEN_ANY + rb"\n\Z")
                match = re.match(pattern, r.stdout)
                self.assertIsNotNone(match, r.stdout)
                self.check_finals(match, m)

    def test_every_progress_line_when_every_pass_refreshes(self):
        for prog, (_, bits) in PROGRAMS.items():
            with self.subTest(prog=prog):
                m = model(100, bits)
                r = run(prog, ["-n:100", "-t:-1"], self.subdir(prog))
                self.assertEqual(r.returncode, 0)
                # The first line of method 1 counts its terms from 0, those of
                # method 2 from its first divisor; the writer's first from D.
                series = b"".join(method_line(lead / 0.01 / m.N, term, rate_at_minus_one_second(3 if term == 3 else 1))
                                  for term, lead, _, _ in m.series())
                nested = b"".join(method_line((m.term - d) / 0.01 / m.term, m.term - d + 1,
                                              rate_at_minus_one_second(1)) for d, _ in m.nested())
                writer = b"".join(writer_line((j - 1) / 0.01 / m.D, rate_at_minus_one_second(1 if j > 1 else 0))
                                  for j in range(1, m.D + 2))
                pattern = (b"^" + BANNER + re.escape(b"\nDecimals count=100\n\r" + PRESS_ESC + b"\n")
                           + re.escape(HEADING_1 + b"\n") + series + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.1...\n\r" % m.D) + writer + WRITER_FINAL
                           + texts.PROVEN_ANY + re.escape(HEADING_2 + b"\n") + nested + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.2...\n\r" % m.D) + writer + WRITER_FINAL
                           + texts.PROVEN_ANY + rb"\n\Z")
                match = re.match(pattern, r.stdout)
                self.assertIsNotNone(match, r.stdout[:3000])
                self.check_finals(match, m)

    def test_bad_argument_ends_before_the_banner(self):
        for prog in PROGRAMS:
            for args in (["100"], ["-h", "-n:100"], ["-n:100", "-x"]):
                with self.subTest(prog=prog, args=args):
                    d = self.subdir(f"{prog}-{len(args)}-{args[-1]}")
                    r = run(prog, args, d, stdin=b"100\n1\n")
                    self.assertEqual(r.returncode, 255)
                    self.assertTrue(r.stdout.startswith(b"Syntax: " + self.exe(prog).encode() + b" [parameters]"))
                    self.assertIn(texts.PROMPTS[prog], r.stdout)
                    self.assertNotIn(b"Computing decimals of E", r.stdout)
                    self.assertEqual(names(d), [])

    def test_decimals_count_line_from_the_prompts(self):
        # No -n: the usage text and the two prompts, then the count typed in.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = run(prog, [], self.subdir(prog), stdin=b"7\n0\n")
                self.assertEqual(r.returncode, 0)
                self.assertIn(b"Decimal number ? Refresh time ? \nDecimals count=7\n\r(Press ESC", r.stdout)


# -- ESC and resume --------------------------------------------------------------------------

class EscapeTest(Case):
    # phase, pass within the phase ("last" = its final pass), extra options
    CASES = [
        (1, 1, []), (1, 10, []), (1, "last", []),
        (2, 37, []), (2, "last", []), (2, 12, ["-c"]),
        (3, 1, []), (3, "last", []),
        (4, 50, []), (4, "last", []),
    ]

    def test_escape_in_each_phase_then_resume(self):
        for prog, (_, bits) in PROGRAMS.items():
            m = model(100, bits)
            args = ["-n:100", "-t:-1"]
            fresh = fresh_files(prog, args)
            for phase, step, extra in self.CASES:
                step = m.passes(phase) if step == "last" else step
                with self.subTest(prog=prog, phase=phase, step=step, extra=extra):
                    self.check_case(prog, m, phase, step, args + extra, fresh, "-c" in extra)

    def check_case(self, prog, m, phase, step, args, fresh, console):
        d = self.subdir(f"{prog}-{phase}-{step}-{console}")
        p = self.escape_run(prog, args, keys_for(m, phase, step), cwd=d)
        self.assertTrue(ends_with_saving_line(p.out), p.out[-200:])
        self.check_saved(d, m, phase, step)
        self.check_resumed(prog, d, m, phase, step, args, fresh, console)

    def check_saved(self, d, m, phase, step):
        """The context of a run of 100 decimals under -t:-1 stopped at a pass."""
        bits = m.bits
        data = read(os.path.join(d, CONTEXT))
        self.assertEqual(len(data), {16: 112, 32: 124}[bits])
        h = VORLA_CONTEXT[bits].decode(data)
        self.assertEqual((h["count"], h["refresh"], h["phase"]), (100, MINUS_ONE_SECOND[bits], phase))
        e_term, e_sum = h["e_term"], h["e_sum"]
        if phase == 1:
            term, lead, t, s = list(m.series())[step - 1]
            self.assertEqual((h["term"], h["lead"]), (term, lead))
            self.assertEqual((e_term, e_sum), (t, s))
        else:
            self.assertEqual(h["term"], m.term)
        if phase == 3:
            divisor, x = list(m.nested())[step - 1]
            self.assertEqual(h["nested"], divisor)
            self.assertEqual((e_term, e_sum), (m.S, x))
        if phase in (2, 4):
            self.assertEqual(h["elapsed"], 0)
            self.assertEqual(h["lead"], m.N - (step - 1) // m.k)  # the writer's limb count
            self.assertEqual(e_term, m.S if phase == 2 else m.X)
            # The unfinished file never took its name, and nothing of it is left.
            name = f"E.{phase // 2}"
            self.assertFalse(os.path.exists(os.path.join(d, name)))
            self.assertEqual(temp_files(d, name), set())

    def check_resumed(self, prog, d, m, phase, step, args, fresh, console):
        """The run that goes on from that context to the end."""
        q = self.pty(prog, args, cwd=d)
        self.assertEqual(q.wait(), 0, q.out[-300:])
        self.assertEqual(q.mode(), q.initial_mode)
        out = q.text()
        self.assertIn(READING, out)
        self.assertNotIn(b"Decimal number ? ", out)
        self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
        if not console:
            self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))), fresh)
        # Phases before the saved one are skipped; the saved one goes on from its state.
        self.assertEqual(HEADING_1 in out, phase == 1)
        self.assertEqual(b"decimals to file E.1..." in out, phase <= 2)
        self.assertEqual(HEADING_2 in out, phase <= 3)
        self.assertIn(b"decimals to file E.2...", out)
        if phase in (1, 3):
            heading = HEADING_1 if phase == 1 else HEADING_2
            section = out[out.index(heading):]
            section = section[:section.index(b"\n\rWriting")]
            rates = re.findall(rb"\r *\d+\.\d\d%  Terms:\d+  Term/sec:(\d+)", section)
            self.assertEqual(len(rates) - 1, m.passes(phase) - step)  # the last one is the final line
            if len(rates) > 1:  # the first line counts only the passes of this run
                self.assertTrue(plausible_rate(int(rates[0]), 1), rates[0])

    def test_second_interruption(self):
        # A resumed run stopped again saves over the first context; the third run finishes.
        for prog, (_, bits) in PROGRAMS.items():
            with self.subTest(prog=prog):
                m = model(100, bits)
                args = ["-n:100", "-t:-1"]
                d = self.subdir(prog)
                self.escape_run(prog, args, keys_for(m, 1, 10), cwd=d)
                left = m.passes(1) - 10
                p = self.escape_run(prog, args, b"x" * (left + m.passes(2) + 4) + ESC, cwd=d)
                self.assertIn(READING, p.text())
                data = read(os.path.join(d, CONTEXT))
                h = VORLA_CONTEXT[bits].decode(data)
                divisor, x = list(m.nested())[4]
                self.assertEqual((h["phase"], h["term"], h["nested"]), (3, m.term, divisor))
                self.assertEqual(h["e_sum"], x)
                r = run(prog, args, d)
                self.assertEqual(r.returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
                self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))),
                                 fresh_files(prog, args))

    def test_other_keys_do_not_stop_it(self):
        # An arrow key's sequence is one key, dropped at its refresh point; the
        # ESC behind it acts at the next one.
        for prog, (_, bits) in PROGRAMS.items():
            for keys, passes in ((b"\x1b[A", 1), (b"\x1bOP", 1), (b"q\r ", 3)):
                with self.subTest(prog=prog, keys=keys):
                    d = self.subdir(f"{prog}-{keys.hex()}")
                    self.escape_run(prog, ["-n:100", "-t:-1"], keys + ESC, cwd=d)
                    h = header(read(os.path.join(d, CONTEXT)), bits)
                    self.assertEqual((h["phase"], h["term"]), (1, 2 + passes + 1))

    def test_ctrl_c_saves_like_escape(self):
        # Ctrl-C typed while the resumed run is held at its heading: the
        # signal waits, and the run takes it after its first pass.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                bits = PROGRAMS[prog][1]
                d = self.subdir(prog)
                m = model(100, bits)
                self.escape_run(prog, ["-n:100", "-t:-1"], keys_for(m, 1, 3), cwd=d)
                before = header(read(os.path.join(d, CONTEXT)), bits)
                p = self.pty(prog, [], cwd=d, preexec=hold.at(prog, HEADING_1))
                hold.stopped(p.pid, pump=p.pump)
                p.send(b"\x03")
                self.wait_pending(p.pid, signal.SIGINT)
                hold.release(p.pid)
                self.assertEqual(p.wait(), 255)
                self.assertTrue(ends_with_saving_line(p.out), p.out[-200:])
                self.assertEqual(p.mode(), p.initial_mode)
                after = VORLA_CONTEXT[bits].decode(read(os.path.join(d, CONTEXT)))
                # the resumed run made one pass before it saved again
                self.assertEqual((after["phase"], after["term"]), (1, before["term"] + 1))
                self.assertEqual((after["lead"], after["e_term"], after["e_sum"]), m.series_at(after["term"]))
                self.assertEqual(sorted(names(d)), [CONTEXT])

    def wait_pending(self, pid, sig):
        deadline = time.monotonic() + GUARD
        while not hold.pending(pid, sig):
            self.assertLess(time.monotonic(), deadline, "the signal never reached the held run")
            time.sleep(0.005)

    def test_live_escape(self):
        # ESC typed while the run is held at the text that begins a phase, in
        # key mode without echo: the run takes it at the first pass there.
        # -c leaves the writer without lines of its own, yet ESC stops it.
        cases = [("vorla", 1, HEADING_1, []), ("vorla16", 2, b"decimals to file E.1...", []),
                 ("vorla", 3, b"Starting 2nd methode", []), ("vorla16", 4, b"decimals to file E.2...", []),
                 ("vorla", 4, b"decimals to file E.2...", ["-c"])]
        for prog, phase, text, extra in cases:
            with self.subTest(prog=prog, phase=phase, extra=extra):
                m = model(100, PROGRAMS[prog][1])
                args = ["-n:100", "-t:-1"] + extra
                d = self.subdir(f"{prog}-{phase}-{len(extra)}")
                p = self.pty(prog, args, cwd=d, preexec=hold.at(prog, text))
                hold.stopped(p.pid, pump=p.pump)
                lflag = p.mode()[3]
                self.assertEqual(lflag & (termios.ICANON | termios.ECHO), 0, "keys are read without echo")
                p.queue(ESC)
                hold.release(p.pid, to_keys=True)
                self.assertEqual(p.wait(), 255)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertTrue(ends_with_saving_line(p.out), p.out[-200:])
                self.check_saved(d, m, phase, 1)
                self.check_resumed(prog, d, m, phase, 1, args, fresh_files(prog, ["-n:100", "-t:-1"]),
                                   "-c" in extra)


# -- the context file ---------------------------------------------------------------------------

class ContextTest(Case):
    def saved(self, prog, phase, step, args=("-n:100", "-t:-1"), cwd=None):
        """A context file saved by ESC at a pass of a phase; its bytes."""
        bits = PROGRAMS[prog][1]
        cwd = cwd or self.subdir(f"save-{prog}-{phase}-{step}")
        count = int(args[0][3:])
        self.escape_run(prog, list(args), keys_for(model(count, bits), phase, step), cwd=cwd)
        return read(os.path.join(cwd, CONTEXT))

    def test_i_starts_afresh(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                self.saved(prog, 3, 5, cwd=d)
                r = run(prog, ["-i", "-n:100", "-t:-1"], d)
                self.assertEqual(r.returncode, 0)
                self.assertNotIn(b"Reading previous context", r.stdout)
                self.assertIn(HEADING_1, r.stdout)
                self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
                self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))),
                                 fresh_files(prog, ["-n:100", "-t:-1"]))

    def test_i_without_context_changes_nothing(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                plain = run(prog, ["-n:100", "-t:-1"], self.subdir(prog))
                d = self.subdir(prog + "-i")
                with_i = run(prog, ["-i", "-n:100", "-t:-1"], d)
                self.assertEqual(with_i.returncode, 0)
                # under -t:-1 every rate comes from a measured interval
                times = rb"/sec:\d+|Time:\d+(\.\d\d)?s"
                self.assertEqual(re.sub(times, b"", with_i.stdout), re.sub(times, b"", plain.stdout))
                self.assertEqual(sorted(names(d)), ["E.1", "E.2"])

    def test_run_without_context_deletes_nothing_at_its_end(self):
        # A vorla.$$$ that appears while a fresh run (or one started with -i)
        # computes is not that run's context and must still be there after it.
        # The run is held at its ESC line while the file is put there.
        for prog in PROGRAMS:
            for with_i in (False, True):
                with self.subTest(prog=prog, with_i=with_i):
                    d = self.subdir(f"{prog}-{with_i}")
                    if with_i:
                        self.saved(prog, 1, 5, cwd=d)
                    p = self.pty(prog, ["-n:100", "-t:-1"] + (["-i"] if with_i else []), cwd=d,
                                 preexec=hold.at(prog, PRESS_ESC))
                    hold.stopped(p.pid, pump=p.pump)
                    self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
                    write(os.path.join(d, CONTEXT), b"not this run's")
                    hold.release(p.pid)
                    self.assertEqual(p.wait(), 0)
                    self.assertNotIn(b"Reading previous context", p.out)
                    self.assertIn(b"decimals to file E.2...", p.out)
                    self.assertEqual(read(os.path.join(d, CONTEXT)), b"not this run's")

    def test_context_overrides_command_line(self):
        for prog, (_, bits) in PROGRAMS.items():
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                self.saved(prog, 1, 10, cwd=d)
                r = run(prog, ["-n:500", "-t:7"], d)
                self.assertEqual(r.returncode, 0)
                self.assertIn(READING + b"\nDecimals count=100\n\r", r.stdout)
                # The stored refresh time of -1 s makes every pass show its line.
                m = model(100, bits)
                self.assertEqual(len(re.findall(rb"\r *\d+\.\d\d%  Decimal/sec:", r.stdout)), 2 * (m.D + 1) + 2)
                self.assertNotIn(b"Decimal number ? ", r.stdout)
                self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
                self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))),
                                 fresh_files(prog, ["-n:100", "-t:-1"]))

    def test_time_goes_on_from_the_saved_time(self):
        # Two hours already spent on the interrupted method; the next one starts from 0.
        earlier = 7200 * 1000
        for prog, (_, bits) in PROGRAMS.items():
            for phase in (1, 3):
                with self.subTest(prog=prog, phase=phase):
                    d = self.subdir(f"{prog}-{phase}")
                    data = VORLA_CONTEXT[bits].with_fields(self.saved(prog, phase, 10, cwd=d), elapsed=earlier)
                    write(os.path.join(d, CONTEXT), data)
                    r = run(prog, [], d)
                    self.assertEqual(r.returncode, 0)
                    out = r.stdout
                    nested = out[out.index(HEADING_2):]
                    series = out[:out.index(HEADING_2)]
                    resumed_part, later_part = (series, nested) if phase == 1 else (nested, b"")
                    times = [float(t) for t in re.findall(rb"  Time:(\d+(?:\.\d\d)?)s", resumed_part)]
                    self.assertGreater(len(times), 1)
                    self.assertTrue(all(t >= 7200 for t in times), times)
                    final = re.findall(METHOD_FINAL, resumed_part)[-1]
                    self.assertTrue(final_line_consistent(int(final[0]), int(final[1]), final[2].decode()), final)
                    if later_part:
                        times = [float(t) for t in re.findall(rb"  Time:(\d+(?:\.\d\d)?)s", later_part)]
                        self.assertTrue(times and all(t < 7200 for t in times), times)

    def test_zero_decimals_context_resumes_without_prompts(self):
        for prog, (_, bits) in PROGRAMS.items():
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, [], cwd=d)
                p.read_until(b"Decimal number ? ")
                p.send(b"0\n")
                p.read_until(b"Refresh time ? ")
                p.send(b"-1\n" + ESC)  # ESC waits behind the answer for the first refresh point
                self.assertEqual(p.wait(), 255)
                data = read(os.path.join(d, CONTEXT))
                self.assertEqual(len(data), HEADER_SIZE[bits] + 4 * bits // 8)
                h = header(data, bits)
                self.assertEqual((h["count"], h["phase"], h["term"]), (0, 1, 3))

                q = self.pty(prog, [], cwd=d)
                self.assertEqual(q.wait(), 0, q.out[-300:])
                self.assertNotIn(b"Decimal number ? ", q.out)
                self.assertNotIn(b"Syntax:", q.out)
                self.assertIn(READING + b"\nDecimals count=0\n\r", q.text())
                self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
                e1, e2 = read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))
                self.assertEqual((e1, e2), (layout(model(0, bits).e1), layout(model(0, bits).e2)))
                u = self.subdir(prog + "-uninterrupted")
                r = run(prog, [], u, stdin=b"0\n-1\n")
                self.assertEqual(r.returncode, 0)
                self.assertEqual((read(os.path.join(u, "E.1")), read(os.path.join(u, "E.2"))), (e1, e2))

    def test_damaged_context_refused_and_kept(self):
        base = {prog: self.saved(prog, 3, 5) for prog in PROGRAMS}
        for prog, (_, bits) in PROGRAMS.items():
            good = base[prog]
            N = model(100, bits).N

            def with_field(name, value, data=good):
                return VORLA_CONTEXT[bits].with_fields(data, **{name: value})

            term = header(good, bits)["term"]
            cases = [
                ("empty", b""),
                ("shorter than its header", good[:10]),
                ("header alone", good[:HEADER_SIZE[bits]]),
                ("one byte short", good[:-1]),
                ("one byte over", good + b"\0"),
                ("count of another size", with_field("count", 1000)),
                ("phase 0", with_field("phase", 0)),
                ("phase 5", with_field("phase", 5)),
                ("lead 0", with_field("lead", 0)),
                ("lead past limb_count + 1", with_field("lead", N + 2)),
                ("term_number 0", with_field("term", 0)),
                ("term_number 1", with_field("term", 1)),
                ("term_number 0 in phase 1", with_field("term", 0, with_field("phase", 1))),
                ("term_number far past the series", with_field("term", 60000)),
                ("nested_divisor above term_number", with_field("nested", term + 1)),
                ("nested_divisor 1", with_field("nested", 1)),
                # known by its size, and named
                ("file of the other configuration", base["vorla16" if prog == "vorla" else "vorla"]),
            ]
            for name, data in cases:
                with self.subTest(prog=prog, case=name):
                    d = self.subdir(f"{prog}-{name}")
                    write(os.path.join(d, CONTEXT), data)
                    r = run(prog, ["-n:100"], d)
                    self.assertEqual(r.returncode, 255, r.stdout[-300:])
                    refusal = texts.FOREIGN[prog] if name == "file of the other configuration" else DAMAGED
                    self.assertIn(b"\n" + refusal + b"\n", r.stdout)
                    self.assertEqual(read(os.path.join(d, CONTEXT)), data)
                    self.assertEqual(sorted(names(d)), [CONTEXT])

    def test_the_undamaged_base_resumes(self):
        # The files the damaged cases start from are good ones.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                self.saved(prog, 3, 5, cwd=d)
                r = run(prog, ["-n:100"], d)
                self.assertEqual(r.returncode, 0)
                self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))),
                                 fresh_files(prog, ["-n:100", "-t:-1"]))


# -- failures ------------------------------------------------------------------------------------

class WriteFailureTest(Case):
    # The file that fails, how, the count, and whether the writer's context
    # fits under the limit (860 and 876 bytes at 1000 decimals; E.1 is 1397 and 1403).
    # A directory at a name is refused before the run computes anything, so
    # it is made while the run is held at the heading of the method whose
    # file it blocks.
    CASES = [(b"E.1", "directory", 100, None), (b"E.2", "directory", 100, None),
             (b"E.1", "size limit", 1000, 1000), (b"E.1", "size limit", 1000, 600)]
    HELD_AT = {"E.1": HEADING_1, "E.2": b"Starting 2nd methode"}

    def test_decimals_file_cannot_be_written(self):
        # The failure is reported, and the writer's context saved, with the
        # number to be written whole; the next run writes the files whole.
        for prog in ("vorla16", "vorla"):
            for name, how, count, limit in self.CASES:
                for with_context in (False, True):
                    with self.subTest(prog=prog, file=name, how=how, limit=limit, context=with_context):
                        self.check_case(prog, name.decode(), count, limit, with_context)

    def check_case(self, prog, name, count, limit, with_context):
        bits = PROGRAMS[prog][1]
        m = model(count, bits)
        d = self.subdir(f"{prog}-{name}-{count}-{limit}-{with_context}")
        earlier = None
        if with_context:
            self.escape_run(prog, [f"-n:{count}", "-t:-1"], b"xxxx" + ESC, cwd=d)
            earlier = read(os.path.join(d, CONTEXT))
        if limit is None:
            self.check_refused_up_front(prog, d, name, count, earlier)
            status, out = self.run_held(prog, [f"-n:{count}"], d, self.HELD_AT[name],
                                        lambda: os.mkdir(os.path.join(d, name)))
            reason = b"Is a directory"
        else:
            r = run(prog, [f"-n:{count}"], d, preexec=fsize_limit(limit))
            status, out = r.returncode, r.stdout
            reason = b"File too large"
        self.assertEqual(status, 255, out[-300:])
        fits = limit is None or limit > VORLA_CONTEXT[bits].size(count)
        # After the method's final line perhaps the entry message and the
        # writer's progress lines, never its final line; then the report and
        # its reason, and the save, in a pipe ended by a line feed.
        after = out[out.rindex(b"\r100.00%  Terms:"):]
        self.assertNotRegex(after, WRITER_FINAL)
        end = (texts.decimals_error(name) + b"%s: %s.\n" % (name.encode(), reason) + SAVING
               + (b"\n" if fits else texts.SAVE_ERROR + b"\n" + CONTEXT.encode() + b": File too large.\n"))
        self.assertTrue(out.endswith(end), out[-300:])
        self.assertEqual(temp_files(d, name), set())
        self.assertEqual(temp_files(d, CONTEXT), set())
        if fits:
            h = VORLA_CONTEXT[bits].decode(read(os.path.join(d, CONTEXT)))
            phase = 2 if name == "E.1" else 4
            finished = m.S if phase == 2 else m.X
            refresh = MINUS_ONE_SECOND[bits] if with_context else 2000
            self.assertEqual((h["count"], h["refresh"], h["phase"], h["lead"], h["term"], h["elapsed"]),
                             (count, refresh, phase, m.N, m.term, 0))
            self.assertEqual((h["e_term"], h["e_sum"]), (finished, finished))
            if phase == 4:
                self.assertEqual(h["nested"], 2)  # where the nested division ended
        elif with_context:
            self.assertEqual(read(os.path.join(d, CONTEXT)), earlier)
        else:
            self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
        if name == "E.2":
            self.assertEqual(read(os.path.join(d, "E.1")), layout(expected_digits(count, bits, 1)))
        else:
            self.assertEqual(sorted(names(d)), [name] * (limit is None) + [CONTEXT] * (fits or with_context))

        if limit is None:
            os.rmdir(os.path.join(d, name))
        resumed = run(prog, [f"-n:{count}"], d)
        self.assertEqual(resumed.returncode, 0, resumed.stdout[-300:])
        self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
        self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))),
                         fresh_files(prog, [f"-n:{count}"]))
        if fits:
            # It went on in the writer's phase: nothing before it ran again.
            self.assertIn(READING, resumed.stdout)
            self.assertNotIn(HEADING_1, resumed.stdout)
            self.assertEqual(b"decimals to file E.1..." in resumed.stdout, name == "E.1")
            self.assertEqual(HEADING_2 in resumed.stdout, name == "E.1")

    def run_held(self, prog, args, d, text, act):
        """A run held right after it writes text while act() changes its
        directory; its exit status and console texts."""
        held = hold.HeldRun(prog, args, d, preexec=hold.at(prog, text))
        self.addCleanup(held.close)
        hold.stopped(held.pid, pump=held.pump)
        act()
        hold.release(held.pid)
        return held.finish()

    def check_refused_up_front(self, prog, d, name, count, earlier):
        """A directory at the name before the run: refused once the names are
        known, before the count line, with nothing changed."""
        os.mkdir(os.path.join(d, name))
        r = run(prog, [f"-n:{count}"], d)
        self.assertEqual(r.returncode, 255, r.stdout[-300:])
        self.assertTrue(r.stdout.endswith(b"\n%s is a directory; the decimals cannot be written there.\n"
                                          % name.encode()), r.stdout[-300:])
        self.assertNotIn(b"Decimals count=", r.stdout)
        self.assertEqual(names(d), sorted([name] + [CONTEXT] * (earlier is not None)))
        if earlier is not None:
            self.assertIn(READING, r.stdout)
            self.assertEqual(read(os.path.join(d, CONTEXT)), earlier)
        os.rmdir(os.path.join(d, name))


class SaveFailureTest(Case):
    def test_failed_save_keeps_the_earlier_context(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                self.escape_run(prog, ["-n:1000", "-t:-1"], b"x" * 9 + ESC, cwd=d)
                before = read(os.path.join(d, CONTEXT))
                self.assertGreater(len(before), 500)
                p = self.escape_run(prog, ["-n:1000"], b"xxxx" + ESC, cwd=d, preexec=fsize_limit(500))
                self.assertTrue(p.out.endswith(SAVING + b"Error writing context...\r\nvorla.$$$: File too large.\r\n"),
                                p.out[-200:])
                self.assertEqual(read(os.path.join(d, CONTEXT)), before)
                self.assertEqual(names(d), [CONTEXT])  # no half-written file left behind

    def test_failed_save_without_earlier_context(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.escape_run(prog, ["-n:1000", "-t:-1"], b"xxxx" + ESC, cwd=d, preexec=fsize_limit(500))
                self.assertTrue(p.out.endswith(SAVING + b"Error writing context...\r\nvorla.$$$: File too large.\r\n"),
                                p.out[-200:])
                self.assertEqual(names(d), [])


class MemoryTest(Case):
    def test_refused_counts(self):
        for count in (157815, 315641, 4000000000):
            with self.subTest(count=count):
                d = self.subdir(str(count))
                r = run("vorla16", [f"-n:{count}"], d)
                self.assertEqual(r.returncode, 255)
                # past what 16-bit numbers can size: the other build is named
                self.assertTrue(r.stdout.endswith(b"\nDecimals count=%d\n\rInsufficient memory.\n"
                                                  b"vorla16 computes at most 157814 decimals; vorla computes more.\n"
                                                  % count), r.stdout[-200:])
                self.assertEqual(names(d), [])

    def test_refused_allocation_32bit(self):
        # 4000000000 decimals need two numbers of 1.6 GB; with the address
        # space held to 256 MB the allocation fails.
        exe = self.exe("vorla")
        with open(exe, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("an address-sanitizer build cannot run with a small address space")

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        r = run("vorla", ["-n:4000000000"], self.dir, preexec=limit)
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.endswith(b"\nDecimals count=4000000000\n\rInsufficient memory.\n"), r.stdout[-200:])
        self.assertEqual(names(self.dir), [])

    def test_largest_counts_allocate(self):
        # Interrupted at their first pass: the numbers exist and are saved whole.
        for prog, count, limbs in (("vorla16", 157814, 32767), ("vorla", 315641, 32769)):
            with self.subTest(prog=prog, count=count):
                bits = PROGRAMS[prog][1]
                d = self.subdir(prog)
                p = self.escape_run(prog, [f"-n:{count}", "-t:-1"], ESC, cwd=d)
                self.assertIn(PRESS_ESC, p.out)
                data = read(os.path.join(d, CONTEXT))
                self.assertEqual(len(data), HEADER_SIZE[bits] + 2 * limbs * bits // 8)
                self.assertEqual(header(data, bits)["phase"], 1)


if __name__ == "__main__":
    require(*PROGRAMS)
    unittest.main()

#!/usr/bin/env python3
"""End-to-end tests of vorla (32-bit limbs) and vorla16 (16-bit limbs).

Digits are checked against tests/ref/e.txt. The few digits that each file
holds beyond the requested count are not decimals of e (the methods truncate),
so they come from a big-integer model of the truncating arithmetic below; the
model is itself held to the reference wherever e's decimals are known.

Keys go through a real pseudo-terminal (harness.PtyRun). With -t:-1 every pass
of a loop is a refresh point that takes one key, so typing n other keys ahead
of ESC makes the ESC land at pass n + 1, counted over the phases.
"""
import functools
import math
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import PtyRun  # noqa: E402

with open(os.path.join(HERE, "ref", "e.txt")) as f:
    REF = f.read().strip()

PROGRAMS = {"vorla": (os.environ.get("VORLA", ""), 32), "vorla16": (os.environ.get("VORLA16", ""), 16)}
CONTEXT = "vorla.$$$"
ESC = b"\x1b"
SAVING = b"\rSaving context..." + b" " * 45
DAMAGED = b"Context file vorla.$$$ is damaged; run with -i to start afresh."
HEADING_1 = b"Starting computing of e=1+1/1!+1/2!+1/3!+..."
HEADING_2 = b"\n\nStarting 2nd methode e=(...(1/n+1)+1)/(n-1)...+1)/5+1)/4+1)/3+1)/2+1)/1+1"
READING = b"\nReading previous context from file VORLA.$$$...\n(Erase this file first to restart from beginning)\n"
HEADER_SIZE = {16: 20, 32: 28}
HEADER_FORMAT = {16: "<IiHHHHi", 32: "<IIIIIII"}
FIELDS = ("count", "refresh", "phase", "lead", "term", "nested", "elapsed")
# refresh_time of -t:-1 as stored: -1000 ticks, signed or wrapped unsigned.
MINUS_ONE_SECOND = {16: -1000, 32: 2**32 - 1000}


# -- the arithmetic, modelled with Python integers -------------------------------

class EModel:
    """vorla's two methods and its writer on integers: a number of N limbs is
    the integer of its limbs, limb 0 most significant."""

    def __init__(self, count, bits):
        self.bits = bits
        self.K = math.log10(2.0) * bits
        self.N = math.floor(count / self.K + 2.5)
        self.D = math.floor((self.N - 1) * self.K)
        self.k = math.ceil(self.K)
        self.one = 1 << (bits * (self.N - 1))
        for self.term, _, _, self.S in self.series():
            pass
        for _, self.X in self.nested():
            pass
        self.e1 = self.write(self.S)
        self.e2 = self.write(self.X)

    def series(self):
        """(term_number, lead, e_term, e_sum) after each pass of method 1."""
        N, bits, mask = self.N, self.bits, (1 << self.bits) - 1
        t, s, term, lead = self.one, 0, 2, 1
        while lead <= N:
            d, term = term, term + 1
            t //= d
            if (t >> (bits * (N - lead))) & mask == 0:
                lead += 1
            if lead <= N:
                s += t
            yield term, lead, t, s

    def nested(self):
        """(nested_divisor, e_sum) after each pass of method 2."""
        x, d = 0, self.term
        while d > 2:
            d -= 1
            x = (x + self.one) // d
            yield d, x

    def write(self, value):
        """The D + 1 digits the writer draws, dropping a limb every k digits."""
        v, n, left, out = value & (self.one - 1), self.N, self.D + 1, []
        while left > 0:
            m = min(self.k, left)
            shift = self.bits * (n - 1)
            v *= 10**m
            out.append(str(v >> shift).zfill(m))
            v &= (1 << shift) - 1
            left -= m
            n -= 1
            v >>= self.bits
        return "".join(out)

    def passes(self, phase):
        return self.term - 2 if phase in (1, 3) else self.D + 1

    def limbs(self, value):
        size = self.bits // 8
        mask = (1 << self.bits) - 1
        return b"".join(((value >> (self.bits * (self.N - 1 - i))) & mask).to_bytes(size, "little")
                        for i in range(self.N))


@functools.lru_cache(maxsize=None)
def model(count, bits):
    return EModel(count, bits)


def expected_digits(count, bits, which):
    """e's first `count` decimals, then the model's digits past them."""
    m = model(count, bits)
    drawn = m.e1 if which == 1 else m.e2
    return REF[:count] + drawn[count:]


def layout(digits, raw=False):
    """A decimals file: numbered lines of ten groups of five, or raw lines of 50."""
    out = [] if raw else ["     1: "]
    for at in range(0, len(digits), 5):
        group = digits[at:at + 5]
        out.append(group if raw else " " + group)
        if (at + len(group)) % 50 == 0:
            out.append("\n" if raw else "\n%6d: " % (at + len(group) + 1))
    return "".join(out).encode()


def keys_for(m, phase, step):
    """Keys to type ahead so that ESC is read at pass `step` of `phase`."""
    before = sum(m.passes(p) for p in range(1, phase))
    return b"x" * (before + step - 1) + ESC


# -- running the programs ----------------------------------------------------------

def run(prog, args, cwd, stdin_text=None, preexec=None):
    exe = PROGRAMS[prog][0]
    return subprocess.run([exe] + list(args), cwd=cwd, input=stdin_text,
                          stdin=None if stdin_text is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          preexec_fn=preexec, restore_signals=False, timeout=180)


def fsize_limit(size):
    """For the child: files may not grow past `size` bytes, and a write that
    would make them fails instead of killing the process."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def header(data, bits):
    return dict(zip(FIELDS, struct.unpack_from(HEADER_FORMAT[bits], data)))


_fresh_cache = {}


def fresh_files(prog, args):
    """E.1 and E.2 of an uninterrupted run without a terminal."""
    key = (prog, tuple(args))
    if key not in _fresh_cache:
        with tempfile.TemporaryDirectory() as d:
            r = run(prog, args, d)
            assert r.returncode == 0, r.stdout[-500:]
            _fresh_cache[key] = (read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2")))
    return _fresh_cache[key]


def ends_with_saving_line(out):
    # At a terminal a line feed may follow when the program ends.
    return out.endswith(SAVING) or out.endswith(SAVING + b"\r\n")


def final_line_consistent(count, rate, time_text):
    """Whether some whole number E >= 1 of milliseconds shows as time_text
    ("%.2f" seconds) and gives rate = floor(count * 1000 / E)."""
    around = round(float(time_text) * 1000)
    return any("%.2f" % (e / 1000.0) == time_text and count * 1000 // e == rate
               for e in range(max(1, around - 6), around + 7))


class Case(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def exe(self, prog):
        return PROGRAMS[prog][0]

    def subdir(self, name):
        d = self.path(name)
        os.mkdir(d)
        return d

    def pty(self, prog, args, cwd=None, typed=b"", preexec=None):
        p = PtyRun([self.exe(prog)] + list(args), cwd or self.dir, typed=typed, preexec=preexec)
        self.addCleanup(p.close)
        return p

    def escape_run(self, prog, args, typed, cwd=None, preexec=None):
        """Runs to the ESC and checks what every interruption shows."""
        p = self.pty(prog, args, cwd, typed, preexec)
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
                    r = run(prog, [f"-n:{count}", "-r"], d)
                    self.assertEqual(r.returncode, 0, r.stdout[-300:])
                    m = model(count, bits)
                    for which in (1, 2):
                        drawn = read(os.path.join(d, f"E.{which}")).decode().replace("\n", "")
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
        e1 = read(self.path("E.1")).decode().replace("\n", "")
        e2 = read(self.path("E.2")).decode().replace("\n", "")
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
        e1 = read(self.path("E.1")).decode().replace("\n", "")
        e2 = read(self.path("E.2")).decode().replace("\n", "")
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
                    self.assertEqual(os.listdir(d), [])
                    m = model(100, bits)
                    entry1 = b"\n\rWriting %d decimals to file E.1...\n\r" % m.D
                    entry2 = b"\n\rWriting %d decimals to file E.2...\n\r" % m.D
                    out = r.stdout
                    first = out[out.index(entry1) + len(entry1):out.index(HEADING_2)]
                    self.assertEqual(first, layout(expected_digits(100, bits, 1), raw) + b"\n")
                    second = out[out.index(entry2) + len(entry2):]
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
                self.assertEqual(out[out.index(entry2) + len(entry2):],
                                 layout(expected_digits(100, bits, 2)) + b"\n")


# -- console texts -------------------------------------------------------------------------

def rate_at_minus_one_second(count, bits):
    """A rate figure under -t:-1: count * 1000 over the stored refresh time,
    in 32-bit integers; -count where that is signed, shown as unsigned."""
    if bits == 16:
        return (-count) % 2**32
    return count * 1000 // MINUS_ONE_SECOND[32]


def method_line(pct, terms, rate):
    return re.escape(b"\r%5.2f%%  Terms:%d  Term/sec:%d  Time:" % (pct, terms, rate)) + rb"\d+s"


def writer_line(pct, rate):
    return re.escape(b"\r%5.2f%%  Decimal/sec:%d Time:" % (pct, rate)) + rb"\d+s"


METHOD_FINAL = rb"\r100\.00%  Terms:(\d+)  Term/sec:(\d+)  Time:(\d+\.\d\d)s"
WRITER_FINAL = rb"\r100\.00%  Decimal/sec:(\d+) Time:(\d+\.\d\d)s"
BANNER = (rb"Computing decimals of E using two different methods\n-{51}\n[^\n]+\n[^\n]+\n")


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
        any_method_line = rb"(?:\r *\d+\.\d\d%  Terms:\d+  Term/sec:\d+  Time:\d+s)*"
        any_writer_line = rb"(?:\r *\d+\.\d\d%  Decimal/sec:\d+ Time:\d+s)*"
        for prog, (_, bits) in PROGRAMS.items():
            with self.subTest(prog=prog):
                m = model(100, bits)
                r = run(prog, ["-n:100"], self.subdir(prog))
                self.assertEqual(r.returncode, 0)
                pattern = (b"^" + BANNER + re.escape(b"\nDecimals count=100\n\r(Press ESC to save context and exit...)\n")
                           + re.escape(HEADING_1 + b"\n") + any_method_line + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.1...\n\r" % m.D) + any_writer_line
                           + WRITER_FINAL + re.escape(HEADING_2 + b"\n") + any_method_line + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.2...\n\r" % m.D) + any_writer_line
                           + WRITER_FINAL + b"$")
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
                series = b"".join(method_line(lead / 0.01 / m.N, term, rate_at_minus_one_second(3 if term == 3 else 1, bits))
                                  for term, lead, _, _ in m.series())
                nested = b"".join(method_line((m.term - d) / 0.01 / m.term, m.term - d + 1,
                                              rate_at_minus_one_second(1, bits)) for d, _ in m.nested())
                writer = b"".join(writer_line((j - 1) / 0.01 / m.D, rate_at_minus_one_second(1 if j > 1 else 0, bits))
                                  for j in range(1, m.D + 2))
                pattern = (b"^" + BANNER + re.escape(b"\nDecimals count=100\n\r(Press ESC to save context and exit...)\n")
                           + re.escape(HEADING_1 + b"\n") + series + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.1...\n\r" % m.D) + writer + WRITER_FINAL
                           + re.escape(HEADING_2 + b"\n") + nested + METHOD_FINAL
                           + re.escape(b"\n\rWriting %d decimals to file E.2...\n\r" % m.D) + writer + WRITER_FINAL
                           + b"$")
                match = re.match(pattern, r.stdout)
                self.assertIsNotNone(match, r.stdout[:3000])
                self.check_finals(match, m)

    def test_bad_argument_ends_before_the_banner(self):
        for prog in PROGRAMS:
            for args in (["100"], ["-h", "-n:100"], ["-n:100", "-x"]):
                with self.subTest(prog=prog, args=args):
                    d = self.subdir(f"{prog}-{len(args)}-{args[-1]}")
                    r = run(prog, args, d, stdin_text=b"100\n1\n")
                    self.assertEqual(r.returncode, 255)
                    self.assertTrue(r.stdout.startswith(b"Syntax: " + self.exe(prog).encode() + b" [parameters]"))
                    self.assertIn(b"Decimal number ? Refresh time ? ", r.stdout)
                    self.assertNotIn(b"Computing decimals of E", r.stdout)
                    self.assertEqual(os.listdir(d), [])

    def test_decimals_count_line_from_the_prompts(self):
        # No -n: the usage text and the two prompts, then the count typed in.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = run(prog, [], self.subdir(prog), stdin_text=b"7\n0\n")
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
        bits = m.bits
        d = self.subdir(f"{prog}-{phase}-{step}-{console}")
        p = self.escape_run(prog, args, keys_for(m, phase, step), cwd=d)
        self.assertTrue(ends_with_saving_line(p.out), p.out[-200:])
        data = read(os.path.join(d, CONTEXT))
        self.assertEqual(len(data), {16: 112, 32: 124}[bits])
        h = header(data, bits)
        self.assertEqual((h["count"], h["refresh"], h["phase"]), (100, MINUS_ONE_SECOND[bits], phase))
        half = (len(data) - HEADER_SIZE[bits]) // 2
        e_term = data[HEADER_SIZE[bits]:HEADER_SIZE[bits] + half]
        e_sum = data[HEADER_SIZE[bits] + half:]
        if phase == 1:
            term, lead, t, s = list(m.series())[step - 1]
            self.assertEqual((h["term"], h["lead"]), (term, lead))
            self.assertEqual((e_term, e_sum), (m.limbs(t), m.limbs(s)))
        else:
            self.assertEqual(h["term"], m.term)
        if phase == 3:
            divisor, x = list(m.nested())[step - 1]
            self.assertEqual(h["nested"], divisor)
            self.assertEqual((e_term, e_sum), (m.limbs(m.S), m.limbs(x)))
        if phase in (2, 4):
            self.assertEqual(h["elapsed"], 0)
            self.assertEqual(h["lead"], m.N - (step - 1) // m.k)  # the writer's limb count
            self.assertEqual(e_term, m.limbs(m.S if phase == 2 else m.X))
            # The file holds the groups written before the ESC.
            name = f"E.{phase // 2}"
            if console:
                self.assertFalse(os.path.exists(os.path.join(d, name)))
            else:
                shown = step if step == m.D + 1 else step - step % 5
                self.assertEqual(read(os.path.join(d, name)),
                                 layout(expected_digits(100, bits, phase // 2)[:shown]))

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
                self.assertEqual(int(rates[0]), rate_at_minus_one_second(1, bits))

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
                h = header(data, bits)
                divisor, x = list(m.nested())[4]
                self.assertEqual((h["phase"], h["term"], h["nested"]), (3, m.term, divisor))
                self.assertEqual(data[HEADER_SIZE[bits] + m.N * bits // 8:], m.limbs(x))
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

    def test_ctrl_c_saves_nothing(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                m = model(5000, PROGRAMS[prog][1])
                self.escape_run(prog, ["-n:5000", "-t:-1"], keys_for(m, 1, 3), cwd=d)
                before = read(os.path.join(d, CONTEXT))
                p = self.pty(prog, [], cwd=d)
                p.read_until(HEADING_1)
                p.send(b"\x03")
                self.assertEqual(p.wait(), -signal.SIGINT)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(read(os.path.join(d, CONTEXT)), before)
                self.assertEqual(sorted(os.listdir(d)), [CONTEXT])

    def test_live_escape(self):
        # ESC pressed while the program is running, once its text has shown.
        # Output not read stays in the terminal's buffer and stops the program
        # once that is full, so the loop cannot run far past the text seen.
        cases = [("vorla", 1, HEADING_1), ("vorla16", 4, b"decimals to file E.2...")]
        for prog, phase, text in cases:
            with self.subTest(prog=prog, phase=phase):
                bits = PROGRAMS[prog][1]
                m = model(20000, bits)
                args = ["-n:20000", "-t:-1"]
                d = self.subdir(prog)
                p = self.pty(prog, args, cwd=d)
                p.read_until(text)
                lflag = p.mode()[3]
                self.assertEqual(lflag & (termios.ICANON | termios.ECHO), 0, "keys are read without echo")
                p.send(ESC)
                self.assertEqual(p.wait(), 255)
                self.assertEqual(p.mode(), p.initial_mode)
                data = read(os.path.join(d, CONTEXT))
                self.assertEqual(len(data), HEADER_SIZE[bits] + 2 * m.N * bits // 8)
                h = header(data, bits)
                self.assertEqual(h["phase"], phase)
                if phase == 4:
                    self.assertEqual(h["elapsed"], 0)
                r = run(prog, args, d)
                self.assertEqual(r.returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
                self.assertEqual((read(os.path.join(d, "E.1")), read(os.path.join(d, "E.2"))),
                                 fresh_files(prog, args))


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
                times = rb"Time:\d+(\.\d\d)?s|Decimal/sec:\d+ Time:\d+\.\d\ds|Term/sec:\d+  Time:\d+\.\d\ds"
                self.assertEqual(re.sub(times, b"", with_i.stdout), re.sub(times, b"", plain.stdout))
                self.assertEqual(sorted(os.listdir(d)), ["E.1", "E.2"])

    def test_run_without_context_deletes_nothing_at_its_end(self):
        # A vorla.$$$ that appears while a fresh run (or one started with -i)
        # computes is not that run's context and must still be there after it.
        for prog in PROGRAMS:
            for with_i in (False, True):
                with self.subTest(prog=prog, with_i=with_i):
                    d = self.subdir(f"{prog}-{with_i}")
                    if with_i:
                        self.saved(prog, 1, 5, cwd=d)
                    p = self.pty(prog, ["-n:5000", "-t:-1"] + (["-i"] if with_i else []), cwd=d)
                    p.read_until(b"(Press ESC to save context and exit...)")
                    write(os.path.join(d, CONTEXT), b"not this run's")
                    self.assertEqual(p.wait(), 0)
                    self.assertNotIn(b"Reading previous context", p.out)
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
                    data = bytearray(self.saved(prog, phase, 10, cwd=d))
                    fields = list(struct.unpack_from(HEADER_FORMAT[bits], data))
                    fields[FIELDS.index("elapsed")] = earlier
                    struct.pack_into(HEADER_FORMAT[bits], data, 0, *fields)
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
                r = run(prog, [], u, stdin_text=b"0\n-1\n")
                self.assertEqual(r.returncode, 0)
                self.assertEqual((read(os.path.join(u, "E.1")), read(os.path.join(u, "E.2"))), (e1, e2))

    def test_damaged_context_refused_and_kept(self):
        base = {prog: self.saved(prog, 3, 5) for prog in PROGRAMS}
        for prog, (_, bits) in PROGRAMS.items():
            good = base[prog]
            fmt = HEADER_FORMAT[bits]
            N = model(100, bits).N

            def with_field(name, value, data=good):
                fields = list(struct.unpack_from(fmt, data))
                fields[FIELDS.index(name)] = value
                return struct.pack(fmt, *fields) + data[HEADER_SIZE[bits]:]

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
                ("file of the other configuration", base["vorla16" if prog == "vorla" else "vorla"]),
            ]
            for name, data in cases:
                with self.subTest(prog=prog, case=name):
                    d = self.subdir(f"{prog}-{name}")
                    write(os.path.join(d, CONTEXT), data)
                    r = run(prog, ["-n:100"], d)
                    self.assertEqual(r.returncode, 255, r.stdout[-300:])
                    self.assertIn(b"\n" + DAMAGED + b"\n", r.stdout)
                    self.assertEqual(read(os.path.join(d, CONTEXT)), data)
                    self.assertEqual(sorted(os.listdir(d)), [CONTEXT])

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
    def check_failed(self, out, status, name):
        self.assertEqual(status, 255)
        # What follows the final line of the method before the file: perhaps
        # the entry message and progress lines, never the writer's final line,
        # and at the end one message line naming the file.
        after = out[out.rindex(b"\r100.00%  Terms:"):]
        self.assertNotRegex(after, WRITER_FINAL)
        self.assertRegex(after, rb"\n[^\n]*" + re.escape(name) + rb"[^\n]*\n$")

    def test_decimals_file_cannot_be_written(self):
        # name of the file that fails, how, count
        cases = [(b"E.1", "directory", 100), (b"E.2", "directory", 100), (b"E.1", "size limit", 1000)]
        for prog in ("vorla16", "vorla"):
            for name, how, count in cases:
                for with_context in (False, True):
                    with self.subTest(prog=prog, file=name, how=how, context=with_context):
                        d = self.subdir(f"{prog}-{name.decode()}-{how}-{with_context}")
                        if with_context:
                            self.escape_run(prog, [f"-n:{count}", "-t:-1"], b"xxxx" + ESC, cwd=d)
                            context = read(os.path.join(d, CONTEXT))
                        preexec = None
                        if how == "directory":
                            os.mkdir(os.path.join(d, name.decode()))
                        else:
                            preexec = fsize_limit(1000)  # E.1 of 1000 decimals is bigger
                        r = run(prog, [f"-n:{count}"], d, preexec=preexec)
                        self.check_failed(r.stdout, r.returncode, name)
                        if with_context:
                            self.assertEqual(read(os.path.join(d, CONTEXT)), context)
                        else:
                            self.assertFalse(os.path.exists(os.path.join(d, CONTEXT)))
                        if name == b"E.2":
                            self.assertEqual(read(os.path.join(d, "E.1")),
                                             layout(expected_digits(count, PROGRAMS[prog][1], 1)))


class SaveFailureTest(Case):
    def test_failed_save_keeps_the_earlier_context(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                self.escape_run(prog, ["-n:1000", "-t:-1"], b"x" * 9 + ESC, cwd=d)
                before = read(os.path.join(d, CONTEXT))
                self.assertGreater(len(before), 500)
                p = self.escape_run(prog, ["-n:1000"], b"xxxx" + ESC, cwd=d, preexec=fsize_limit(500))
                self.assertTrue(p.out.endswith(SAVING + b"Error writing context...\r\n"), p.out[-200:])
                self.assertEqual(read(os.path.join(d, CONTEXT)), before)
                self.assertEqual(os.listdir(d), [CONTEXT])  # no half-written file left behind

    def test_failed_save_without_earlier_context(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.escape_run(prog, ["-n:1000", "-t:-1"], b"xxxx" + ESC, cwd=d, preexec=fsize_limit(500))
                self.assertTrue(p.out.endswith(SAVING + b"Error writing context...\r\n"), p.out[-200:])
                self.assertEqual(os.listdir(d), [])


class MemoryTest(Case):
    def test_refused_counts(self):
        for count in (157815, 315641, 4000000000):
            with self.subTest(count=count):
                d = self.subdir(str(count))
                r = run("vorla16", [f"-n:{count}"], d)
                self.assertEqual(r.returncode, 255)
                self.assertTrue(r.stdout.endswith(b"\nDecimals count=%d\n\rInsufficient memory.\n" % count),
                                r.stdout[-200:])
                self.assertEqual(os.listdir(d), [])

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
        self.assertEqual(os.listdir(self.dir), [])

    def test_largest_counts_allocate(self):
        # Interrupted at their first pass: the numbers exist and are saved whole.
        for prog, count, limbs in (("vorla16", 157814, 32767), ("vorla", 315641, 32769)):
            with self.subTest(prog=prog, count=count):
                bits = PROGRAMS[prog][1]
                d = self.subdir(prog)
                p = self.escape_run(prog, [f"-n:{count}", "-t:-1"], ESC, cwd=d)
                self.assertIn(b"(Press ESC to save context and exit...)", p.out)
                data = read(os.path.join(d, CONTEXT))
                self.assertEqual(len(data), HEADER_SIZE[bits] + 2 * limbs * bits // 8)
                self.assertEqual(header(data, bits)["phase"], 1)


if __name__ == "__main__":
    missing = [name for name, (exe, _) in PROGRAMS.items() if not os.access(exe, os.X_OK)]
    if missing:
        sys.exit(f"set VORLA and VORLA16 to the programs; missing: {missing}")
    unittest.main()

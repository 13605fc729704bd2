#!/usr/bin/env python3
"""What a new user meets: typing mistakes in values, directories that cannot
take the decimals, the context files by their names, the 16-bit limit.

Every case runs the four programs. A refused run is held to its exact text
and status, and to the files it found: byte for byte, nothing added. Prompt
answers go through a real pseudo-terminal, each line typed once the run
has shown what comes before it; the transcript is compared as it comes, so
that a run that departs from it fails at once instead of waiting for keys.
"""
import errno
import functools
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import hold, texts  # noqa: E402
from testlib.case import Case  # noqa: E402
from testlib.files import LOCKS, decimals_of, files_of, names, read, temp_name, write  # noqa: E402
from testlib.models import announced  # noqa: E402
from testlib.programs import (BITS, EXE, FAULT_INJECT, GUARD, OTHER_UID, REF, address_space,  # noqa: E402
                              can_switch_user, run, sanitized, uninterrupted, whole_files)
from testlib.terminal import PtyRun  # noqa: E402
from testlib.texts import CONTEXT, ESC, INSUFFICIENT, PRESS_ESC, PROMPTS, READING, count_line, usage  # noqa: E402

PROGRAMS = ("vorla", "vorla16", "pi", "pi32")
PI_PROGRAMS = ("pi", "pi32")
QUESTIONS = (b"Decimal number ? ", b"Refresh time ? ", b"Formula (1,2,3) ? ")
# The 16-bit builds and what they say past their limit.
LIMITED = {"vorla16": b"vorla16 computes at most 157814 decimals; vorla computes more.\n",
           "pi": b"pi computes at most 157814 decimals; pi32 computes more.\n"}
# The other build of each, which has no such limit.
WIDER = {"vorla16": "vorla", "pi": "pi32"}


def is_pi(prog):
    return prog in PI_PROGRAMS


def decimals_names(prog):
    return ("PI.1", "PI.2", "PI.3") if is_pi(prog) else ("E.1", "E.2")


def formula(prog, f=1):
    return ["-f:%d" % f] if is_pi(prog) else []


def banner(prog):
    """The lines every run shows once it has its directory."""
    if is_pi(prog):
        return (b"\nComputing decimals of PI using different formulas\n" + b"-" * 49 + b"\n" +
                texts.CONFIGURATION[prog] + b"\nThe decimals go to PI.1, PI.2 or PI.3.\n")
    return (b"Computing decimals of E using two different methods\n" + b"-" * 51 +
            b"\nFixed-point arithmetic on %d-bit limbs.\nThe decimals go to E.1 and E.2.\n" % BITS[prog])


def questions(prog):
    return QUESTIONS[:3 if is_pi(prog) else 2]


def value_refused(what, shown):
    return b'%s "%s" is not a number.\n' % (what, shown)


def answer_refused(shown):
    return b'The answer "%s" is not a number.\n' % shown


def directory_refused(name):
    return b"%s is a directory; the decimals cannot be written there.\n" % name.encode()


def cannot_write(reason):
    return b"Cannot write the decimals files in this directory: %s.\n" % reason.encode()


def heading(prog, f=1):
    """The heading written before the first pass of a fresh run."""
    if is_pi(prog):
        return {1: b"\nComputing atn(1/5)", 2: b"\nComputing atn(1/18)", 3: b"\nComputing atn(1/57)..."}[f]
    return texts.E_HEADING_1


@functools.lru_cache(maxsize=None)
def saved(prog, args, at=None, passes=3):
    """The files a run with args leaves when ESC stops it at pass `passes`
    after the text `at` (the first heading by default): its context file,
    and E.1 when it was stopped in vorla's second method."""
    f = next((int(a[3:]) for a in args if a.startswith("-f:")), 1)
    with tempfile.TemporaryDirectory() as d:
        p = PtyRun([EXE[prog]] + list(args), d, preexec=hold.at(prog, at or heading(prog, f)))
        try:
            hold.stopped(p.pid, pump=p.pump)
            p.queue(b"x" * (passes - 1) + ESC)
            hold.release(p.pid)
            status = p.wait()
            assert status == 255, (prog, args, status, bytes(p.out[-300:]))
        finally:
            p.close()
        files = files_of(d)
    assert CONTEXT[prog] in files, (prog, args, sorted(files))
    return files


def context_of(prog, count=1000, f=1):
    """A context file of earlier work: a run of `count` stopped in its first
    method or series."""
    return saved(prog, ("-n:%d" % count, "-t:-1") + tuple(formula(prog, f)))[CONTEXT[prog]]


@functools.lru_cache(maxsize=None)
def earlier_decimals(prog):
    """Decimals files of an earlier, complete run: each name of the program."""
    if not is_pi(prog):
        return dict(whole_files(prog, ["-n:50"]))
    return {"PI.%d" % f: whole_files(prog, ["-n:50", "-f:%d" % f])["PI.%d" % f] for f in (1, 2, 3)}


def injected(prog, **variables):
    """A preexec: the fault-injection library preloaded (after a sanitizer
    runtime) with these of its variables."""
    if not os.path.exists(FAULT_INJECT):
        raise AssertionError("no fault-injection library: set FAULT_INJECT")

    def apply():
        os.environ["LD_PRELOAD"] = hold.preload(prog, FAULT_INJECT)
        os.environ.update(variables)
    return apply


def console_out(prog, args):
    """What -c writes to standard output: the files of the same run, each
    with a line feed after it."""
    files = whole_files(prog, args)
    wanted = [n for n in decimals_names(prog) if n in files]
    return b"".join(files[n] + b"\n" for n in wanted)


class NewUserCase(Case):
    def plant(self, name, files):
        d = self.subdir(name)
        for n, data in files.items():
            write(os.path.join(d, n), data)
        return d

    def assertFiles(self, d, files, more=()):
        """d holds exactly these files, byte for byte, and the names `more`."""
        self.assertEqual(sorted(os.listdir(d)), sorted(list(files) + list(more)))
        for n, data in files.items():
            self.assertEqual(read(os.path.join(d, n)), data, n)

    def expect(self, p, start, want):
        """Reads the terminal until its text (line ends as a pipe has them)
        from `start` on is `want`, failing as soon as it departs from it;
        returns the offset just past it."""
        deadline = time.monotonic() + GUARD
        while True:
            got = p.text()[start:]
            # a CR LF, or an erase sequence, may have come in part
            seen = got if p.exited() else re.sub(rb"(\r|\x1b\[?)\Z", b"", got)
            if not want.startswith(seen[:len(want)]):
                self.fail("the run departed from %r\n at %r" % (want, seen[:len(want) + 80]))
            if len(seen) >= len(want):
                return start + len(want)
            if p.exited():
                while p.pump(0):
                    pass
                if len(p.text()) - start > len(got):
                    continue
                self.fail("the run ended (%s) before %r; it showed %r" % (p.status, want, got))
            self.assertLess(time.monotonic(), deadline, "no %r in time; shown %r" % (want, got))
            p.pump(0.05)


# -- option values and prompt answers -------------------------------------------------------------

# Values that are not numbers, each as the message shows it: (arguments, what, shown).
NOT_NUMBERS = [
    (["-n:1e6"], b"Decimals count", b"1e6"),
    (["-n:1,000,000"], b"Decimals count", b"1,000,000"),
    (["-n:1000 "], b"Decimals count", b"1000 "),
    (["-n:  7 "], b"Decimals count", b"  7 "),
    (["-n:1.5"], b"Decimals count", b"1.5"),
    (["-n:12abc"], b"Decimals count", b"12abc"),
    (["-n:abc"], b"Decimals count", b"abc"),
    (["-n:-"], b"Decimals count", b"-"),
    (["-n:+"], b"Decimals count", b"+"),
    (["-n:--5"], b"Decimals count", b"--5"),
    (["-n:7\t"], b"Decimals count", b"7?"),
    ([b"-n:caf\xc3\xa9"], b"Decimals count", b"caf??"),
    (["-n:" + "9" * 45 + "x"], b"Decimals count", b"9" * 40),
    (["/N=1e6"], b"Decimals count", b"1e6"),
    (["-nx12y"], b"Decimals count", b"12y"),
    (["-n:100", "-t:2s"], b"Refresh time", b"2s"),
    (["-n:100", "-t:1.5"], b"Refresh time", b"1.5"),
    (["-n:100", "-t:-"], b"Refresh time", b"-"),
    (["-n:100", "-t:2 "], b"Refresh time", b"2 "),
    (["-n:100", "-s:x"], b"Save interval", b"x"),
    (["-n:100", "-s:60s"], b"Save interval", b"60s"),
    (["-n:100", "-s:1e3"], b"Save interval", b"1e3"),
    # Right to left, the first refusal met ends the scan.
    (["-n:1e6", "-t:2s"], b"Refresh time", b"2s"),
    (["-t:2s", "-n:1e6"], b"Decimals count", b"1e6"),
    (["-n:5", "-n:abc"], b"Decimals count", b"abc"),
    (["-n:abc", "-n:5"], b"Decimals count", b"abc"),
    (["-j:0", "-n:1e6"], b"Decimals count", b"1e6"),
    (["-n:-5", "-t:x"], b"Refresh time", b"x"),
    # Neither -i nor -c goes ahead of it.
    (["-i", "-n:1e6"], b"Decimals count", b"1e6"),
    (["-n:1e6", "-i"], b"Decimals count", b"1e6"),
    (["-n:1e6", "-c"], b"Decimals count", b"1e6"),
]
PI_NOT_NUMBERS = [
    (["-n:100", "-f:2x"], b"Formula", b"2x"),
    (["-n:100", "-f:2.0"], b"Formula", b"2.0"),
    (["-n:100", "-f:1,2"], b"Formula", b"1,2"),
    (["-n:100", "-f:+"], b"Formula", b"+"),
    (["-n:100", "-f: 3 "], b"Formula", b" 3 "),
    (["-f:x", "-n:1e6"], b"Decimals count", b"1e6"),
    (["-n:1e6", "-f:x"], b"Formula", b"x"),
]
# Refusals of their own met first, right to left: (arguments, message).
OTHER_REFUSALS = [
    (["-n:1e6", "-j:0"], texts.threads_refused(b"0")),
    (["-t:x", "-n:-5"], b"Decimals count -5 is out of range (0 to 4294967295).\n"),
]

# Lines of answers, each marked a line of numbers (True) or not: the run
# then asks the same question again at a terminal, and a pipe ends there.
# The arguments of a run that computes what the good answers ask for.
E_ANSWERS = [
    ([("1e6", False), ("1,000,000", False), ("12abc 7", False), ("+", False), ("1000 2", True)], ["-n:1000"]),
    ([("   ", True), ("100 ", True), ("2s", False), (" 1.5", False), ("-", False), ("   ", True), ("-1", True)],
     ["-n:100", "-t:-1"]),
    ([("1000 2x", False), (" 100 -1 ", True)], ["-n:100", "-t:-1"]),
    ([("1000 2", True)], ["-n:1000"]),
]
PI_ANSWERS = [
    ([("1e6", False), ("1000 2", True), ("3x", False), ("3", True)], ["-n:1000", "-f:3"]),
    ([("12abc 7", False), ("100 -1 2,", False), ("   ", True), ("100", True), ("-1 2", True)],
     ["-n:100", "-t:-1", "-f:2"]),
    ([("1000 0", True), ("2.0", False), ("+2", True)], ["-n:1000", "-f:2"]),
    ([("1000 2 1", True)], ["-n:1000", "-f:1"]),
]


def progress_lines(out):
    """The progress lines of the compute loops, the final ones among them."""
    return len(re.findall(rb"\r *\d+\.\d\d%  Terms:", out))


def answers(prog):
    return PI_ANSWERS if is_pi(prog) else E_ANSWERS


def answered(prog, lines):
    """For each line typed, what the run shows after its echo: the question
    asked again after a line that is not all numbers; after one of k
    numbers, the questions they answer past the first, and the next one."""
    qs = questions(prog)
    at, shown = 0, []
    for line, numbers in lines:
        if not numbers:
            shown.append(qs[at])
            continue
        k = len(line.split())
        shown.append(b"".join(qs[at + 1:at + k + 1]))
        at += k
    assert at == len(qs), (prog, lines)
    return shown


class ValuesTest(NewUserCase):
    def earlier_work(self, prog):
        """Decimals files of a complete run and the context of a stopped one."""
        return dict(earlier_decimals(prog), **{CONTEXT[prog]: context_of(prog)})

    def test_values_that_are_not_numbers_are_refused_before_any_file(self):
        for prog in PROGRAMS:
            cases = [(args, value_refused(what, shown)) for args, what, shown in NOT_NUMBERS]
            if is_pi(prog):
                cases += [(args, value_refused(what, shown)) for args, what, shown in PI_NOT_NUMBERS]
            for args, message in cases + OTHER_REFUSALS:
                with self.subTest(prog=prog, args=args):
                    before = self.earlier_work(prog)
                    d = self.plant("%s-%s" % (prog, args), before)
                    r = run(prog, args, d, stderr=subprocess.PIPE)
                    self.assertEqual((r.returncode, r.stderr), (255, message))
                    self.assertEqual(r.stdout, b"")
                    # nor the lock file
                    self.assertFiles(d, before)

    def test_blanks_before_a_sign_and_digits_are_a_number(self):
        # The run computes what the plain value asks for.
        cases = [(["-n:  7"], ["-n:7"]), (["-n:+5"], ["-n:5"]), (["-n:007"], ["-n:7"]),
                 (["-n:100", "-t: -1"], ["-n:100", "-t:-1"]), (["-n:100", "-s:+60"], ["-n:100"]),
                 (["-n:100", "-t: 3"], ["-n:100"])]
        for prog in PROGRAMS:
            rows = [(a + formula(prog), b + formula(prog)) for a, b in cases]
            if is_pi(prog):
                rows += [(["-n:100", "-f:+2"], ["-n:100", "-f:2"]), (["-n:100", "-f:  3"], ["-n:100", "-f:3"])]
            for args, same in rows:
                with self.subTest(prog=prog, args=args):
                    d = self.subdir("%s-%s" % (prog, args))
                    r = run(prog, args, d, stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    count = int(same[0][3:])
                    self.assertTrue(r.stderr.startswith(banner(prog) + count_line(count) + PRESS_ESC[prog]),
                                    r.stderr[:400])
                    self.assertEqual(files_of(d), whole_files(prog, same))
                    if "-t:-1" in same:
                        self.assertGreater(progress_lines(r.stderr), 10)
                        self.assertEqual(progress_lines(r.stderr), progress_lines(uninterrupted(prog, same).stdout))

    def test_an_empty_value_leads_to_the_prompts(self):
        # -n and -n: are no count, -f: no formula; an empty -t or -s is no question.
        for prog in PROGRAMS:
            rows = [(["-n"], b"100 0\n", ["-n:100"]), (["-n:"], b"100 0\n", ["-n:100"]),
                    (["-n:", "-t:", "-s:"], b"100 -1\n", ["-n:100"])]
            if is_pi(prog):
                rows = [(args + ["-f:1"], stdin.replace(b"\n", b" 1\n"), same + ["-f:1"]) for args, stdin, same in rows]
                rows += [(["-n:100", "-f:"], b"100 0 2\n", ["-n:100", "-f:2"]),
                         (["-n:100", "-f"], b"100 0 3\n", ["-n:100", "-f:3"])]
            rows += [(["-n:100", "-t:", "-s:"] + formula(prog), b"", ["-n:100"] + formula(prog))]
            for args, stdin, same in rows:
                with self.subTest(prog=prog, args=args):
                    d = self.subdir("%s-%s" % (prog, args))
                    r = run(prog, args, d, stdin=stdin, stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    asked = usage(prog, EXE[prog]) + PROMPTS[prog] if stdin else b""
                    self.assertTrue(r.stderr.startswith(banner(prog) + asked + count_line(100) + PRESS_ESC[prog]),
                                    r.stderr[:2000])
                    self.assertEqual(files_of(d), whole_files(prog, same))

    def test_lines_of_answers_at_a_terminal(self):
        # Each line is typed once the question it answers is shown.
        for prog in PROGRAMS:
            for row, (lines, same) in enumerate(answers(prog)):
                with self.subTest(prog=prog, lines=[line for line, _ in lines]):
                    d = self.subdir("%s-%d" % (prog, row))
                    p = self.pty(prog, [], d)
                    at = self.expect(p, 0, banner(prog) + usage(prog, EXE[prog]) + QUESTIONS[0])
                    for (line, _), shown in zip(lines, answered(prog, lines)):
                        p.send(line.encode() + b"\n")
                        at = self.expect(p, at, line.encode() + b"\n" + shown)
                    count = int(same[0][3:])
                    self.expect(p, at, count_line(count) + PRESS_ESC[prog])
                    self.assertEqual(p.wait(), 0, p.out[-300:])
                    self.assertEqual(files_of(d), whole_files(prog, same))
                    if "-t:-1" in same:
                        # refreshed at every pass, as -1 asks
                        self.assertGreater(progress_lines(p.text()), 10)
                        self.assertEqual(progress_lines(p.text()), progress_lines(uninterrupted(prog, same).stdout))

    def test_lines_of_answers_from_a_pipe(self):
        # The first line that is not all numbers ends the run, right after
        # the question it was read for; -i has removed nothing by then.
        for prog in PROGRAMS:
            for row, (lines, _) in enumerate(answers(prog)):
                bad = next((i for i, (_, numbers) in enumerate(lines) if not numbers), None)
                if bad is None:
                    continue
                shown = answered(prog, lines)
                with self.subTest(prog=prog, lines=[line for line, _ in lines]):
                    before = self.earlier_work(prog)
                    d = self.plant("%s-%d" % (prog, row), before)
                    stdin = b"".join(line.encode() + b"\n" for line, _ in lines)
                    r = run(prog, ["-i"], d, stdin=stdin, stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    want = (banner(prog) + usage(prog, EXE[prog]) + QUESTIONS[0] + b"".join(shown[:bad]) +
                            answer_refused(lines[bad][0].encode()))
                    self.assertEqual(r.stderr, want)
                    self.assertEqual(r.stdout, b"")
                    self.assertFiles(d, before, [LOCKS[prog]])


# -- directories that cannot take the decimals -----------------------------------------------------

class DirectoryTest(NewUserCase):
    reachable = True

    def unwritable(self, d):
        """d made a directory the run cannot write; the user to run as. Root
        writes whatever the mode, so as root the run is another user's in
        root's directory (mode 755); otherwise d is made mode 555."""
        if can_switch_user():
            return OTHER_UID
        os.chmod(d, 0o555)
        self.addCleanup(os.chmod, d, 0o755)
        return None

    def test_a_directory_the_user_cannot_write(self):
        for prog in PROGRAMS:
            args = ["-n:100"] + formula(prog)
            with self.subTest(prog=prog):
                before = dict(earlier_decimals(prog), **{CONTEXT[prog]: context_of(prog)})
                d = self.plant(prog, before)
                r = run(prog, args, d, stderr=subprocess.PIPE, user=self.unwritable(d))
                self.assertEqual((r.returncode, r.stderr), (255, cannot_write("Permission denied")))
                self.assertEqual(r.stdout, b"")
                self.assertFiles(d, before)
            with self.subTest(prog=prog, console=True):
                before = earlier_decimals(prog)
                d = self.plant(prog + "-c", before)
                r = run(prog, args + ["-c"], d, stderr=subprocess.PIPE, user=self.unwritable(d))
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertTrue(r.stderr.startswith(banner(prog) + count_line(100)), r.stderr[:400])
                self.assertEqual(r.stdout, console_out(prog, args))
                self.assertFiles(d, before)

    def test_a_file_that_cannot_be_made_where_the_lock_can(self):
        # The probe's temporary file is the first a decimals file would need:
        # .E.1.tmp-XXXXXX, or .PI.1.tmp-XXXXXX whatever the formula.
        for prog in PROGRAMS:
            for code, reason in ((errno.ENOSPC, "No space left on device"), (errno.EDQUOT, "Disk quota exceeded")):
                with self.subTest(prog=prog, reason=reason):
                    before = dict(earlier_decimals(prog), **{CONTEXT[prog]: context_of(prog)})
                    d = self.plant("%s-%d" % (prog, code), before)
                    probe = "PI.1" if is_pi(prog) else "E.1"
                    r = run(prog, ["-n:100"] + formula(prog, 3), d, stderr=subprocess.PIPE,
                            preexec=injected(prog, FAULT_CREATE="%s:%d" % (probe, code)))
                    self.assertEqual((r.returncode, r.stderr), (255, cannot_write(reason)))
                    self.assertFiles(d, before, [LOCKS[prog]])

    def test_the_probe_comes_right_after_the_lock(self):
        # Stopped as each temporary file is made: the first is the probe's,
        # before any text, beside the lock; it is gone when the writer makes
        # its own. Under -c no temporary file is made at all.
        for prog in PROGRAMS:
            for console in (False, True):
                with self.subTest(prog=prog, console=console):
                    d = self.subdir("%s-%s" % (prog, console))
                    args = ["-n:100"] + formula(prog, 3) + (["-c"] if console else [])
                    err_path = os.path.join(self.dir, "err-%s-%s" % (prog, console))
                    stop_at_temporaries = injected(prog, FAULT_SIGNAL_ON_TEMP=str(int(signal.SIGSTOP)))
                    with open(err_path, "wb") as err:
                        proc = subprocess.Popen([EXE[prog]] + args, cwd=d, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.PIPE if console else subprocess.DEVNULL,
                                                stderr=err, preexec_fn=stop_at_temporaries)
                    self.addCleanup(proc.wait)
                    self.addCleanup(proc.kill)
                    if console:
                        self.addCleanup(proc.stdout.close)
                    stops = []
                    while True:
                        state = self.stop_or_end(proc.pid)
                        if state is None:
                            break
                        stops.append((sorted(os.listdir(d)), read(err_path)))
                        hold.release(proc.pid)
                    self.assertEqual(proc.wait(timeout=GUARD), 0, read(err_path)[-300:])
                    if console:
                        self.assertEqual(stops, [])
                        self.assertEqual(proc.stdout.read(), console_out(prog, args[:-1]))
                        continue
                    target = "PI.3" if is_pi(prog) else "E.1"
                    self.assertEqual(len(stops), 2 if is_pi(prog) else 3, stops)
                    listing, err_then = stops[0]
                    self.assertEqual(err_then, b"")
                    self.assertEqual(self.beside_the_lock(prog, listing), temp_name("PI.1" if is_pi(prog) else "E.1"))
                    # the writer's, the probe's gone
                    listing, err_then = stops[1]
                    self.assertEqual(self.beside_the_lock(prog, listing), temp_name(target))
                    self.assertTrue(err_then.startswith(banner(prog) + count_line(100)), err_then[:300])
                    # made as the last method or series has ended, before the writer says so
                    self.assertRegex(err_then, texts.METHOD_FINAL + rb"\Z")
                    self.assertAbsent(b"Writing", err_then)
                    self.assertEqual(files_of(d), whole_files(prog, args))

    def beside_the_lock(self, prog, listing):
        """The pattern of the one temporary file in listing, which must hold
        the lock file and that file alone."""
        self.assertIn(LOCKS[prog], listing)
        others = [n for n in listing if n != LOCKS[prog]]
        self.assertEqual(len(others), 1, listing)
        for target in ("E.1", "E.2", "PI.1", "PI.2", "PI.3"):
            if temp_name(target).match(others[0]):
                return temp_name(target)
        self.fail("not a temporary file of a decimals file: %r" % others[0])

    def stop_or_end(self, pid):
        """True when pid stops, None when it has ended."""
        deadline = time.monotonic() + GUARD
        while True:
            s = hold.state(pid)
            if s == "T":
                return True
            if s in (None, "Z", "X"):
                return None
            self.assertLess(time.monotonic(), deadline, "neither stopped nor ended")
            time.sleep(0.002)

    def test_a_directory_at_a_decimals_name(self):
        # The first name in the way, found before -i removes anything and
        # before the count is shown; whether the count came from the
        # arguments, a context file or the prompts.
        cases = []
        for prog in PROGRAMS:
            if is_pi(prog):
                for f in (1, 2, 3):
                    cases += [(prog, ("PI.%d" % f,), f)]
            else:
                cases += [(prog, ("E.1",), 1), (prog, ("E.2",), 1), (prog, ("E.1", "E.2"), 1)]
        for prog, dirs, f in cases:
            context = context_of(prog, 1000, f)
            others = {n: data for n, data in earlier_decimals(prog).items() if n not in dirs}
            rows = [("arguments", ["-n:100"] + formula(prog, f), None, {}, b""),
                    ("resumed", [], None, {CONTEXT[prog]: context}, READING[prog]),
                    ("-i", ["-i", "-n:100"] + formula(prog, f), None, {CONTEXT[prog]: context}, b"")]
            if is_pi(prog):
                rows += [("resumed, another formula given", ["-f:%d" % (f % 3 + 1)], None,
                          {CONTEXT[prog]: context}, READING[prog]),
                         ("prompts", [], b"100 0 %d\n" % f, {}, usage(prog, EXE[prog]) + PROMPTS[prog])]
            else:
                rows += [("prompts", [], b"100 0\n", {}, usage(prog, EXE[prog]) + PROMPTS[prog])]
            for how, args, stdin, files, between in rows:
                with self.subTest(prog=prog, dirs=dirs, how=how):
                    before = dict(others, **files)
                    d = self.plant("%s-%s-%s" % (prog, "-".join(dirs), how), before)
                    for n in dirs:
                        os.mkdir(os.path.join(d, n))
                        write(os.path.join(d, n, "inside"), b"kept")
                    r = run(prog, args, d, stdin=stdin, stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertEqual(r.stderr, banner(prog) + between + directory_refused(dirs[0]))
                    self.assertFiles(d, before, list(dirs) + [LOCKS[prog]])
                    for n in dirs:
                        self.assertEqual(os.listdir(os.path.join(d, n)), ["inside"])

    def test_a_directory_at_a_name_the_run_does_not_write(self):
        # vorla resumed in its second method writes E.2 alone; pi writes
        # the file of its formula, which a context file holds.
        rows = []
        for prog in PROGRAMS:
            if is_pi(prog):
                rows += [(prog, ["-n:100", "-f:1"], ("PI.2", "PI.3"), {}, ["-n:100", "-f:1"])]
                context = context_of(prog, 1000, 2)
                rows += [(prog, ["-f:1"], ("PI.1", "PI.3"), {CONTEXT[prog]: context}, ["-n:1000", "-t:-1", "-f:2"])]
            else:
                args = ["-n:1000", "-t:-1"]
                second = saved(prog, tuple(args), texts.E_HEADING_2)
                self.assertEqual(sorted(second), ["E.1", CONTEXT[prog]])
                rows += [(prog, [], ("E.1",), {CONTEXT[prog]: second[CONTEXT[prog]]}, args)]
        for prog, args, dirs, files, same in rows:
            with self.subTest(prog=prog, args=args, dirs=dirs):
                d = self.plant("%s-%s" % (prog, "-".join(dirs)), files)
                for n in dirs:
                    os.mkdir(os.path.join(d, n))
                r = run(prog, args, d, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                if files:
                    self.assertIn(READING[prog], r.stderr)
                want = {n: data for n, data in whole_files(prog, same).items() if n not in dirs}
                self.assertEqual(sorted(names(d)), sorted(list(want) + list(dirs)))
                for n, data in want.items():
                    self.assertEqual(read(os.path.join(d, n)), data, n)
                for n in dirs:
                    self.assertEqual(os.listdir(os.path.join(d, n)), [])

    def test_the_second_method_resumed_needs_e2_free(self):
        for prog in ("vorla", "vorla16"):
            with self.subTest(prog=prog):
                second = saved(prog, ("-n:1000", "-t:-1"), texts.E_HEADING_2)
                before = dict(second)
                d = self.plant(prog, before)
                os.mkdir(os.path.join(d, "E.2"))
                r = run(prog, [], d, stderr=subprocess.PIPE)
                self.assertEqual((r.returncode, r.stderr),
                                 (255, banner(prog) + READING[prog] + directory_refused("E.2")))
                self.assertFiles(d, before, ["E.2", LOCKS[prog]])

    def test_console_output_goes_on_past_directories(self):
        for prog in PROGRAMS:
            args = ["-n:100"] + formula(prog, 2)
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                for n in decimals_names(prog):
                    os.mkdir(os.path.join(d, n))
                r = run(prog, args + ["-c"], d, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertTrue(r.stderr.startswith(banner(prog) + count_line(100) + PRESS_ESC[prog]),
                                r.stderr[:400])
                self.assertEqual(r.stdout, console_out(prog, args))
                self.assertEqual(sorted(os.listdir(d)), sorted(decimals_names(prog) + (LOCKS[prog],)))


# -- the context files by their names ----------------------------------------------------------------

class NamesTest(NewUserCase):
    def test_reading_lines_name_the_context_files(self):
        for prog in PROGRAMS:
            args = ["-n:1000", "-t:-1"] + formula(prog, 2)
            for where in ("pipe", "terminal"):
                with self.subTest(prog=prog, where=where):
                    d = self.plant("%s-%s" % (prog, where), {CONTEXT[prog]: context_of(prog, 1000, 2)})
                    want = banner(prog) + READING[prog] + count_line(1000) + PRESS_ESC[prog]
                    if where == "pipe":
                        r = run(prog, [], d, stderr=subprocess.PIPE)
                        self.assertEqual(r.returncode, 0, r.stderr[-300:])
                        err = r.stderr
                    else:
                        p = self.pty(prog, [], d)
                        self.assertEqual(p.wait(), 0, p.out[-300:])
                        err = p.text()
                        self.assertIn(b"\r\n" + texts.READING_LINE[prog] + b"\r\n" + texts.ERASE_LINE + b"\r\n",
                                      bytes(p.out))
                    self.assertTrue(err.startswith(want), err[:500])
                    self.assertEqual(err.count(b".$$$"), 1)
                    self.assertEqual(files_of(d), whole_files(prog, args))

    def test_the_probe_and_i_take_the_lowercase_name_alone(self):
        # Beside the context file, one named in capitals (a save of another
        # count) stays: it is neither read nor removed.
        for prog in PROGRAMS:
            lower, upper = CONTEXT[prog], CONTEXT[prog].upper()
            own, other = context_of(prog, 1000), context_of(prog, 2000)
            rows = [
                # files, arguments, the count computed, whether the context is read
                ({lower: own, upper: other}, [], ["-n:1000", "-t:-1"], True),
                ({lower: own, upper: other}, ["-i", "-n:100"], ["-n:100"], False),
                ({upper: other}, ["-n:100"], ["-n:100"], False),
                ({upper: other}, ["-i", "-n:100"], ["-n:100"], False),
            ]
            for files, args, same, reads in rows:
                with self.subTest(prog=prog, files=sorted(files), args=args):
                    d = self.plant("%s-%s-%s" % (prog, len(files), args), files)
                    r = run(prog, args + formula(prog), d, stderr=subprocess.PIPE)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    count = int(same[0][3:])
                    self.assertTrue(r.stderr.startswith(banner(prog) + (READING[prog] if reads else b"") +
                                                        count_line(count)), r.stderr[:500])
                    self.assertEqual(files_of(d), dict(whole_files(prog, same + formula(prog)), **{upper: other}))


# -- the 16-bit limit --------------------------------------------------------------------------------

def digits_of_console(out):
    """The digits of each decimals file that -c wrote, in turn."""
    starts = [m.start() for m in re.finditer(rb"(?m)^     1: ", out)]
    parts = [out[a:b] for a, b in zip(starts, starts[1:] + [len(out)])]
    assert all(p.endswith(b"\n") for p in parts), [p[-20:] for p in parts]
    return [decimals_of(p[:-1]) for p in parts]


class LimitTest(NewUserCase):
    def check_computed(self, prog, count, r):
        """A whole -c run of `count`: the digits it proves are the true ones."""
        self.assertEqual(r.returncode, 0, r.stderr[-300:])
        self.assertTrue(r.stderr.startswith(banner(prog) + count_line(count) + PRESS_ESC[prog]), r.stderr[:400])
        self.assertAbsent(INSUFFICIENT, r.stderr)
        self.assertAbsent(b"computes at most", r.stderr)
        proven = [int(p) for p in re.findall(rb"\nProven decimals: (\d+)", r.stderr)]
        digits = digits_of_console(r.stdout)
        self.assertEqual(len(digits), len(proven))
        self.assertEqual(len(digits), 1 if is_pi(prog) else 2)
        ref = REF["pi" if is_pi(prog) else "e"]
        for drawn, p in zip(digits, proven):
            self.assertEqual(len(drawn), announced(count, BITS[prog]) + 1)
            self.assertGreater(p, count - 50)
            self.assertEqual(drawn[:p], ref[:p])

    def test_the_16_bit_programs_name_their_limit(self):
        for prog in LIMITED:
            rows = [(["-n:157815"], None, 157815), (["-n:10000000"], None, 10000000),
                    (["-n:4294967295"], None, 4294967295),
                    ([], b"157815 0\n" if not is_pi(prog) else b"157815 0 2\n", 157815)]
            for args, stdin, count in rows:
                args = args + (formula(prog, 3) if args else [])
                with self.subTest(prog=prog, args=args, stdin=stdin):
                    d = self.subdir("%s-%s-%s" % (prog, args, stdin))
                    r = run(prog, args, d, stdin=stdin, stderr=subprocess.PIPE)
                    asked = usage(prog, EXE[prog]) + PROMPTS[prog] if stdin else b""
                    self.assertEqual((r.returncode, r.stderr),
                                     (255, banner(prog) + asked + count_line(count) + INSUFFICIENT + LIMITED[prog]))
                    self.assertEqual(os.listdir(d), [LOCKS[prog]])

    def test_the_16_bit_programs_at_their_limit(self):
        for prog in LIMITED:
            with self.subTest(prog=prog):
                r = run(prog, ["-n:157814", "-c"] + formula(prog), self.subdir(prog), stderr=subprocess.PIPE)
                self.check_computed(prog, 157814, r)

    def test_the_32_bit_programs_pass_it(self):
        for prog in WIDER.values():
            with self.subTest(prog=prog):
                r = run(prog, ["-n:157815", "-c"] + formula(prog), self.subdir(prog), stderr=subprocess.PIPE)
                self.check_computed(prog, 157815, r)

    def test_memory_that_cannot_be_had_is_said_alone(self):
        # The 32-bit builds under a small address space, and the 16-bit ones
        # within their limit, their allocations failing from the count on.
        rows = [(prog, 1000000000, address_space(256 << 20)) for prog in WIDER.values()]
        rows += [(prog, 157814, injected(prog, FAULT_MALLOC_AFTER="Decimals count=")) for prog in LIMITED]
        for prog, count, preexec in rows:
            with self.subTest(prog=prog, count=count):
                if sanitized(prog):
                    self.skipTest("a sanitizer build has its own allocator and needs a large address space")
                d = self.subdir("%s-%d" % (prog, count))
                r = run(prog, ["-n:%d" % count] + formula(prog), d, stderr=subprocess.PIPE, preexec=preexec)
                self.assertEqual((r.returncode, r.stderr), (255, banner(prog) + count_line(count) + INSUFFICIENT))
                self.assertEqual(os.listdir(d), [LOCKS[prog]])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""How runs end when a decimals file cannot be written, and the last byte of
what every run writes to standard error.

A decimals file that cannot be created, written, synced, closed or renamed
(a file-size limit at its start, middle or end; faults injected at each of
those steps; a real full file system) is reported, and the context of its
writer is saved as the writer stood before its first digit: the writer's
phase, lead at limb_count, the number whole, the other fields as the run
had them. The files written before it stay, and the next run in the
directory resumes there and leaves the files of an uninterrupted run. Where
the context cannot be saved either, both messages are written and the
directory is as it was.

Wherever standard error goes, its last byte is a line feed, however the
run ends.
"""
import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import hold, texts  # noqa: E402
from testlib.case import Case  # noqa: E402
from testlib.files import (MINUS_ONE_SECOND, PI_CONTEXTS, VORLA_CONTEXT, files_of, names, read,  # noqa: E402
                           read_or_none, write)
from testlib.models import PI_WEIGHTS, arctangent, e_model, limbs_for, pi_sum, scaled_arctangent  # noqa: E402
from testlib.programs import BITS, EXE, FAULT_INJECT, faults, fsize_limit, run, sanitized, uninterrupted  # noqa: E402
from testlib.terminal import PtyRun  # noqa: E402
from testlib.texts import CONTEXT, ESC, PRESS_ESC, SAVE_ERROR, SAVING, decimals_error  # noqa: E402

E_PROGRAMS = ("vorla", "vorla16")
PI_PROGRAMS = ("pi", "pi32")
PROGRAMS = E_PROGRAMS + PI_PROGRAMS
DEFAULT_REFRESH = 2000
OLDER = b"     1:  from an earlier run\n"


def is_pi(prog):
    return prog in PI_PROGRAMS


def decimals_files(prog):
    """(file, the arguments that write it) for each decimals file of prog."""
    if is_pi(prog):
        return [("PI.%d" % f, ["-f:%d" % f]) for f in (1, 2, 3)]
    return [("E.1", []), ("E.2", [])]


def written_before(prog, name):
    """The decimals files a run has written whole when it begins name."""
    return ["E.1"] if name == "E.2" else []


def layout_of(prog):
    return (PI_CONTEXTS if is_pi(prog) else VORLA_CONTEXT)[BITS[prog]]


def pipe_run(prog, args, cwd, preexec=None):
    """A run without a terminal, its standard error apart."""
    return run(prog, args, cwd, preexec=preexec, stderr=subprocess.PIPE)


def escape_context(case, prog, args, passes=3):
    """A context file saved by ESC at a pass of the first computation (every
    pass refreshes under -t:-1 and takes one key)."""
    d = case.subdir("saved-%s-%s" % (prog, "-".join(args)))
    p = case.pty(prog, args + ["-t:-1"], d, typed=b"x" * (passes - 1) + ESC)
    case.assertEqual(p.wait(), 255, p.out[-300:])
    data = read(os.path.join(d, CONTEXT[prog]))
    shutil.rmtree(d)
    return data


class WriterContext:
    """What the context file holds when the writer of `name` could not
    write it, for a run of `count` decimals with these settings: every field
    but the clock's, and the numbers."""

    def __init__(self, prog, name, count, refresh):
        bits = BITS[prog]
        n = limbs_for(count, bits)
        self.layout = layout_of(prog)
        if not is_pi(prog):
            m = e_model(count, bits)
            number = m.S if name == "E.1" else m.X
            nested = min([d for d, _ in m.nested()], default=m.term) if name == "E.2" else 0
            self.fields = {"count": count, "refresh": refresh, "phase": 2 if name == "E.1" else 4, "lead": n,
                           "term": m.term, "nested": nested, "elapsed": 0, "e_term": number, "e_sum": number}
            self.clock = ()
            return
        formula = int(name[-1])
        weights = PI_WEIGHTS[formula]
        last_weight, last_k = weights[-1]
        series = arctangent(last_k, n, bits)
        power, _, sign, series_n = series.after(series.length)
        ks = [k for _, k in weights]
        self.fields = {"decimals_count": count, "refresh_time": refresh, "formula": formula,
                       "phase": {1: 3, 2: 6, 3: 11}[formula], "lead": n, "series_sign": sign, "series_n": series_n,
                       "atn_work": scaled_arctangent(last_k, last_weight, n, bits),
                       "pi_sum": pi_sum(count, formula, bits),
                       "atn239_cache": arctangent(239, n, bits).value,
                       "atn57_cache": arctangent(57, n, bits).value if 57 in ks else 0,
                       "series_power": power}
        self.clock = ("total_time", "series_elapsed")

    def check(self, t, data, fresh):
        """data is that file. A fresh run made no save before, so its
        clock fields are 0 too."""
        h = self.layout.decode(data)
        for name, want in self.fields.items():
            t.assertEqual(h[name], want, name)
        for name in self.clock:
            if fresh:
                t.assertEqual(h[name], 0, name)
            else:
                t.assertTrue(0 <= h[name] < 2**31, (name, h[name]))


class EndingsCase(Case):
    def whole(self, prog, args):
        """The files of an uninterrupted run."""
        w = uninterrupted(prog, args)
        self.assertEqual(w.returncode, 0, w.stdout[-300:])
        return w.files

    def assertKeptWork(self, prog, name, args, d, r, refresh, fresh, entry=True):
        """r ended at name with the work saved; d holds the files written
        before, the saved context, and at name whatever was there; the next
        run there ends with the files of an uninterrupted run."""
        err = r.stderr
        self.assertEqual(r.returncode, 255, err[-300:])
        self.assertTrue(err.endswith(decimals_error(name) + SAVING[prog] + b"\n"), err[-300:])
        self.assertEqual(err.count(decimals_error(name)), 1)
        self.assertEqual(b"to file %s..." % name.encode() in err, entry, err[-300:])
        whole = self.whole(prog, args)
        for before in written_before(prog, name):
            self.assertEqual(read(os.path.join(d, before)), whole[before], before)
        count = int(next(a for a in args if a.startswith("-n:"))[3:])
        WriterContext(prog, name, count, refresh).check(self, read(os.path.join(d, CONTEXT[prog])), fresh)
        resumed = pipe_run(prog, [], d)
        self.assertEqual(resumed.returncode, 0, resumed.stderr[-300:])
        self.assertIn(texts.READING_LINE[prog], resumed.stderr)
        self.assertEqual(files_of(d), whole)


# -- faults injected at each step ------------------------------------------------------------------------

# (what fails, the fault-injection variables for a decimals file NAME)
STEPS = [
    ("creation", lambda name: {"FAULT_CREATE": "%s:%d" % (name, errno.EACCES)}),
    ("first write", lambda name: {"FAULT_WRITE": "%s:%d:0" % (name, errno.ENOSPC)}),
    ("write midway", lambda name: {"FAULT_WRITE": "%s:%d:700" % (name, errno.EIO)}),
    ("sync", lambda name: {"FAULT_FSYNC": "%s:%d" % (name, errno.EIO)}),
    ("close", lambda name: {"FAULT_CLOSE": "%s:%d" % (name, errno.EDQUOT)}),
    ("rename", lambda name: {"FAULT_RENAME": "%s:%d" % (name, errno.EXDEV)}),
]


class FaultsTest(EndingsCase):
    def setUp(self):
        super().setUp()
        if not os.path.exists(FAULT_INJECT) or sanitized("vorla"):
            self.skipTest("no fault-injection library, or a sanitizer build that cannot preload it")

    def test_each_step_of_each_file_fails(self):
        # Fresh, or resumed from a save in the first computation with an
        # older file at the name, which stays.
        for prog in PROGRAMS:
            for name, extra in decimals_files(prog):
                args = ["-n:1000"] + extra
                saved = escape_context(self, prog, args)
                for step, fault in STEPS:
                    for fresh in (True, False):
                        with self.subTest(prog=prog, file=name, step=step, fresh=fresh):
                            d = self.subdir("%s-%s-%s-%s" % (prog, name, step, fresh))
                            if not fresh:
                                write(os.path.join(d, CONTEXT[prog]), saved)
                                write(os.path.join(d, name), OLDER)
                            r = pipe_run(prog, args if fresh else [], d, preexec=faults(**fault(name)))
                            kept = written_before(prog, name) + [CONTEXT[prog]] + ([] if fresh else [name])
                            self.assertEqual(names(d), sorted(kept))
                            if not fresh:
                                self.assertEqual(read(os.path.join(d, name)), OLDER)
                            refresh = DEFAULT_REFRESH if fresh else MINUS_ONE_SECOND[BITS[prog]]
                            self.assertKeptWork(prog, name, args, d, r, refresh, fresh, entry=step != "creation")

    def test_raw_files_resume_raw(self):
        # -r is not kept in the context: the run that resumes gives it again.
        for prog in PROGRAMS:
            name, extra = decimals_files(prog)[-1]
            args = ["-n:1000", "-r"] + extra
            with self.subTest(prog=prog, file=name):
                d = self.subdir(prog)
                r = pipe_run(prog, args, d, preexec=faults(FAULT_WRITE="%s:%d:0" % (name, errno.ENOSPC)))
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                resumed = pipe_run(prog, ["-r"], d)
                self.assertEqual(resumed.returncode, 0, resumed.stderr[-300:])
                self.assertEqual(files_of(d), self.whole(prog, args))

    def test_the_context_cannot_be_saved_either(self):
        # Both messages, 255; the older context (or none) stays, and of the
        # decimals only the files completed before.
        for prog in PROGRAMS:
            for name, extra in decimals_files(prog)[::2]:
                args = ["-n:1000"] + extra
                saved = escape_context(self, prog, args)
                for context_fault in ("FAULT_CREATE", "FAULT_WRITE"):
                    for fresh in (True, False):
                        with self.subTest(prog=prog, file=name, context=context_fault, fresh=fresh):
                            d = self.subdir("%s-%s-%s-%s" % (prog, name, context_fault, fresh))
                            if not fresh:
                                write(os.path.join(d, CONTEXT[prog]), saved)
                            fault = {"FAULT_WRITE": "%s:%d:0" % (name, errno.ENOSPC),
                                     context_fault: "%s:%d" % (CONTEXT[prog], errno.ENOSPC)}
                            if context_fault == "FAULT_WRITE":
                                # the context file's write midway, the decimals file's at once
                                fault = {"FAULT_FSYNC": "%s:%d" % (name, errno.EIO),
                                         "FAULT_WRITE": "%s:%d:100" % (CONTEXT[prog], errno.ENOSPC)}
                            r = pipe_run(prog, args if fresh else [], d, preexec=faults(**fault))
                            self.assertEqual(r.returncode, 255, r.stderr[-300:])
                            self.assertTrue(r.stderr.endswith(decimals_error(name) + SAVING[prog] + SAVE_ERROR +
                                                              b"\n"), r.stderr[-300:])
                            whole = self.whole(prog, args)
                            want = {n: whole[n] for n in written_before(prog, name)}
                            if not fresh:
                                want[CONTEXT[prog]] = saved
                            self.assertEqual(files_of(d), want)


# -- file-size limits ----------------------------------------------------------------------------------

class SizeLimitTest(EndingsCase):
    """A limit (SIGXFSZ ignored) at the start, the middle and the end of the
    first decimals file; the context is saved under the same limit, so it is
    kept where it fits, and both messages come where it does not."""

    def test_decimals_file_fails_at_its_start_middle_and_end(self):
        count = 10000
        for prog in PROGRAMS:
            name, extra = decimals_files(prog)[0]
            args = ["-n:%d" % count] + extra
            good = self.whole(prog, args)[name]
            saved = escape_context(self, prog, args)
            context_size = len(saved)
            for where, limit in (("start", 0), ("middle", len(good) // 2), ("end", len(good) - 1),
                                 ("fits", len(good))):
                for fresh in (True, False):
                    with self.subTest(prog=prog, where=where, limit=limit, fresh=fresh):
                        d = self.subdir("%s-%s-%s" % (prog, where, fresh))
                        if not fresh:
                            write(os.path.join(d, CONTEXT[prog]), saved)
                            write(os.path.join(d, name), OLDER)
                        r = pipe_run(prog, args if fresh else [], d, preexec=fsize_limit(limit))
                        err = r.stderr
                        if limit == len(good):
                            self.assertEqual(r.returncode, 0, err[-300:])
                            self.assertEqual(read(os.path.join(d, name)), good)
                            continue
                        self.assertEqual(r.returncode, 255, err[-300:])
                        self.assertEqual(read_or_none(os.path.join(d, name)), None if fresh else OLDER)
                        if context_size > limit:
                            self.assertTrue(err.endswith(decimals_error(name) + SAVING[prog] + SAVE_ERROR + b"\n"),
                                            err[-300:])
                            self.assertEqual(read_or_none(os.path.join(d, CONTEXT[prog])), None if fresh else saved)
                            self.assertEqual(names(d), [] if fresh else sorted([CONTEXT[prog], name]))
                            continue
                        self.assertEqual(names(d), [CONTEXT[prog]] if fresh else sorted([CONTEXT[prog], name]))
                        refresh = DEFAULT_REFRESH if fresh else MINUS_ONE_SECOND[BITS[prog]]
                        WriterContext(prog, name, count, refresh).check(self, read(os.path.join(d, CONTEXT[prog])),
                                                                       fresh)
                        resumed = pipe_run(prog, [], d)
                        self.assertEqual(resumed.returncode, 0, resumed.stderr[-300:])
                        self.assertEqual(files_of(d), self.whole(prog, args))


# -- a full file system ------------------------------------------------------------------------------

PAGE = os.sysconf("SC_PAGE_SIZE")


def pages(size):
    """The bytes a file of size takes on a tmpfs."""
    return -(-size // PAGE) * PAGE


class FullDiskTest(EndingsCase):
    """A real ENOSPC on a small tmpfs (needs root and mount), made larger
    again with a remount: the space freed."""

    def mount(self, size, name):
        self.mnt = self.subdir("mnt-" + name)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", self.mnt],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("no tmpfs can be mounted here: %s" % r.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.mnt], capture_output=True)

    def grow(self, size):
        subprocess.run(["mount", "-o", "remount,size=%d" % size, self.mnt], check=True, capture_output=True)

    def test_each_decimals_file_of_vorla_on_a_full_disk(self):
        # Room for the files before the one that fails and for the context,
        # not for that file: vorla's context is smaller than its files.
        count = 10000
        for prog in E_PROGRAMS:
            for name, _ in decimals_files(prog):
                with self.subTest(prog=prog, file=name):
                    args = ["-n:%d" % count]
                    whole = self.whole(prog, args)
                    context = layout_of(prog).size(count)
                    self.assertLess(pages(context), pages(len(whole[name])))
                    room = pages(context) + sum(pages(len(whole[n])) for n in written_before(prog, name))
                    self.mount(room, prog + name)
                    d = os.path.join(self.mnt, "run")
                    os.mkdir(d)
                    r = pipe_run(prog, args, d)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertEqual(names(d), sorted(written_before(prog, name) + [CONTEXT[prog]]))
                    self.grow(4 * (room + pages(len(whole[name]))))
                    self.assertKeptWork(prog, name, args, d, r, DEFAULT_REFRESH, True)

    def test_a_disk_too_full_for_the_context_too(self):
        # pi's context is larger than its decimals file; and with no room
        # left at all, vorla's does not fit either.
        for prog in PROGRAMS:
            name, extra = decimals_files(prog)[0]
            args = ["-n:10000"] + extra
            with self.subTest(prog=prog):
                whole = self.whole(prog, args)
                room = pages(len(whole[name])) - PAGE if is_pi(prog) else PAGE
                if is_pi(prog):
                    self.assertGreater(layout_of(prog).size(10000), room)
                self.mount(room, prog)
                d = os.path.join(self.mnt, "run")
                os.mkdir(d)
                r = pipe_run(prog, args, d)
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertTrue(r.stderr.endswith(decimals_error(name) + SAVING[prog] + SAVE_ERROR + b"\n"),
                                r.stderr[-300:])
                self.assertEqual(names(d), [])


# -- the last byte of standard error --------------------------------------------------------------------

class LastLineTest(EndingsCase):
    """Standard error in a pipe and in a file ends with a line feed after
    each way a run ends, and standard output gets nothing of it."""

    def endings(self, prog):
        """(how, arguments, the pattern of the text that the run's standard
        error ends with before the line feed, exit status, what to set up in
        the directory)."""
        f = ["-f:1"] if is_pi(prog) else []
        final = rb"\r\nTotal time: \d+\.\d\ds {10}" if is_pi(prog) else texts.PROVEN_ANY
        fixed = re.escape
        cases = [
            ("complete", ["-n:1000"] + f, final, 0, None),
            ("complete, decimals to standard output", ["-n:1000", "-c"] + f, final, 0, None),
            ("a decimals file that cannot be written", ["-n:1000"] + f, fixed(SAVING[prog]), 255,
             lambda d: os.mkdir(os.path.join(d, "PI.1" if is_pi(prog) else "E.1"))),
            ("a count out of range", ["-n:-5"] + f, fixed(b"(0 to 4294967295)."), 255, None),
            ("a bad argument, the questions meeting the end of the input", ["100"],
             fixed(texts.PROMPTS[prog] if not is_pi(prog) else texts.INPUT_ENDED), 255, None),
            ("a damaged context file", [], fixed(texts.DAMAGED[prog]), 255,
             lambda d: write(os.path.join(d, CONTEXT[prog]), b"not a context")),
        ]
        if prog == "vorla16":
            cases.append(("insufficient memory", ["-n:200000"], fixed(texts.INSUFFICIENT.rstrip(b"\n")), 255, None))
        return cases

    def standard_error(self, where, d, start):
        """Runs start(stderr) with standard error in a pipe or a file; what
        it got."""
        if where == "pipe":
            return start(subprocess.PIPE)
        path = os.path.join(os.path.dirname(d), os.path.basename(d) + ".err")
        with open(path, "wb") as f:
            r = start(f)
        r.stderr = read(path)
        return r

    def assertOneLineFeed(self, err, end):
        """err ends with the pattern end and one line feed after it."""
        self.assertRegex(err, end + rb"\n\Z")

    def test_every_ending_without_a_terminal(self):
        for prog in PROGRAMS:
            for how, args, end, status, setup in self.endings(prog):
                for where in ("pipe", "file"):
                    with self.subTest(prog=prog, how=how, where=where):
                        d = self.subdir("%s-%s-%s" % (prog, how, where))
                        if setup:
                            setup(d)
                        r = self.standard_error(where, d, lambda err: subprocess.run(
                            [EXE[prog]] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=err))
                        self.assertEqual(r.returncode, status, r.stderr[-300:])
                        self.assertOneLineFeed(r.stderr, end)
                        if "-c" in args:
                            self.assertTrue(r.stdout.endswith(b"\n") and not r.stdout.endswith(b"\n\n"))
                            self.assertNotIn(b"Proven", r.stdout)

    def test_stops_at_a_terminal_with_standard_error_elsewhere(self):
        # ESC typed ahead, and a SIGTERM that the run, held at its first
        # heading, takes at its first pass: the save's line, then the feed.
        for prog in PROGRAMS:
            f = ["-f:1"] if is_pi(prog) else []
            heading = texts.E_HEADING_1 if not is_pi(prog) else b"Computing atn(1/5)"
            for how in ("ESC", "SIGTERM"):
                for where in ("pipe", "file"):
                    with self.subTest(prog=prog, how=how, where=where):
                        d = self.subdir("%s-%s-%s" % (prog, how, where))
                        err_path = os.path.join(self.dir, "%s-%s-%s.err" % (prog, how, where))
                        if where == "pipe":
                            reader, writer = os.pipe()
                        else:
                            writer = os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                        move = lambda: os.dup2(writer, 2)  # noqa: E731
                        if how == "ESC":
                            p = self.pty(prog, ["-n:1000", "-t:-1"] + f, d, typed=b"xx" + ESC, preexec=move)
                        else:
                            p = self.pty(prog, ["-n:1000"] + f, d, preexec=hold.at(prog, heading, then=move))
                            hold.stopped(p.pid, pump=p.pump)
                            os.kill(p.pid, signal.SIGTERM)
                            hold.release(p.pid)
                        os.close(writer)
                        self.assertEqual(p.wait(), 255)
                        if where == "pipe":
                            err = b""
                            while True:
                                data = os.read(reader, 1 << 16)
                                if not data:
                                    break
                                err += data
                            os.close(reader)
                        else:
                            err = read(err_path)
                        self.assertOneLineFeed(err, re.escape(SAVING[prog]))
                        self.assertIn(PRESS_ESC[prog], err)
                        self.assertIsNotNone(read_or_none(os.path.join(d, CONTEXT[prog])))


if __name__ == "__main__":
    unittest.main()

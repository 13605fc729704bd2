#!/usr/bin/env python3
"""How runs end when a decimals file cannot be written, and the last byte of
what every run writes to standard error.

A decimals file that cannot be created, written, synced, closed or renamed
(a file-size limit at its start, middle or end; faults injected at each of
those steps; a real full file system; a directory made unwritable while the
run computes) is reported with its reason, and the context of its writer is
saved as the writer stood before its first digit: the writer's phase, lead
at limb_count, the number whole, the other fields as the run had them. The
files written before it stay, and the next run in the directory resumes
there and leaves the files of an uninterrupted run. Where the context cannot
be saved either, both messages and both reasons are written and the
directory is as it was.

A directory where not even the first temporary file can be made (a fault
at its creation, a file system without a free inode) is refused before the
heading, with the reason, the lock file all that is made; -c needs no file
and goes on.

Wherever standard error goes, its last byte is a line feed, however the
run ends.
"""
import atexit
import errno
import functools
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import hold, texts  # noqa: E402
from testlib.case import Case  # noqa: E402
from testlib.files import (LOCKS, MINUS_ONE_SECOND, PI_CONTEXTS, VORLA_CONTEXT, files_of, names,  # noqa: E402
                           read, read_or_none, write)
from testlib.models import PI_WEIGHTS, arctangent, e_model, limbs_for, pi_sum, scaled_arctangent  # noqa: E402
from testlib.programs import (BITS, EXE, FAULT_INJECT, GUARD, OTHER_UID, as_user, can_switch_user,  # noqa: E402
                              executable, faults, fsize_limit, reachable_root, run, sanitized, uninterrupted)
from testlib.terminal import PtyRun  # noqa: E402
from testlib.texts import CONTEXT, ESC, PRESS_ESC, SAVE_ERROR, SAVING, decimals_error  # noqa: E402

E_PROGRAMS = ("vorla", "vorla16")
PI_PROGRAMS = ("pi", "pi32")
PROGRAMS = E_PROGRAMS + PI_PROGRAMS
# The 16-bit builds, and the line they add to "Insufficient memory." past their limit.
LIMITED = {"vorla16": b"vorla16 computes at most 157814 decimals; vorla computes more.\n",
           "pi": b"pi computes at most 157814 decimals; pi32 computes more.\n"}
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


# The file whose temporary name the run tries in its directory before it
# computes: .E.1.tmp-XXXXXX, or .PI.1.tmp-XXXXXX whatever the formula.
PROBE = {"vorla": "E.1", "vorla16": "E.1", "pi": "PI.1", "pi32": "PI.1"}


def reason(name, why):
    """The line after a failed write of name that says why."""
    return b"%s: %s.\n" % (name.encode(), why.encode())


def failed(prog, name, why):
    """The end of a run whose decimals file could not be written and whose
    writer's context was saved."""
    return decimals_error(name) + reason(name, why) + SAVING[prog] + b"\n"


def failed_twice(prog, name, why, context_why):
    """The same where the context could not be saved either."""
    return decimals_error(name) + reason(name, why) + SAVING[prog] + SAVE_ERROR + b"\n" + \
        reason(CONTEXT[prog], context_why)


def cannot_write(why):
    """The whole of standard error when not even the probe's file can be made."""
    return b"Cannot write the decimals files in this directory: %s.\n" % why.encode()


def pipe_run(prog, args, cwd, preexec=None, user=None):
    """A run without a terminal, its standard error apart."""
    return run(prog, args, cwd, preexec=preexec, stderr=subprocess.PIPE, user=user)


@functools.lru_cache(maxsize=None)
def reachable_hold():
    """A copy of the hold module that another user's run can load: a build
    under a home directory of mode 700 is out of that user's reach."""
    d = tempfile.mkdtemp(prefix="hold_", dir=reachable_root())
    atexit.register(shutil.rmtree, d, True)
    os.chmod(d, 0o755)
    copy = os.path.join(d, os.path.basename(hold.HOLD))
    shutil.copy2(hold.HOLD, copy)
    os.chmod(copy, 0o755)
    return copy


def run_held(prog, args, cwd, acts, user=None, stderr=subprocess.PIPE):
    """A run without a terminal held at each text of acts ((text, act)
    pairs) in turn: act() done while it is held there, then let go. user:
    the uid to run as. Its exit status and standard error (b"" when stderr
    is a file) as run() gives them."""
    variables = hold.environment(prog, *[text for text, _ in acts])
    if user is not None:
        variables[b"LD_PRELOAD"] = hold.preload(prog, reachable_hold()).encode()

    def apply():
        os.environb.update(variables)
        if user is not None:
            as_user(user)()
    proc = subprocess.Popen([executable(prog, user)] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=stderr, preexec_fn=apply)
    err = bytearray()

    def pump(timeout):
        if not proc.stderr:
            time.sleep(timeout)
        elif select.select([proc.stderr], [], [], timeout)[0]:
            err.extend(os.read(proc.stderr.fileno(), 1 << 16))
    try:
        for _, act in acts:
            hold.stopped(proc.pid, pump=pump)
            act()
            hold.release(proc.pid)
        rest = proc.communicate(timeout=GUARD)[1]
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return subprocess.CompletedProcess(args, proc.returncode, b"", bytes(err) + (rest or b""))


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

    def assertKeptWork(self, prog, name, args, d, r, refresh, fresh, why, entry=True, user=None):
        """r ended at name, for the reason why, with the work saved; d holds
        the files written before, the saved context, and at name whatever
        was there; the next run there (as user) ends with the files of an
        uninterrupted run."""
        err = r.stderr
        self.assertEqual(r.returncode, 255, err[-300:])
        self.assertTrue(err.endswith(failed(prog, name, why)), err[-300:])
        self.assertEqual(err.count(decimals_error(name)), 1)
        self.assertEqual(b"to file %s..." % name.encode() in err, entry, err[-300:])
        whole = self.whole(prog, args)
        for before in written_before(prog, name):
            self.assertEqual(read(os.path.join(d, before)), whole[before], before)
        count = int(next(a for a in args if a.startswith("-n:"))[3:])
        WriterContext(prog, name, count, refresh).check(self, read(os.path.join(d, CONTEXT[prog])), fresh)
        resumed = pipe_run(prog, [], d, user=user)
        self.assertEqual(resumed.returncode, 0, resumed.stderr[-300:])
        self.assertIn(texts.READING_LINE[prog], resumed.stderr)
        self.assertEqual(files_of(d), whole)


# -- faults injected at each step ------------------------------------------------------------------------

# (what fails, the fault-injection variables for a decimals file NAME, the errno)
STEPS = [
    ("creation", lambda name: {"FAULT_CREATE": "%s:%d" % (name, errno.EACCES)}, errno.EACCES),
    ("first write", lambda name: {"FAULT_WRITE": "%s:%d:0" % (name, errno.ENOSPC)}, errno.ENOSPC),
    ("write midway", lambda name: {"FAULT_WRITE": "%s:%d:700" % (name, errno.EIO)}, errno.EIO),
    ("sync", lambda name: {"FAULT_FSYNC": "%s:%d" % (name, errno.EIO)}, errno.EIO),
    ("close", lambda name: {"FAULT_CLOSE": "%s:%d" % (name, errno.EDQUOT)}, errno.EDQUOT),
    ("rename", lambda name: {"FAULT_RENAME": "%s:%d" % (name, errno.EXDEV)}, errno.EXDEV),
]


class FaultsTest(EndingsCase):
    # for the runs as another user
    reachable = True

    def setUp(self):
        super().setUp()
        if not os.path.exists(FAULT_INJECT) or sanitized("vorla"):
            self.skipTest("no fault-injection library, or a sanitizer build that cannot preload it")

    def test_each_step_of_each_file_fails(self):
        # Fresh, or resumed from a save in the first computation with an
        # older file at the name, which stays. The creation of the probe's
        # file name fails at the probe, before anything is computed.
        for prog in PROGRAMS:
            for name, extra in decimals_files(prog):
                args = ["-n:1000"] + extra
                saved = escape_context(self, prog, args)
                for step, fault, error in STEPS:
                    for fresh in (True, False):
                        with self.subTest(prog=prog, file=name, step=step, fresh=fresh):
                            d = self.subdir("%s-%s-%s-%s" % (prog, name, step, fresh))
                            before = {} if fresh else {CONTEXT[prog]: saved, name: OLDER}
                            for n, data in before.items():
                                write(os.path.join(d, n), data)
                            r = pipe_run(prog, args if fresh else [], d, preexec=faults(**fault(name)))
                            if step == "creation" and name == PROBE[prog]:
                                self.assertEqual((r.returncode, r.stderr), (255, cannot_write(os.strerror(error))))
                                self.assertEqual(sorted(os.listdir(d)), sorted(list(before) + [LOCKS[prog]]))
                                self.assertEqual(files_of(d), before)
                                continue
                            kept = written_before(prog, name) + [CONTEXT[prog]] + ([] if fresh else [name])
                            self.assertEqual(names(d), sorted(kept))
                            if not fresh:
                                self.assertEqual(read(os.path.join(d, name)), OLDER)
                            refresh = DEFAULT_REFRESH if fresh else MINUS_ONE_SECOND[BITS[prog]]
                            self.assertKeptWork(prog, name, args, d, r, refresh, fresh, os.strerror(error),
                                                entry=step != "creation")

    def test_the_probes_file_made_then_the_first_writers_file_not(self):
        # The directory is the user's when the run starts, and no longer
        # writable once it computes (as another user, whom modes stop):
        # the creation of the first decimals file fails past the probe. It
        # is writable again by the time the context is saved.
        if not can_switch_user():
            self.skipTest("running as another user needs root")
        for prog in PROGRAMS:
            name = PROBE[prog]
            args = ["-n:1000"] + dict(decimals_files(prog))[name]
            saved = escape_context(self, prog, args)
            for fresh in (True, False):
                with self.subTest(prog=prog, file=name, fresh=fresh):
                    d = self.subdir("%s-%s-%s" % (prog, name, fresh))
                    if not fresh:
                        write(os.path.join(d, CONTEXT[prog]), saved)
                        write(os.path.join(d, name), OLDER)
                    for n in os.listdir(d) + [os.curdir]:
                        os.chown(os.path.join(d, n), OTHER_UID, OTHER_UID)
                    r = run_held(prog, args if fresh else [], d,
                                 [(PRESS_ESC[prog], lambda: os.chmod(d, 0o555)),
                                  (decimals_error(name), lambda: os.chmod(d, 0o755))], user=OTHER_UID)
                    kept = [CONTEXT[prog]] + ([] if fresh else [name])
                    self.assertEqual(names(d), sorted(kept))
                    self.assertEqual(read_or_none(os.path.join(d, name)), None if fresh else OLDER)
                    self.assertEqual(os.stat(os.path.join(d, CONTEXT[prog])).st_uid, OTHER_UID)
                    refresh = DEFAULT_REFRESH if fresh else MINUS_ONE_SECOND[BITS[prog]]
                    self.assertKeptWork(prog, name, args, d, r, refresh, fresh, os.strerror(errno.EACCES),
                                        entry=False, user=OTHER_UID)

    def test_raw_files_resume_raw(self):
        # -r is not kept in the context: the run that resumes gives it again.
        for prog in PROGRAMS:
            name, extra = decimals_files(prog)[-1]
            args = ["-n:1000", "-r"] + extra
            with self.subTest(prog=prog, file=name):
                d = self.subdir(prog)
                r = pipe_run(prog, args, d, preexec=faults(FAULT_WRITE="%s:%d:0" % (name, errno.ENOSPC)))
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertTrue(r.stderr.endswith(failed(prog, name, os.strerror(errno.ENOSPC))), r.stderr[-300:])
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
                            why = os.strerror(errno.ENOSPC if context_fault == "FAULT_CREATE" else errno.EIO)
                            self.assertTrue(r.stderr.endswith(failed_twice(prog, name, why, os.strerror(errno.ENOSPC))),
                                            r.stderr[-300:])
                            whole = self.whole(prog, args)
                            want = {n: whole[n] for n in written_before(prog, name)}
                            if not fresh:
                                want[CONTEXT[prog]] = saved
                            self.assertEqual(files_of(d), want)


# -- file-size limits ----------------------------------------------------------------------------------

TOO_LARGE = os.strerror(errno.EFBIG)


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
                            self.assertTrue(err.endswith(failed_twice(prog, name, TOO_LARGE, TOO_LARGE)), err[-300:])
                            self.assertEqual(read_or_none(os.path.join(d, CONTEXT[prog])), None if fresh else saved)
                            self.assertEqual(names(d), [] if fresh else sorted([CONTEXT[prog], name]))
                            continue
                        self.assertEqual(names(d), [CONTEXT[prog]] if fresh else sorted([CONTEXT[prog], name]))
                        self.assertTrue(err.endswith(failed(prog, name, TOO_LARGE)), err[-300:])
                        refresh = DEFAULT_REFRESH if fresh else MINUS_ONE_SECOND[BITS[prog]]
                        WriterContext(prog, name, count, refresh).check(self, read(os.path.join(d, CONTEXT[prog])),
                                                                       fresh)
                        resumed = pipe_run(prog, [], d)
                        self.assertEqual(resumed.returncode, 0, resumed.stderr[-300:])
                        self.assertEqual(files_of(d), self.whole(prog, args))


# -- a full file system ------------------------------------------------------------------------------

PAGE = os.sysconf("SC_PAGE_SIZE")
NO_SPACE = os.strerror(errno.ENOSPC)


def pages(size):
    """The bytes a file of size takes on a tmpfs."""
    return -(-size // PAGE) * PAGE


class FullDiskTest(EndingsCase):
    """A real ENOSPC on a small tmpfs (needs root and mount), made larger
    again with a remount: the space freed."""

    def mount(self, size, name, inodes=None):
        self.mnt = self.subdir("mnt-" + name)
        options = "size=%d,mode=0755" % size + (",nr_inodes=%d" % inodes if inodes else "")
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", self.mnt], capture_output=True)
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
                    self.assertKeptWork(prog, name, args, d, r, DEFAULT_REFRESH, True, NO_SPACE)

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
                self.assertTrue(r.stderr.endswith(failed_twice(prog, name, NO_SPACE, NO_SPACE)), r.stderr[-300:])
                self.assertEqual(names(d), [])

    def test_no_inode_left_but_one_for_the_lock_file(self):
        # Older decimals files, then files in another directory until no
        # inode is left, one freed: the lock file takes it, and the probe
        # finds none. Refused before the heading; -c goes on.
        for prog in PROGRAMS:
            args = ["-n:1000"] + (["-f:2"] if is_pi(prog) else [])
            with self.subTest(prog=prog):
                self.mount(1 << 20, prog + "-inodes", inodes=64)
                d = os.path.join(self.mnt, "run")
                os.mkdir(d)
                older = {n: OLDER for n, _ in decimals_files(prog)}
                for n, data in older.items():
                    write(os.path.join(d, n), data)
                filler = os.path.join(self.mnt, "filler")
                os.mkdir(filler)
                made = 0
                while True:
                    try:
                        write(os.path.join(filler, str(made)), b"")
                    except OSError as e:
                        self.assertEqual(e.errno, errno.ENOSPC)
                        break
                    made += 1
                os.unlink(os.path.join(filler, "0"))
                r = pipe_run(prog, args, d)
                self.assertEqual((r.returncode, r.stderr), (255, cannot_write(NO_SPACE)))
                self.assertEqual(r.stdout, b"")
                self.assertEqual(sorted(os.listdir(d)), sorted(list(older) + [LOCKS[prog]]))
                self.assertEqual(files_of(d), older)
                r = pipe_run(prog, args + ["-c"], d)
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertEqual(r.stdout, self.console(prog, args + ["-c"]))
                self.assertEqual(files_of(d), older)

    def console(self, prog, args):
        """The standard output of a run in a directory of its own."""
        d = self.subdir("console-%s-%s" % (prog, "-".join(args)))
        r = pipe_run(prog, args, d)
        self.assertEqual(r.returncode, 0, r.stderr[-300:])
        return r.stdout


# -- the last byte of standard error --------------------------------------------------------------------

class LastLineTest(EndingsCase):
    """Standard error in a pipe and in a file ends with a line feed after
    each way a run ends, and standard output gets nothing of it."""

    def endings(self, prog):
        """(how, arguments, the pattern of the text that the run's standard
        error ends with before the line feed, exit status, what to set up in
        the directory, what to do there while the run is held at the heading
        of its first computation, a preexec)."""
        f = ["-f:1"] if is_pi(prog) else []
        final = rb"\r\nTotal time: \d+\.\d\ds {10}" if is_pi(prog) else texts.PROVEN_ANY
        fixed = re.escape
        first = PROBE[prog]
        at_first = lambda d: os.path.join(d, first)  # noqa: E731
        cases = [
            ("complete", ["-n:1000"] + f, final, 0, None, None, None),
            ("complete, decimals to standard output", ["-n:1000", "-c"] + f, final, 0, None, None, None),
            ("a decimals file that cannot be written", ["-n:1000"] + f,
             fixed(failed(prog, first, os.strerror(errno.EISDIR))[:-1]), 255, None,
             lambda d: os.mkdir(at_first(d)), None),
            ("a directory at a decimals file's name", ["-n:1000"] + f,
             fixed(b"%s is a directory; the decimals cannot be written there." % first.encode()), 255,
             lambda d: os.mkdir(at_first(d)), None, None),
            ("no file can be made in the directory", ["-n:1000"] + f,
             fixed(cannot_write(os.strerror(errno.EACCES))[:-1]), 255, None, None,
             faults(FAULT_CREATE="%s:%d" % (first, errno.EACCES))),
            ("a count out of range", ["-n:-5"] + f, fixed(b"(0 to 4294967295)."), 255, None, None, None),
            ("a count that is not a number", ["-n:1e6"] + f, fixed(b'Decimals count "1e6" is not a number.'), 255,
             None, None, None),
            ("a bad argument, the questions meeting the end of the input", ["100"],
             fixed(texts.PROMPTS[prog] if not is_pi(prog) else texts.INPUT_ENDED), 255, None, None, None),
            ("a damaged context file", [], fixed(texts.DAMAGED[prog]), 255,
             lambda d: write(os.path.join(d, CONTEXT[prog]), b"not a context"), None, None),
        ]
        if prog in LIMITED:
            cases.append(("insufficient memory", ["-n:200000"] + f, fixed(texts.INSUFFICIENT + LIMITED[prog][:-1]),
                          255, None, None, None))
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
            for how, args, end, status, setup, held, preexec in self.endings(prog):
                for where in ("pipe", "file"):
                    with self.subTest(prog=prog, how=how, where=where):
                        if preexec and (not os.path.exists(FAULT_INJECT) or sanitized(prog)):
                            self.skipTest("no fault-injection library, or a sanitizer build that cannot preload it")
                        d = self.subdir("%s-%s-%s" % (prog, how, where))
                        if setup:
                            setup(d)
                        if held:
                            heading = b"\nComputing atn(1/5)" if is_pi(prog) else texts.E_HEADING_1
                            r = self.standard_error(where, d, lambda err: run_held(
                                prog, args, d, [(heading, lambda: held(d))], stderr=err))
                        else:
                            r = self.standard_error(where, d, lambda err: subprocess.run(
                                [EXE[prog]] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=err, preexec_fn=preexec))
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

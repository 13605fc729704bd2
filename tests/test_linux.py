#!/usr/bin/env python3
"""vorla, vorla16, pi and pi32 as Linux tools, end to end.

Job control through a real interactive bash on a pseudo-terminal (a run
started with "&" and brought back with fg, Ctrl-Z, bg), pipelines, ESC and
periodic saves between refresh points, counts and prompt answers that are
refused before any file is touched, the thread count (refused the same way,
or taken with the files unchanged), standard output that carries only the
decimals, the signals and the hang-up that save, vorla -s, the terminal's
width, the other build's context file, --help and --version.

Runs that must be caught in the middle are held still, never timed: they
stop themselves at a text they write (testlib.hold), or with -t:-1, a line
a pass, they wait in a write to a pipe, a FIFO or a terminal that is not
read. A job of the interactive bash stops itself only behind a subshell,
which waits for it without looking at stops, so that bash never sees the
holds; for Ctrl-Z the job is the run itself, its texts into a FIFO.
"""
import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib.case import Case  # noqa: E402
from testlib import hold  # noqa: E402
from testlib.hold import HeldRun  # noqa: E402
from testlib.files import (LOCKS, PI_CONTEXTS, VORLA_CONTEXT, decimals_of, files_of, layout, names,  # noqa: E402
                           read, read_or_none, temp_files)
from testlib.models import announced, e_model, pi_digits  # noqa: E402
from testlib.programs import BITS, EXE, GUARD, REF, pipe_content, require, run, whole_files  # noqa: E402
from testlib.shell import Shell  # noqa: E402
from testlib.terminal import PtyRun  # noqa: E402
from testlib import texts  # noqa: E402
from testlib.texts import CONTEXT, ESC, PRESS_ESC, SAVING  # noqa: E402

PROGRAMS = ("vorla", "vorla16", "pi", "pi32")
PI_PROGRAMS = ("pi", "pi32")
E_PROGRAMS = ("vorla", "vorla16")

# Small runs with a line after every pass: enough lines to fill a pipe or a
# terminal in each phase.
HELD = {"vorla": ["-n:20000", "-t:-1"], "vorla16": ["-n:20000", "-t:-1"],
        "pi": ["-n:20000", "-f:1", "-t:-1"], "pi32": ["-n:20000", "-f:1", "-t:-1"]}
# Short runs of a few phases with a line after every pass, for the runs
# held at texts inside a shell.
JOB = {prog: ["-n:2000", "-t:-1"] + (["-f:1"] if prog in ("pi", "pi32") else []) for prog in HELD}
# Where a held run is caught: its first computation, and its first decimals
# file (entered after the first computation's final line).
FIRST_COMPUTATION = {"vorla": texts.E_HEADING_1, "vorla16": texts.E_HEADING_1,
                     "pi": b"Computing atn(1/5)", "pi32": b"Computing atn(1/5)"}
# The phase numbers a save there stores.
COMPUTATION_PHASE = {"vorla": 1, "vorla16": 1, "pi": 1, "pi32": 1}
WRITER_PHASE = {"vorla": 2, "vorla16": 2, "pi": 3, "pi32": 3}

OUT_OF_RANGE = b"Decimals count %s is out of range (0 to 4294967295).\n"
# The longest answer to a prompt that the programs read, in bytes.
LONGEST_ANSWER = 4096
NOT_A_NUMBER = b'The answer "%s" is not a number.\n'
# A value of the command line with more than a sign and digits.
COUNT_NOT_A_NUMBER = b'Decimals count "%s" is not a number.\n'
INPUT_ENDED = {prog: (texts.E_INPUT_ENDED if prog in texts.E_PROGRAMS else texts.INPUT_ENDED) + b"\n"
               for prog in ("vorla", "vorla16", "pi", "pi32")}
STDOUT_FAILED = b"Error writing decimals to standard output.\n"
FOREIGN = {prog: line + b"\n" for prog, line in texts.FOREIGN.items()}
ERASE = b"\x1b[K"
# An old time, so that a file written again cannot keep it by chance.
OLD = 10**18


def formula(prog, f=1):
    return ["-f:%d" % f] if prog in PI_PROGRAMS else []


def first_file(prog):
    return "PI.1" if prog in PI_PROGRAMS else "E.1"


def last_file(prog):
    return "PI.1" if prog in PI_PROGRAMS else "E.2"


def writer_text(prog, count, name):
    """The decimals writer's entry without its line ends, as a terminal shows
    it too."""
    return texts.entry(prog, announced(count, BITS[prog]), name).strip(b"\n\r")


def later_phases(prog, count):
    """What begins the second and the third phase of a run of count decimals
    (formula 1), each with the phase a save there stores."""
    if prog in E_PROGRAMS:
        return [(writer_text(prog, count, "E.1"), 2), (b"Starting 2nd methode", 3)]
    return [(b"Computing atn(1/239)...", 2), (writer_text(prog, count, "PI.1"), 3)]


def context_layout(prog):
    return (PI_CONTEXTS if prog in PI_PROGRAMS else VORLA_CONTEXT)[BITS[prog]]


def phase_of(prog, data):
    return context_layout(prog).decode(data)["phase"]


def count_of(args):
    return int(next(a for a in args if a.startswith("-n:"))[3:])


def reference(prog):
    return REF["pi" if prog in PI_PROGRAMS else "e"]


def snapshot(d):
    """Every file of d: its bytes and its modification time."""
    return {n: (read(os.path.join(d, n)), os.stat(os.path.join(d, n)).st_mtime_ns) for n in sorted(names(d))}


def age(path):
    os.utime(path, ns=(OLD, OLD))


def saved_contexts(extra=()):
    """A context file of each program, from an ESC at its fifth pass of
    -n:1000 at a terminal, with `extra` on the command line."""
    saved = {}
    with tempfile.TemporaryDirectory() as d:
        for prog in PROGRAMS:
            sub = os.path.join(d, prog)
            os.mkdir(sub)
            p = PtyRun([EXE[prog], "-n:1000", "-t:-1"] + formula(prog) + list(extra), sub, typed=b"xxxx" + ESC)
            try:
                assert p.wait() == 255, p.out[-300:]
            finally:
                p.close()
            saved[prog] = read(os.path.join(sub, CONTEXT[prog]))
    return saved


def pipe_run(prog, args, cwd, stdin=None, timeout=GUARD):
    """A run through pipes, its standard output and error apart."""
    return run(prog, args, cwd, stdin=stdin, stderr=subprocess.PIPE, timeout=timeout)


def proc_file(pid, name):
    """/proc/PID/name; empty once the process is gone."""
    try:
        with open("/proc/%d/%s" % (pid, name)) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wakeups(pid):
    found = re.search(r"\nvoluntary_ctxt_switches:\s+(\d+)", proc_file(pid, "status"))
    return int(found.group(1)) if found else -1


def wait_until(condition, what, timeout=GUARD):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never: " + what)
        time.sleep(0.005)


# -- runs held at a text inside a shell ---------------------------------------------------------

def bash_word(data):
    """Any bytes as one word of bash, $'...', control characters escaped."""
    return "$'" + "".join(chr(c) if 0x20 <= c < 0x7F and c not in b"'\\" else "\\x%02x" % c for c in data) + "'"


def held_command(prog, args, *stops):
    """prog with args as a command line that stops itself after writing each
    of stops in turn, as hold.at's preexec makes it do."""
    variables = hold.environment(prog, *stops)
    return "%s %s" % (" ".join(k.decode() + "=" + bash_word(v) for k, v in variables.items()),
                      " ".join(shlex.quote(a) for a in [EXE[prog]] + list(args)))


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except (FileNotFoundError, ProcessLookupError):
        return []


def program_under(root, prog, pump=None, timeout=GUARD):
    """The pid of the process below root (a shell) that runs prog, once it
    has started; pump(seconds) meanwhile, as hold.stopped takes it."""
    exe = os.path.realpath(EXE[prog])
    deadline = time.monotonic() + timeout
    while True:
        todo = children(root)
        while todo:
            pid = todo.pop()
            try:
                if os.readlink("/proc/%d/exe" % pid) == exe:
                    return pid
            except OSError:
                pass
            todo += children(pid)
        if time.monotonic() > deadline:
            raise AssertionError("%s never started under process %d" % (prog, root))
        if pump:
            pump(0.005)
        else:
            time.sleep(0.005)


def end_program(pid, prog):
    """Kills pid if it still runs prog: a held run that a failed test left."""
    try:
        if os.readlink("/proc/%d/exe" % pid) == os.path.realpath(EXE[prog]):
            os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def has_the_terminal(pid):
    """Whether pid's process group is the foreground one of its terminal."""
    fields = proc_file(pid, "stat").rsplit(")", 1)[-1].split()
    return len(fields) > 5 and fields[2] == fields[5]


class FifoText(hold.TextReader):
    """A FIFO for the standard error of a shell's job, read as the test
    chooses: with a line a pass the run waits in a write once the test stops
    reading, and goes on for as many bytes as it reads. A few kilobytes at a
    time, so that what the test lets through stays small."""

    CHUNK = 4096

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        # a writer of the test's own until the run has opened it: no end of file before
        self.keep = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        self.err = bytearray()

    def read_until(self, text):
        super().read_until(text)
        self.let_end()

    def written(self):
        """What the run has written so far: read, or waiting in the FIFO."""
        return len(self.err) + pipe_content(self.fd)

    def let_end(self):
        if self.keep is not None:
            os.close(self.keep)
            self.keep = None

    def hold(self, pid, meanwhile=lambda: None):
        """Until the FIFO is full and pid sleeps in its write; meanwhile() is
        called as it fills."""
        self.fill(pid, lambda: hold.state(pid) in (None, "Z", "X"), meanwhile)

    def finish(self):
        """Reads to the end; all that came."""
        self.let_end()
        return self.read_to_end()

    def close(self):
        self.let_end()
        os.close(self.fd)


class LinuxCase(Case):
    @classmethod
    def setUpClass(cls):
        require(*PROGRAMS)

    def held(self, prog, args, cwd):
        h = HeldRun(prog, args, cwd)
        self.addCleanup(h.close)
        return h

    def paced(self, prog, args, cwd, marks, pause):
        """A run through pipes that stops itself right after writing each of
        the texts `marks` to standard error, and is held there for `pause`
        seconds: the clock moves on while the run stands at a place it
        names. The exit status and standard error."""
        h = HeldRun(prog, args, cwd, preexec=hold.at(prog, *marks))
        self.addCleanup(h.close)
        for _ in marks:
            hold.stopped(h.pid, pump=h.pump)
            time.sleep(pause)
            hold.release(h.pid)
        return h.finish()

    def shell(self, cwd):
        s = Shell(cwd)
        self.addCleanup(s.close)
        return s

    def held_job(self, s, prog, args, stops, background=False):
        """prog as a job of the shell s that stops itself after writing each
        of stops. The job is a subshell running prog: it waits without
        looking at stops, so bash never sees the holds. Not for Ctrl-Z: bash
        would take the terminal back once the subshell stops, before prog
        has given it back. prog's pid and the output offset before the
        command line."""
        at = s.line("(%s; exit $?)" % held_command(prog, args, *stops) + (" &" if background else ""))
        pid = program_under(s.term.pid, prog, s.term.pump)
        self.addCleanup(end_program, pid, prog)
        return pid, at

    def assertResumesToTheEnd(self, prog, d, args):
        """The next run in d resumes from the context file there and ends with
        the files of an uninterrupted run of args, the context file gone."""
        r = pipe_run(prog, [], d)
        self.assertEqual(r.returncode, 0, r.stderr[-300:])
        self.assertIn(texts.READING_LINE[prog], r.stderr)
        self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)}, whole_files(prog, args))

    def kept_dir(self, prog, name, context):
        """A directory with a decimals file and, if asked, a context file of
        the class's saved ones, both old."""
        d = self.subdir(name)
        with open(os.path.join(d, first_file(prog)), "wb") as f:
            f.write(b"a decimals file of the user's\n")
        age(os.path.join(d, first_file(prog)))
        if context:
            with open(os.path.join(d, CONTEXT[prog]), "wb") as f:
                f.write(self.saved[prog])
            age(os.path.join(d, CONTEXT[prog]))
        return d

    def assertNoContext(self, prog, d):
        self.assertEqual([n for n in names(d) if n.startswith(CONTEXT[prog])], [])

    def assertSavedContext(self, prog, d, phase=None):
        data = read_or_none(os.path.join(d, CONTEXT[prog]))
        self.assertIsNotNone(data, "no context file")
        h = context_layout(prog).decode(data)  # a whole file, of the size its count gives
        if phase is not None:
            self.assertIn(h["phase"], phase if isinstance(phase, tuple) else (phase,))
        self.assertEqual(temp_files(d, CONTEXT[prog]), set())
        return h


# -- job control ------------------------------------------------------------------------------------

class JobControlTest(LinuxCase):
    def in_key_mode(self, s):
        return s.term.mode()[3] & (termios.ECHO | termios.ICANON) == 0

    def fg_held(self, s, pid):
        """fg for a job held at a text, which bash takes for running and so
        does not continue: released once it has the terminal, it goes on to
        its next text. The output offset before the command."""
        at = s.line("fg")
        wait_until(lambda: has_the_terminal(pid), "the job has the terminal")
        hold.release(pid)
        hold.stopped(pid, pump=s.term.pump)
        return at

    def test_started_with_ampersand_then_fg_computes_to_its_end_without_a_key(self):
        # Held in the background as it begins, and in the foreground as its
        # last file begins: it has fewer passes left there than the keys typed
        # (it takes one a pass at the most), which must be neither echoed nor
        # left for the shell.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                args = ["-n:100", "-t:-1"] + formula(prog)
                last = writer_text(prog, 100, last_file(prog))
                s = self.shell(d)
                pid, _ = self.held_job(s, prog, args, [FIRST_COMPUTATION[prog], last], background=True)
                self.assertEqual(s.prompt(), 0)
                hold.stopped(pid, pump=s.term.pump)
                self.assertEqual(s.term.mode(), s.user_mode)
                at = self.fg_held(s, pid)
                self.assertTrue(self.in_key_mode(s), "the run did not take the terminal after fg")
                s.term.queue(b"hello" + b"x" * 300)
                hold.release(pid)
                self.assertEqual(s.prompt(), 0, s.since_prompt()[-300:])
                self.assertAbsent(b"hello", s.term.out[at:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertEqual(s.run("echo $((6*7))X"), 0)
                self.assertIn(b"42X", s.term.out[at:])
                self.assertAbsent(b"command not found", s.term.out[at:])
                self.assertEqual(files_of(d), whole_files(prog, args))

    def test_escape_after_fg_saves(self):
        # Held in the background as it begins, and in the foreground as its
        # second phase begins, where ESC is typed.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                (second, phase), _ = later_phases(prog, count_of(JOB[prog]))
                s = self.shell(d)
                pid, _ = self.held_job(s, prog, JOB[prog], [FIRST_COMPUTATION[prog], second], background=True)
                self.assertEqual(s.prompt(), 0)
                hold.stopped(pid, pump=s.term.pump)
                at = self.fg_held(s, pid)
                self.assertTrue(self.in_key_mode(s), "the run did not take the terminal after fg")
                s.term.queue(ESC)
                hold.release(pid, to_keys=True)
                self.assertEqual(s.prompt(), 255, s.since_prompt()[-300:])
                self.assertIn(SAVING[prog], s.term.out[at:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertSavedContext(prog, d, phase)

    def test_ctrl_z_bg_and_fg_go_on_computing_and_take_escape(self):
        # The run is bash's own job, its texts into a FIFO that the test reads
        # as it chooses. Ctrl-Z comes while it waits in a write there (a run
        # held at a text would lose the stop); behind the shell it writes again
        # as the test reads; after fg it takes the terminal at its next pass,
        # and ESC saves its first computation: the test lets through far less
        # than that phase writes.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                fifo = FifoText(self.path(prog + ".fifo"))
                self.addCleanup(fifo.close)
                s = self.shell(d)
                s.line(s.command([EXE[prog]] + HELD[prog]) + " 2>" + shlex.quote(fifo.path))
                pid = program_under(s.term.pid, prog, s.term.pump)
                self.addCleanup(end_program, pid, prog)
                fifo.read_until(PRESS_ESC[prog])
                fifo.hold(pid)
                self.assertTrue(self.in_key_mode(s))
                s.send(b"\x1a")
                self.assertIn(s.prompt(), (128 + signal.SIGSTOP, 128 + signal.SIGTSTP))
                self.assertIn(b"Stopped", s.term.out)
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertNoContext(prog, d)
                # behind the shell: it computes on, and leaves the terminal alone
                at = s.line("bg")
                self.assertEqual(s.prompt(), 0)

                def terminal_untouched():
                    s.term.pump(0)
                    self.assertEqual(s.term.mode(), s.user_mode)

                written = fifo.written()
                self.assertTrue(fifo.pump(GUARD))  # a chunk's room in the FIFO

                def wrote_again():
                    terminal_untouched()
                    return fifo.written() > written
                wait_until(wrote_again, "no text after bg")
                fifo.hold(pid, meanwhile=terminal_untouched)
                self.assertAbsent(b"Stopped", s.term.out[at:])
                at = s.line("fg")
                wait_until(lambda: has_the_terminal(pid), "the job has the terminal")
                deadline = time.monotonic() + GUARD
                while not self.in_key_mode(s):
                    self.assertLess(time.monotonic(), deadline, "the run did not take the terminal after fg")
                    self.assertTrue(fifo.pump(0.02), "the run ended after fg")
                s.send(ESC)
                err = fifo.finish()
                self.assertEqual(s.prompt(), 255, s.since_prompt()[-300:])
                self.assertTrue(err.endswith(SAVING[prog] + b"\n"), err[-200:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertSavedContext(prog, d, COMPUTATION_PHASE[prog])

    def test_a_background_run_never_changes_the_terminal_mode(self):
        # Held in the background as it begins, until the shell waits for it
        # and a line typed ahead for the shell waits in the terminal: all of
        # the run, its end too, comes after them.
        prompt = re.compile(rb"<sh:\d+> ")
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                s = self.shell(d)
                pid, _ = self.held_job(s, prog, JOB[prog], [FIRST_COMPUTATION[prog]], background=True)
                self.assertEqual(s.prompt(), 0)
                hold.stopped(pid, pump=s.term.pump)
                at = s.line("wait $!")
                # the shell has read its line: the next one waits for it
                s.term.queue(b"echo typed$((1+1))\n")
                hold.release(pid)
                deadline = time.monotonic() + GUARD
                modes, start = {repr(s.term.mode())}, at
                while not prompt.search(s.term.out, start):
                    self.assertLess(time.monotonic(), deadline, "the background run did not end")
                    start = max(at, len(s.term.out) - 16)
                    s.term.pump(0.005)
                    modes.add(repr(s.term.mode()))
                self.assertEqual(modes, {repr(s.user_mode)})
                self.assertEqual(s.prompt(), 0, s.since_prompt()[-300:])
                self.assertEqual(s.prompt(), 0)
                self.assertIn(b"typed2", s.term.out[at:])
                self.assertEqual(s.term.mode(), s.user_mode)
                self.assertAbsent(b"Stopped", s.term.out[at:])
                self.assertEqual(files_of(d), whole_files(prog, JOB[prog]))


class PipelineTest(LinuxCase):
    def test_into_head_leaves_the_terminal_mode(self):
        # head ends the pipeline early: the program dies by SIGPIPE.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                cmd = " ".join([EXE[prog], "-i", "-n:100000", "-c"] + formula(prog)) + " | head -20"
                p = self.pty_argv(["/bin/sh", "-c", cmd], d)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(len(re.findall(rb"\d+:  \d{5}(?: \d{5}){9}\n", p.text())), 20)
                self.assertNoContext(prog, d)

    def test_sigpipe_from_its_texts_restores_the_terminal(self):
        # The texts into head, the keys and the decimals at the terminal: the
        # run has its key mode when head goes and its next text gets SIGPIPE.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                cmd = (" ".join([EXE[prog]] + HELD[prog]) +
                       ' 2>&1 >/dev/tty | head -c 20000 >/dev/null; echo "ST=${PIPESTATUS[*]}"')
                p = self.pty_argv(["/bin/bash", "-c", cmd], d)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertIn(b"ST=%d 0" % (128 + signal.SIGPIPE), p.out)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertNoContext(prog, d)

    def test_into_cat_reads_no_key(self):
        # ESC and a line typed while the run is held as it begins stay for the
        # next reader: all of its passes come after them, the first past the
        # interval between looks at the keys.
        script = ('%s | cat; s=${PIPESTATUS[0]}; IFS= read -r line; '
                  'printf "ST=%%s GOT[%%s]\\n" "$s" "$line"')
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                command = held_command(prog, JOB[prog], FIRST_COMPUTATION[prog])
                p = self.pty_argv(["/bin/bash", "-c", script % command], d)
                pid = program_under(p.pid, prog, p.pump)
                hold.stopped(pid, pump=p.pump)
                self.assertEqual(p.mode(), p.initial_mode)
                keys = ESC + b"hello\r"
                p.send(keys)
                wait_until(lambda: p.pending_input() == len(keys), "the keys wait in the terminal")
                sent = len(p.out)
                hold.release(pid, to_keys=True)
                self.assertEqual(p.wait(), 0)
                self.assertIn(b"ST=0 GOT[\x1bhello]", p.out)
                # the run went on after the keys had come
                self.assertIn(b"Writing", p.out[sent:])
                self.assertAbsent(SAVING[prog], p.out)
                self.assertNoContext(prog, d)

    def test_ctrl_c_still_saves(self):
        # Ctrl-C while the run is held as its first computation begins: the
        # save is of that phase.
        script = 'trap : INT; %s | cat; echo "ST=${PIPESTATUS[0]}"'
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                command = held_command(prog, JOB[prog], FIRST_COMPUTATION[prog])
                p = self.pty_argv(["/bin/bash", "-c", script % command], d)
                pid = program_under(p.pid, prog, p.pump)
                hold.stopped(pid, pump=p.pump)
                p.send(b"\x03")
                wait_until(lambda: hold.pending(pid, signal.SIGINT), "SIGINT waits for the run")
                hold.release(pid)
                self.assertEqual(p.wait(), 0)
                self.assertIn(b"ST=255", p.out)
                self.assertIn(SAVING[prog], p.out)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertSavedContext(prog, d, COMPUTATION_PHASE[prog])
                self.assertResumesToTheEnd(prog, d, JOB[prog])

    def pty_argv(self, argv, d, **options):
        p = PtyRun(argv, d, own_mode=True, **options)
        self.addCleanup(p.close)
        return p


# -- ESC and periodic saves between refresh points ---------------------------------------------

# What a series' context counts, its value as the series begins, and the
# most that one pass adds to it: 64 steps of the e series fused into a pass,
# 31 terms of an arctangent, whose count goes by odd powers.
FIRST_PASS = {"vorla": ("term", 2, 64), "vorla16": ("term", 2, 64),
              "pi": ("series_n", 1, 2 * 31), "pi32": ("series_n", 1, 2 * 31)}
# A refresh time that no run here comes near: no progress line at all.
NO_REFRESH = "-t:3600"


class QuickEscapeTest(LinuxCase):
    def hold_with_keys(self, p, keys):
        """Types keys while p is held, and once they all wait in the terminal
        lets it go past the interval between its looks at the keys."""
        hold.stopped(p.pid, pump=p.pump)
        p.send(keys)
        wait_until(lambda: p.pending_input() == len(keys), "the keys wait in the terminal")
        hold.release(p.pid, to_keys=True)

    def test_escape_acts_well_within_a_second_under_a_long_refresh_time(self):
        # Held as its first computation begins with ESC typed, longer than the
        # interval between looks at the keys: under a refresh time of 5 s the
        # first pass looks, and the save is of that pass. A run that looked
        # only at refresh points would save, if at all, 5 s into the series.
        # The bound is the program's own: a look every tenth of a second,
        # after one pass at the most.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                args = ["-n:20000", "-t:5"] + formula(prog, 3)
                heading, phase = (texts.E_HEADING_1, 1) if prog in E_PROGRAMS else (b"Computing atn(1/57)", 7)
                p = self.pty(prog, args, d, preexec=hold.at(prog, heading))
                self.hold_with_keys(p, ESC)
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertTrue(p.out.rstrip(b"\r\n").endswith(SAVING[prog]), p.out[-200:])
                saved = self.assertSavedContext(prog, d, phase)
                counter, start, most = FIRST_PASS[prog]
                self.assertLessEqual(saved[counter] - start, most, "ESC was taken after the first pass")
                self.assertResumesToTheEnd(prog, d, args)

    def test_a_phase_shorter_than_the_refresh_time_sees_escape(self):
        # No progress line at all: held as a phase begins with ESC typed, the
        # phase's first look, at its first pass, takes it.
        cases = {prog: ["-n:20000", NO_REFRESH] + formula(prog, 3) for prog in PROGRAMS}
        for prog, args in cases.items():
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                text, phase = ((writer_text(prog, 20000, "E.1"), 2) if prog in E_PROGRAMS
                               else (b"Computing atn(1/682)", 9))
                p = self.pty(prog, args, d, preexec=hold.at(prog, text))
                self.hold_with_keys(p, ESC)
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertIsNone(re.search(texts.METHOD_PROGRESS, p.out))
                self.assertTrue(p.out.rstrip(b"\r\n").endswith(SAVING[prog]), p.out[-200:])
                self.assertSavedContext(prog, d, phase)
                self.assertEqual(p.pending_input(), 0)
                self.assertResumesToTheEnd(prog, d, args)

    def test_keys_left_unread_at_the_end_are_discarded(self):
        # Held as its last file begins with the keys typed: it has fewer
        # passes left than keys, and takes one a pass at the most.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                args = ["-n:100", "-t:-1"] + formula(prog)
                p = self.pty(prog, args, d, preexec=hold.at(prog, writer_text(prog, 100, last_file(prog))))
                hold.stopped(p.pid, pump=p.pump)
                self.assertEqual(p.mode()[3] & termios.ECHO, 0)
                keys = b"x" * 300 + b"\r"
                p.send(keys)
                wait_until(lambda: p.pending_input() == len(keys), "the keys wait in the terminal")
                hold.release(p.pid)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertEqual(p.pending_input(), 0)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertAbsent(b"xxx", p.out)
                self.assertEqual(files_of(d), whole_files(prog, args))

    def test_periodic_saves_between_refresh_points_and_across_series(self):
        # Each series of formula 3 is held for 0.3 s as it begins: none needs
        # to last the save interval, all four together outlast it, so the
        # save is due by the first pass of the last one. The saves' clock must
        # run across the series and not wait for refresh points.
        headings = [b"Computing atn(1/%d)" % x for x in (57, 239, 682, 12943)]
        args = ["-n:20000", "-f:3"]
        for prog in PI_PROGRAMS:
            writer = texts.entry(prog, announced(20000, BITS[prog]), "PI.3")
            for refresh in ([], [NO_REFRESH]):
                with self.subTest(prog=prog, refresh=refresh):
                    d = self.subdir(prog + "".join(refresh))
                    status, err = self.paced(prog, args + refresh + ["-s:1"], d, headings, 0.3)
                    self.assertEqual(status, 0, err[-300:])
                    self.assertIn(SAVING[prog], err[err.index(headings[0]):err.index(writer)], err[-600:])
                    if refresh:
                        self.assertIsNone(re.search(texts.METHOD_PROGRESS, err))
                    self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)},
                                     whole_files(prog, args))


# -- counts and prompts -------------------------------------------------------------------------------

class CountsTest(LinuxCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.saved = saved_contexts()

    def refusals(self):
        """(prog, args, stdin, the message that ends standard error, whether
        a context file may be there, whether the run ends before it takes
        the directory's lock), stdin "zero" for /dev/zero."""
        cases = []
        first = b"Decimal number ? "
        for prog in PROGRAMS:
            f = formula(prog)
            for args, shown in ((["-n:-5"], b"-5"), (["-n:99999999999999"], b"99999999999999"),
                                (["-n:4294967296"], b"4294967296"), (["-n:-5", "-i"], b"-5"),
                                (["-i", "-n:" + "9" * 50], b"9" * 40), (["-n:-0000007"], b"-0000007")):
                cases.append((prog, args + f, None, OUT_OF_RANGE % shown, True, False))
            # a sign alone, no digits, or digits with more after them
            for args, shown in ((["-n:-"], b"-"), (["-n:abc"], b"abc"), (["-n:12x"], b"12x"),
                                (["-n:12x", "-i"], b"12x")):
                cases.append((prog, args + f, None, COUNT_NOT_A_NUMBER % shown, True, True))
            # a line of answers is refused whole, at the question it was read for
            for stdin, end in ((b"-5\n", first + OUT_OF_RANGE % b"-5"),
                               (b"99999999999999 0 1\n", first + OUT_OF_RANGE % b"99999999999999"),
                               (b"abc\n", first + NOT_A_NUMBER % b"abc"),
                               (b"1e6\n", first + NOT_A_NUMBER % b"1e6"),
                               (b"12abc 7\n", first + NOT_A_NUMBER % b"12abc 7"),
                               (b"x" * 5000 + b"\n", first + NOT_A_NUMBER % (b"x" * 40)),
                               (b"1" * 5000 + b"\n", first + NOT_A_NUMBER % (b"1" * 40)),
                               (b"\x01\x02 ?? 100\n", first + NOT_A_NUMBER % b"?? ?? 100"),
                               ("zero", first + NOT_A_NUMBER % (b"?" * 40)),
                               (b"", INPUT_ENDED[prog]),
                               (b"\n\n  \n", INPUT_ENDED[prog])):
                cases.append((prog, [], stdin, end, False, False))
            # a count of 0, or none: the prompts, which meet the end
            for args in (["-n:-0"], ["-n:"]):
                cases.append((prog, args + f, None, INPUT_ENDED[prog], False, False))
        cases += [("vorla", ["-n500"], None, INPUT_ENDED["vorla"], False, False),
                  ("vorla", [], b"100\n1e6\n", b"Refresh time ? " + NOT_A_NUMBER % b"1e6", False, False),
                  ("vorla16", [], b"100 1e6\n", first + NOT_A_NUMBER % b"100 1e6", False, False),
                  ("pi", [], b"100 0\n", INPUT_ENDED["pi"], False, False),
                  ("pi", [], b"100 0\n1x\n", b"Formula (1,2,3) ? " + NOT_A_NUMBER % b"1x", False, False),
                  ("pi32", [], b"100 0 x\n", first + NOT_A_NUMBER % b"100 0 x", False, False)]
        return cases

    def run_refused(self, prog, args, stdin, d):
        if stdin == "zero":
            with open("/dev/zero", "rb") as zero:
                return subprocess.run([EXE[prog]] + args, cwd=d, stdin=zero, capture_output=True, timeout=GUARD)
        return pipe_run(prog, args, d, stdin=stdin)

    def test_refusals_touch_no_file(self):
        for n, (prog, args, stdin, end, context, lockless) in enumerate(self.refusals()):
            with self.subTest(prog=prog, args=args, stdin=stdin if stdin is None or len(stdin) < 50 else len(stdin)):
                d = self.kept_dir(prog, "%s-%d" % (prog, n), context)
                before = snapshot(d)
                r = self.run_refused(prog, args, stdin, d)
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertTrue(r.stderr.endswith(end), r.stderr[-300:])
                if lockless:
                    # one line, and not even the lock made
                    self.assertEqual(r.stderr, end)
                    self.assertFalse(os.path.exists(os.path.join(d, LOCKS[prog])))
                self.assertEqual(r.stdout, b"")
                self.assertEqual(sorted(names(d)), sorted(before))
                self.assertEqual(snapshot(d), before)

    def test_prompt_refusals_after_i_delete_nothing(self):
        # -i with no count: the prompts come after the options' scan; an
        # answer that ends the run must still leave the paused run's file.
        for prog in PROGRAMS:
            for stdin, end in ((b"", INPUT_ENDED[prog]), (b"abc\n", NOT_A_NUMBER % b"abc"),
                               (b"-5\n", OUT_OF_RANGE % b"-5")):
                with self.subTest(prog=prog, stdin=stdin):
                    d = self.kept_dir(prog, "%s-%r" % (prog, stdin), True)
                    before = snapshot(d)
                    r = pipe_run(prog, ["-i"], d, stdin=stdin)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertTrue(r.stderr.endswith(end), r.stderr[-300:])
                    self.assertEqual(sorted(names(d)), sorted(before))
                    self.assertEqual(snapshot(d), before)

    def test_an_endless_answer_is_read_no_further_than_its_longest(self):
        # /dev/zero ends the run (a hang would meet the guard's timeout); so
        # does a gigabyte of NULs in a file whose offset, shared with the run,
        # tells how far it read: an answer's longest and a buffer of stdio.
        for prog in PROGRAMS:
            with self.subTest(prog=prog, stdin="/dev/zero"):
                d = self.subdir(prog + "-device")
                r = self.run_refused(prog, [], "zero", d)
                self.assertEqual(r.returncode, 255)
                self.assertTrue(r.stderr.endswith(NOT_A_NUMBER % (b"?" * 40)), r.stderr[-300:])
                self.assertEqual(names(d), [])
            with self.subTest(prog=prog, stdin="file"):
                d = self.subdir(prog + "-file")
                zeros = self.path(prog + ".zeros")
                with open(zeros, "wb") as f:
                    f.truncate(1 << 30)
                with open(zeros, "rb") as f:
                    r = subprocess.run([EXE[prog]], cwd=d, stdin=f, capture_output=True, timeout=GUARD)
                    taken = os.lseek(f.fileno(), 0, os.SEEK_CUR)
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertTrue(r.stderr.endswith(NOT_A_NUMBER % (b"?" * 40)), r.stderr[-300:])
                self.assertLessEqual(taken, LONGEST_ANSWER + 1 + os.stat(zeros).st_blksize)
                self.assertEqual(names(d), [])

    def test_counts_taken(self):
        # -n:+5 is 5, -n:0012 is 12, blanks before the digits are dropped; a
        # count alone from a pipe answers vorla, a line of two its two questions.
        cases = [(prog, [arg] + formula(prog), None, count)
                 for prog in PROGRAMS for arg, count in (("-n:+5", 5), ("-n:0012", 12), ("-n: 7", 7),
                                                         ("-n:  +7", 7))]
        cases += [("vorla", [], b"100\n", 100), ("vorla16", [], b"+100\n", 100), ("pi", [], b"100 0 2\n", 100),
                  ("vorla", [], b"  100  0\n", 100)]
        for prog, args, stdin, count in cases:
            with self.subTest(prog=prog, args=args, stdin=stdin):
                d = self.subdir("%s-%s-%r" % (prog, args, stdin))
                r = pipe_run(prog, args, d, stdin=stdin)
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertIn(texts.count_line(count), r.stderr)
                name = "PI.%s" % (args[-1][-1] if args else "2") if prog in PI_PROGRAMS else "E.1"
                self.assertEqual(decimals_of(read(os.path.join(d, name)))[:count], reference(prog)[:count])

    def test_at_a_terminal_an_answer_that_is_not_a_number_asks_again(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                # a line with a word that is not a number answers nothing
                steps = [(b"Decimal number ? ", b"abc\n"), (b"Decimal number ? ", b"??\n"),
                         (b"Decimal number ? ", b"1e6\n"), (b"Decimal number ? ", b"100 1e6\n"),
                         (b"Decimal number ? ", b"100\n"), (b"Refresh time ? ", b"x\n"),
                         (b"Refresh time ? ", b"0\n")]
                if prog in PI_PROGRAMS:
                    steps += [(b"Formula (1,2,3) ? ", b"two\n"), (b"Formula (1,2,3) ? ", b"2\n")]
                p = self.pty(prog, [], d, steps=steps)
                self.assertEqual(p.wait(), 0, p.out[-300:])
                self.assertEqual(p.done, len(steps))
                self.assertEqual(p.out.count(b"Decimal number ? "), 5)
                self.assertAbsent(b"is not a number", p.out)
                self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)},
                                 whole_files(prog, ["-n:100"] + formula(prog, 2)))

    def test_at_a_terminal_a_count_out_of_range_is_refused(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.kept_dir(prog, prog, False)
                before = snapshot(d)
                p = self.pty(prog, [], d, steps=[(b"Decimal number ? ", b"-5\n")])
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertTrue(p.text().endswith(OUT_OF_RANGE % b"-5"), p.out[-200:])
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(snapshot(d), before)


# -- the thread count -------------------------------------------------------------------------------

# -j values refused, and the value as the message shows it.
REFUSED_THREADS = [("-j:0", b"0"), ("-j:1025", b"1025"), ("-j:-3", b"-3"), ("-j:+3", b"+3"), ("-j: 3", b" 3"),
                   ("-j:3 ", b"3 "), ("-j:3x", b"3x"), ("-j:abc", b"abc"), ("/J=0000", b"0000"),
                   ("-j:99999999999999999999", b"99999999999999999999"), ("-j:4294967297", b"4294967297"),
                   ("-j:" + "1" * 50, b"1" * 40), ("-j:\x1b[2J", b"?[2J"), ("-j", b""), ("-j:", b"")]
# And taken: the same files as a run without -j.
TAKEN_THREADS = ["-j:1", "-j:0004", "/J=2", "-jx3", "-j:1024"]
SMALL = ["-n:200"]


class ThreadsTest(LinuxCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.saved = saved_contexts(["-j:1"])

    def test_refused_counts_end_before_any_file(self):
        # In an empty directory nothing appears, not even the lock; beside a
        # paused run and a decimals file nothing changes, -i deletes nothing,
        # and -c writes no decimals.
        for prog in PROGRAMS:
            for n, (arg, shown) in enumerate(REFUSED_THREADS):
                for kept in (False, True):
                    args = SMALL + formula(prog) + ([arg, "-i", "-c"] if kept else [arg])
                    with self.subTest(prog=prog, args=args):
                        d = self.kept_dir(prog, "%s-%d-%s" % (prog, n, kept), True) if kept \
                            else self.subdir("%s-%d" % (prog, n))
                        before, listing = snapshot(d), sorted(os.listdir(d))
                        r = pipe_run(prog, args, d)
                        self.assertEqual(r.returncode, 255, r.stderr[-300:])
                        self.assertEqual(r.stderr, texts.threads_refused(shown))
                        self.assertEqual(r.stdout, b"")
                        self.assertEqual(sorted(os.listdir(d)), listing)
                        self.assertEqual(snapshot(d), before)

    def test_refused_at_a_terminal_the_mode_is_kept(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, SMALL + formula(prog) + ["-j:0"], d, own_mode=True)
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertEqual(p.text(), texts.threads_refused(b"0"))
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(os.listdir(d), [])

    def test_taken_counts_write_the_files_of_a_run_without_j(self):
        for prog in PROGRAMS:
            for arg in TAKEN_THREADS:
                with self.subTest(prog=prog, arg=arg):
                    d = self.subdir("%s-%s" % (prog, arg))
                    r = pipe_run(prog, SMALL + formula(prog) + [arg], d)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertEqual(r.stdout, b"")
                    self.assertIn(texts.count_line(200), r.stderr)
                    self.assertEqual(files_of(d), whole_files(prog, SMALL + formula(prog)))

    def test_under_c_standard_output_is_the_same(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                plain = pipe_run(prog, SMALL + formula(prog) + ["-c"], self.subdir(prog))
                threaded = pipe_run(prog, SMALL + formula(prog) + ["-c", "-j:2"], self.subdir(prog + "-j"))
                self.assertEqual((plain.returncode, threaded.returncode), (0, 0), threaded.stderr[-300:])
                self.assertEqual(threaded.stdout, plain.stdout)
                files = whole_files(prog, SMALL + formula(prog))
                self.assertEqual(threaded.stdout, b"".join(files[name] + b"\n" for name in sorted(files)))
                self.assertEqual(decimals_of(files[first_file(prog)])[:200], reference(prog)[:200])

    def test_a_run_saved_with_one_count_resumes_with_another(self):
        # The context file was saved under -j:1; the count is not kept in it.
        for prog in PROGRAMS:
            for arg in ("-j:3", "-j:1"):
                with self.subTest(prog=prog, arg=arg):
                    d = self.subdir("%s-%s" % (prog, arg))
                    with open(os.path.join(d, CONTEXT[prog]), "wb") as f:
                        f.write(self.saved[prog])
                    r = pipe_run(prog, [arg], d)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertIn(texts.READING_LINE[prog], r.stderr)
                    self.assertEqual(files_of(d), whole_files(prog, ["-n:1000", "-t:-1"] + formula(prog)))

    def test_the_usage_text_names_it_after_the_save_line(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["--help"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout, texts.usage(prog, EXE[prog]))
                self.assertIn(b"\n -s:x to save the data every x seconds\n"
                              b" -j:x to use x threads (default: all CPUs)\n", r.stdout)
            with self.subTest(prog=prog, at="prompts"):
                r = pipe_run(prog, ["-j:2"], self.subdir(prog))
                self.assertEqual(r.returncode, 255, r.stderr[-300:])
                self.assertTrue(r.stderr.endswith(texts.usage(prog, EXE[prog]) + texts.PROMPTS[prog]
                                                  + INPUT_ENDED[prog]), r.stderr[-300:])


# -- streams -------------------------------------------------------------------------------------------

class StreamsTest(LinuxCase):
    def expected_decimals(self, prog, count, raw=False):
        """What the model writes, its digits held to the true decimals."""
        if prog in PI_PROGRAMS:
            files = [pi_digits(count, 2, BITS[prog])]
        else:
            m = e_model(count, BITS[prog])
            files = [m.e1, m.e2]
        for digits in files:
            self.assertEqual(digits[:count], reference(prog)[:count])
        return b"".join(layout(digits, raw) + b"\n" for digits in files)

    def test_standard_output_holds_the_decimals_alone(self):
        for prog in PROGRAMS:
            for raw in ([], ["-r"]):
                with self.subTest(prog=prog, raw=raw):
                    d = self.subdir(prog + "".join(raw))
                    r = pipe_run(prog, ["-n:1200", "-c"] + raw + formula(prog, 2), d)
                    self.assertEqual(r.returncode, 0, r.stderr[-300:])
                    self.assertEqual(r.stdout, self.expected_decimals(prog, 1200, bool(raw)))
                    self.assertIn(texts.count_line(1200), r.stderr)
                    self.assertIn(b"Writing", r.stderr)
                    self.assertIsNone(re.search(rb"\d{5} \d{5}|\d{50}", r.stderr))
                    self.assertEqual(names(d), [])

    def test_without_c_standard_output_is_empty(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                r = pipe_run(prog, ["-n:1200"] + formula(prog, 2), d)
                self.assertEqual(r.returncode, 0, r.stderr[-300:])
                self.assertEqual(r.stdout, b"")
                self.assertIn(texts.count_line(1200), r.stderr)
                self.assertTrue(names(d))

    def test_a_full_standard_output_is_a_failure(self):
        # 1000 decimals fit the output buffer and fail at the flush; 30000 fail
        # in the middle.
        for prog in PROGRAMS:
            for count in (1000, 30000):
                with self.subTest(prog=prog, count=count):
                    d = self.subdir("%s-%d" % (prog, count))
                    with open("/dev/full", "wb") as full:
                        r = subprocess.run([EXE[prog], "-n:%d" % count, "-c"] + formula(prog, 2), cwd=d,
                                           stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                                           timeout=GUARD)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertTrue(r.stderr.endswith(STDOUT_FAILED), r.stderr[-300:])
                    self.assertEqual(r.stderr.count(STDOUT_FAILED), 1)
                    self.assertEqual(names(d), [])


# -- signals and the hang-up ---------------------------------------------------------------------------

class SignalsTest(LinuxCase):
    def test_sigterm_sighup_and_sigint_save_like_escape(self):
        # Held in the first computation and in the first decimals file.
        for prog in PROGRAMS:
            args = HELD[prog]
            writer_entry = texts.entry(prog, announced(count_of(args), BITS[prog]), first_file(prog))
            for where, text, phase in (("computing", FIRST_COMPUTATION[prog], COMPUTATION_PHASE[prog]),
                                       ("writing", writer_entry, WRITER_PHASE[prog])):
                for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                    with self.subTest(prog=prog, where=where, signal=sig.name):
                        d = self.subdir("%s-%s-%s" % (prog, where, sig.name))
                        h = self.held(prog, args, d)
                        h.read_until(text)
                        h.hold()
                        os.kill(h.proc.pid, sig)
                        status, err = h.finish()
                        self.assertEqual(status, 255, err[-300:])
                        self.assertTrue(err.endswith(SAVING[prog] + b"\n"), err[-200:])
                        saved = self.assertSavedContext(prog, d, phase)
                        if where == "writing" and prog in E_PROGRAMS:
                            self.assertEqual(saved["elapsed"], 0)
                        self.assertResumesToTheEnd(prog, d, args)

    def waiting_in_its_first_computation(self, p, prog):
        """Reads p's terminal up to its first computation and no more: with a
        line a pass the run soon waits in a write there, as that phase writes
        many times what the terminal holds."""
        p.wait_key_mode()
        p.read_until(FIRST_COMPUTATION[prog])
        wait_until(lambda: (hold.writing(p.pid) or (None,))[0] == 2, "the run waits in a write to the terminal")

    def test_the_hang_up_of_the_terminal_saves(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, HELD[prog], d)
                self.waiting_in_its_first_computation(p, prog)
                # closes the master side, keeping its descriptor number taken
                null = os.open(os.devnull, os.O_RDWR)
                os.dup2(null, p.master)
                os.close(null)
                wait_until(p.exited, "the run ended after the hang-up")
                self.assertEqual(p.status, 255)
                self.assertSavedContext(prog, d, COMPUTATION_PHASE[prog])
                self.assertResumesToTheEnd(prog, d, HELD[prog])

    def test_ctrl_c_at_a_terminal_saves(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                p = self.pty(prog, HELD[prog], d, own_mode=True)
                self.waiting_in_its_first_computation(p, prog)
                p.send(b"\x03")
                self.assertEqual(p.wait(), 255, p.out[-300:])
                self.assertTrue(p.out.rstrip(b"\r\n").endswith(SAVING[prog]), p.out[-200:])
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertSavedContext(prog, d, COMPUTATION_PHASE[prog])
                self.assertResumesToTheEnd(prog, d, HELD[prog])

    def test_a_second_ctrl_c_ends_at_once(self):
        # The console texts go into a pipe that is not read: once it is full
        # the run waits in a write, where the first Ctrl-C's stop cannot be
        # acted on yet. The terminal stays on standard input and output, so
        # the run has its key mode to give back.
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                held_r, held_w = os.pipe()
                self.addCleanup(os.close, held_r)

                def texts_into_the_pipe():
                    os.dup2(held_w, 2)
                    os.close(held_w)

                p = self.pty(prog, HELD[prog], d, own_mode=True, preexec=texts_into_the_pipe)
                os.close(held_w)
                capacity = fcntl.fcntl(held_r, fcntl.F_GETPIPE_SZ)
                wait_until(lambda: p.mode()[3] & termios.ECHO == 0, "key mode")
                wait_until(lambda: pipe_content(held_r) >= capacity - 4096 and hold.sleeps_in_a_write(p.pid),
                           "the run waits in a write")
                woken = wakeups(p.pid)
                os.kill(p.pid, signal.SIGINT)
                wait_until(lambda: p.exited() or (wakeups(p.pid) > woken and not hold.pending(p.pid, signal.SIGINT)
                                                  and hold.sleeps_in_a_write(p.pid)), "the first Ctrl-C taken")
                self.assertFalse(p.exited(), "the first Ctrl-C ended the run: %r" % p.status)
                os.kill(p.pid, signal.SIGINT)
                self.assertEqual(p.wait(), -signal.SIGINT)
                texts = b""
                while select.select([held_r], [], [], 0)[0]:
                    data = os.read(held_r, 1 << 16)
                    if not data:
                        break
                    texts += data
                self.assertAbsent(SAVING[prog], texts)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertNoContext(prog, d)

    def test_signals_at_a_prompt_keep_their_default_action(self):
        for prog in PROGRAMS:
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(prog=prog, signal=sig.name, at="pipe"):
                    d = self.subdir("%s-%s" % (prog, sig.name))
                    proc = subprocess.Popen([EXE[prog], "-i"], cwd=d, stdin=subprocess.PIPE,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    try:
                        err = b""
                        while b"Decimal number ? " not in err:
                            data = proc.stderr.read1(4096)
                            self.assertTrue(data, err)
                            err += data
                        os.kill(proc.pid, sig)
                        self.assertEqual(proc.wait(timeout=GUARD), -sig)
                    finally:
                        proc.kill()
                        proc.wait()
                        proc.stdin.close()
                        proc.stderr.close()
                    self.assertEqual(names(d), [])
            with self.subTest(prog=prog, at="terminal"):
                d = self.subdir(prog + "-terminal")
                p = self.pty(prog, [], d, own_mode=True)
                p.read_until(b"Decimal number ? ")
                p.send(b"\x03")
                self.assertEqual(p.wait(), -signal.SIGINT)
                self.assertEqual(p.mode(), p.initial_mode)
                self.assertEqual(names(d), [])


# -- vorla -s ---------------------------------------------------------------------------------------------

class VorlaSaveTest(LinuxCase):
    def test_periodic_save_is_a_whole_file_that_resumes_after_sigkill(self):
        for prog in E_PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                h = self.held(prog, HELD[prog] + ["-s:1"], d)
                h.read_until(texts.E_HEADING_1)
                h.hold()
                time.sleep(1.2)  # the save interval passes while the run waits
                h.read_until(SAVING[prog])
                h.hold()  # past the save: the file is whole by now
                saved = self.assertSavedContext(prog, d, 1)
                self.assertGreaterEqual(saved["elapsed"], 1000)
                self.assertEqual(saved["count"], 20000)
                h.proc.kill()
                h.finish()
                self.assertResumesToTheEnd(prog, d, HELD[prog])

    def test_no_periodic_save_while_a_decimals_file_is_written(self):
        for prog in E_PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                h = self.held(prog, HELD[prog] + ["-s:1"], d)
                entry = texts.entry(prog, announced(20000, BITS[prog]), "E.1")
                h.read_until(entry)
                at = h.err.index(entry)
                h.hold()
                self.assertAbsent(b"\nProven decimals", h.err[at:])  # held in the writer
                time.sleep(1.2)  # the save interval passes while the run waits
                status, err = h.finish()
                self.assertEqual(status, 0, err[-300:])
                heading_2 = err.index(texts.E_HEADING_2, at)
                self.assertAbsent(SAVING[prog], err[at:heading_2])
                self.assertIn(SAVING[prog], err[heading_2:])  # due since the writer: the first poll saves
                self.assertEqual({n: read(os.path.join(d, n)) for n in names(d)}, whole_files(prog, HELD[prog]))

    def test_a_complete_run_removes_its_periodic_save(self):
        d = self.subdir("vorla")
        # Held past the save interval as the series begins: its first pass
        # looks at the clock and saves.
        count = 20000
        status, err = self.paced("vorla", ["-n:%d" % count, "-s:1"], d, [texts.E_HEADING_1], 1.2)
        self.assertEqual(status, 0, err[-300:])
        entry = texts.entry("vorla", announced(count, BITS["vorla"]), "E.1")
        self.assertIn(SAVING["vorla"], err[err.index(texts.E_HEADING_1):err.index(entry)])
        self.assertEqual(sorted(names(d)), ["E.1", "E.2"])
        for name in ("E.1", "E.2"):
            self.assertEqual(decimals_of(read(os.path.join(d, name)))[:count], REF["e"][:count])

    def test_usage_text_has_the_save_line_after_the_refresh_line(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["--help"], self.dir)
                self.assertIn(b"\n -t:x to display the percentage every x seconds (default=2s)\n"
                              b" -s:x to save the data every x seconds\n", r.stdout)


# -- the terminal's width ---------------------------------------------------------------------------

def tokens_regex(tokens, prefix=False):
    """The regex of a line, or of any of its beginnings."""
    def whole(t):
        return {"num": rb"\d+", "spaces": b" *", "cents": rb"(?:\.\d\d)?"}.get(t, re.escape(t))

    def start(t):
        if t in ("num", "spaces"):
            return {"num": rb"\d*", "spaces": b" *"}[t]
        if t == "cents":
            return rb"(?:|\.|\.\d|\.\d\d)"
        return b"(?:" + b"|".join(re.escape(t[:i]) for i in range(len(t) + 1)) + b")"

    if not prefix:
        return b"".join(whole(t) for t in tokens)
    if not tokens:
        return b""
    return b"(?:" + start(tokens[0]) + b"|" + whole(tokens[0]) + tokens_regex(tokens[1:], True) + b")"


PERCENT = ["spaces", "num", b".", "num", b"%  "]
REWRITTEN = {
    "method": PERCENT + [b"Terms:", "num", b"  Term/sec:", "num", b"  Time:", "num", "cents", b"s"],
    "writer": PERCENT + [b"Decimal/sec:", "num", b" Time:", "num", "cents", b"s"],
    "vorla saving": [SAVING["vorla"][1:]],
    "pi saving": [SAVING["pi"][1:]],
}


class LineWidthTest(LinuxCase):
    def rewritten_lines(self, raw):
        """The lines that start with a carriage return and rewrite the one
        before (progress, final and saving lines)."""
        segments = [s for s in re.findall(rb"\r(?!\n)([^\r\n]*)", raw) if s]
        return [s for s in segments if re.match(rb" *\d+\.\d\d%|Saving", s)], segments

    def check_lines(self, raw, columns):
        lines, segments = self.rewritten_lines(raw)
        self.assertGreater(len(lines), 10)
        for s in segments:
            if s not in lines:
                self.assertAbsent(ERASE, s)
        cut = 0
        for line in lines:
            self.assertTrue(line.endswith(ERASE), line)
            text = line[:-len(ERASE)]
            self.assertAbsent(ERASE, text)
            whole = any(re.fullmatch(tokens_regex(t), text) for t in REWRITTEN.values())
            if columns and len(text) == columns - 1:
                cut += 1
                self.assertTrue(any(re.fullmatch(tokens_regex(t, True), text) for t in REWRITTEN.values()), text)
            else:
                self.assertTrue(whole, text)
                if columns:
                    self.assertLess(len(text), columns - 1)
        if columns:
            self.assertGreater(cut, 0)

    def test_rewritten_lines_erase_the_rest_and_never_wrap(self):
        for prog in PROGRAMS:
            for columns in (40, 12, 0):
                with self.subTest(prog=prog, columns=columns):
                    def size():
                        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

                    whole = self.pty(prog, ["-n:400", "-t:-1"] + formula(prog), self.subdir("%s-%d" % (prog, columns)),
                                     preexec=size)
                    self.assertEqual(whole.wait(), 0)
                    stopped = self.pty(prog, ["-n:400", "-t:-1"] + formula(prog),
                                       self.subdir("%s-%d-esc" % (prog, columns)), preexec=size,
                                       typed=b"x" * 20 + ESC)
                    self.assertEqual(stopped.wait(), 255)
                    raw = bytes(whole.raw) + bytes(stopped.raw)
                    self.check_lines(raw, columns)
                    saving = SAVING[prog][1:]
                    self.assertIn(b"\r" + (saving[:columns - 1] if columns else saving) + ERASE, raw)

    def test_in_a_pipe_the_lines_are_unchanged(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["-n:400", "-t:-1"] + formula(prog), self.subdir(prog))
                self.assertEqual(r.returncode, 0)
                self.assertAbsent(ERASE, r.stderr)
                self.assertAbsent(b"\x1b", r.stderr)
                lines, _ = self.rewritten_lines(r.stderr)
                self.assertGreater(len(lines), 10)
                for line in lines:
                    self.assertTrue(any(re.fullmatch(tokens_regex(t), line) for t in REWRITTEN.values()), line)


# -- the other build, --help, --version, rates ----------------------------------------------------------

class BuildsTest(LinuxCase):
    def test_vorla_and_vorla16_refuse_each_others_context_file(self):
        for maker, reader in (("vorla16", "vorla"), ("vorla", "vorla16")):
            for args in ([], ["-n:1000"]):
                with self.subTest(saved_by=maker, read_by=reader, args=args):
                    d = self.subdir("%s-%s-%s" % (maker, reader, args))
                    p = self.pty(maker, ["-n:1000", "-t:-1"], d, typed=b"xxxx" + ESC)
                    self.assertEqual(p.wait(), 255)
                    age(os.path.join(d, CONTEXT[maker]))
                    before = snapshot(d)
                    r = pipe_run(reader, args, d)
                    self.assertEqual(r.returncode, 255, r.stderr[-300:])
                    self.assertTrue(r.stderr.endswith(FOREIGN[reader]), r.stderr[-300:])
                    self.assertAbsent(texts.DAMAGED_END, r.stderr)
                    self.assertEqual(snapshot(d), before)
                    # the maker takes its own file back
                    self.assertResumesToTheEnd(maker, d, ["-n:1000", "-t:-1"])

    def test_help_writes_the_usage_text_to_standard_output(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                d = self.subdir(prog)
                with open(os.path.join(d, CONTEXT[prog]), "wb") as f:
                    f.write(b"not read")
                age(os.path.join(d, CONTEXT[prog]))
                before = snapshot(d)
                r = pipe_run(prog, ["--help"], d, stdin=b"100\n0\n1\n")
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, b"")
                self.assertIn(b"Syntax: %s [parameters]" % EXE[prog].encode(), r.stdout)
                self.assertIn(b" -n:x to compute x decimals\n", r.stdout)
                self.assertTrue(r.stdout.endswith(b"-" * 64 + b"\n"), r.stdout[-100:])
                self.assertAbsent(b"Decimal number ?", r.stdout)
                self.assertEqual(snapshot(d), before)
            with self.subTest(prog=prog, at="terminal"):
                p = self.pty(prog, ["--help"], self.subdir(prog + "-terminal"))
                self.assertEqual(p.wait(), 0)
                self.assertAbsent(b"Decimal number ?", p.out)

    def test_version(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["--version"], self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, prog.encode() + b" 1.0\n", b""))
                self.assertEqual(names(self.dir), [])

    def test_rates_under_a_negative_refresh_time_come_from_the_interval(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = pipe_run(prog, ["-n:3000", "-t:-1"] + formula(prog), self.subdir(prog))
                self.assertEqual(r.returncode, 0)
                rates = [int(x) for x in re.findall(rb"Term/sec:(\d+)  Time:\d+s", r.stderr)]
                writer = [int(x) for x in re.findall(rb"Decimal/sec:(\d+) Time:\d+s", r.stderr)]
                for name, figures in (("Term/sec", rates), ("Decimal/sec", writer)):
                    self.assertGreater(len(figures), 100, name)
                    self.assertLess(max(figures), 2**31, name)
                    self.assertGreater(sum(1 for x in figures if x > 0), len(figures) // 2, name)


if __name__ == "__main__":
    unittest.main()

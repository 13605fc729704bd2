"""The programs under test, their reference decimals, and runs through pipes."""
import atexit
import collections
import fcntl
import functools
import os
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time

from .files import files_of

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

EXE = {"vorla": os.environ.get("VORLA", ""), "vorla16": os.environ.get("VORLA16", ""),
       "pi": os.environ.get("PI", ""), "pi32": os.environ.get("PI32", "")}
BITS = {"vorla": 32, "vorla16": 16, "pi": 16, "pi32": 32}
# Only a guard against a hang, in seconds; no test depends on how fast anything is.
GUARD = 120.0

# The module that forces an engine (tests/engine_force.cpp). With
# VORLA_PI_ENGINE (passes or split) in the tests' environment, every run a
# test starts has it preloaded and runs on that engine.
ENGINE = os.environ.get("ENGINE", "")


def engine_forced():
    return os.environ.get("VORLA_PI_ENGINE", "")


@functools.lru_cache(maxsize=None)
def _runtime(prog):
    """The sanitizer runtime that prog links, which must come first in
    LD_PRELOAD; None for a plain build."""
    out = subprocess.run(["ldd", EXE[prog]], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].startswith(("libasan.so", "libtsan.so")):
            return parts[2]
    return None


def preload(prog, *libraries):
    """LD_PRELOAD for prog with these modules, after its sanitizer runtime,
    and the engine module where an engine is forced."""
    first = _runtime(prog)
    forced = [ENGINE] if engine_forced() and ENGINE else []
    return ":".join(([first] if first else []) + list(libraries) + forced)


def engine_preexec(prog, then=None):
    """A preexec that preloads the engine module where an engine is forced
    and nothing else is preloaded; then `then`, which may set its own."""
    def apply():
        if engine_forced() and "LD_PRELOAD" not in os.environ:
            os.environ["LD_PRELOAD"] = preload(prog)
        if then:
            then()
    return apply


def _reference(variable, name):
    with open(os.environ.get(variable) or os.path.join(HERE, "ref", name)) as f:
        return f.read().strip()


# The true decimals, from tests/ref (written by make_ref.py with mpmath).
REF = {"e": _reference("E_REF", "e.txt"), "pi": _reference("PI_REF", "pi.txt")}


def require(*progs):
    """Ends the test process when a program is not given."""
    missing = [p for p in progs if not os.access(EXE[p], os.X_OK)]
    if missing:
        sys.exit("set %s to the programs" % ", ".join(p.upper() for p in missing))


@functools.lru_cache(maxsize=None)
def _sanitizers(prog):
    """The sanitizers prog's build was made with: "address", "thread"."""
    with open(EXE[prog], "rb") as f:
        data = f.read()
    return {name for name, marker in (("address", b"__asan_init"), ("thread", b"__tsan_init")) if marker in data}


def sanitized(prog):
    """An address-sanitizer build, which cannot run in a small address space."""
    return "address" in _sanitizers(prog)


def thread_sanitized(prog):
    """A ThreadSanitizer build: a signal that comes while the program sleeps
    in a write(2) is handled only once the write returns."""
    return "thread" in _sanitizers(prog)


def instrumented(prog):
    """A build with the address or the thread sanitizer, whose runs take
    several times as long."""
    return bool(_sanitizers(prog))


# -- limits put on a child, for preexec ------------------------------------------------------

def fsize_limit(size, killing=False):
    """Files may not grow past `size` bytes. A write that would make them
    fails instead of killing the process; with `killing`, SIGXFSZ keeps its
    default action, as under `ulimit -f`, and the program must ignore it."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL if killing else signal.SIG_IGN)
    return apply


# A user and group that own nothing here, for the runs that must not be root.
OTHER_UID = 65534
# And the owner of the files planted by someone else.
STRANGER_UID = 12345


def can_switch_user():
    return os.geteuid() == 0


def as_user(uid):
    """The child runs as uid (and as its group), with no other groups."""
    def apply():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return apply


def _open_to_all(path):
    """Whether another user can pass through every directory from / to path."""
    path = os.path.realpath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


@functools.lru_cache(maxsize=None)
def reachable_root():
    """A directory that another user can reach: the temporary directory, or
    /tmp or /var/tmp where that one lies in a directory of mode 700."""
    for base in (tempfile.gettempdir(), "/tmp", "/var/tmp"):
        if os.path.isdir(base) and _open_to_all(base):
            return base
    raise AssertionError("no directory here that another user can reach")


@functools.lru_cache(maxsize=None)
def _reachable_programs():
    """Copies of the programs where another user can run them: a build in a
    clone under a home directory of mode 700 is out of that user's reach."""
    d = tempfile.mkdtemp(prefix="programs_", dir=reachable_root())
    atexit.register(shutil.rmtree, d, True)
    os.chmod(d, 0o755)
    copies = {}
    for prog, exe in EXE.items():
        if exe:
            copies[prog] = os.path.join(d, prog)
            shutil.copy2(exe, copies[prog])
            os.chmod(copies[prog], 0o755)
    return copies


def executable(prog, user=None):
    """The program to start: the build's own, or for another user a copy of
    it that this user can reach."""
    return _reachable_programs()[prog] if user is not None else EXE[prog]


FAULT_INJECT = os.environ.get("FAULT_INJECT", "")


def faults(**variables):
    """The child runs with the fault-injection library preloaded and these
    of its variables (FAULT_OPEN, FAULT_READ, FAULT_MALLOC_AFTER) set."""
    def apply():
        os.environ["LD_PRELOAD"] = ":".join([FAULT_INJECT] + ([ENGINE] if engine_forced() and ENGINE else []))
        os.environ.update(variables)
    return apply


def address_space(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def close_stdin():
    os.close(0)


def chain(*fns):
    def run_all():
        for fn in fns:
            if fn:
                fn()
    return run_all


# -- runs through pipes ------------------------------------------------------------------

def run(prog, args, cwd, stdin=None, preexec=None, timeout=GUARD, stderr=subprocess.STDOUT, user=None):
    """Standard output, with standard error in it unless `stderr` says
    otherwise. stdin: bytes to feed, None for /dev/null, "closed" for no
    descriptor 0 at all. user: the uid to run as (as_user)."""
    if stdin == "closed":
        preexec, stdin = chain(preexec, close_stdin), None
    if user is not None:
        preexec = chain(preexec, as_user(user))
    preexec = engine_preexec(prog, preexec)
    return subprocess.run([executable(prog, user)] + list(args), cwd=cwd, input=stdin,
                          stdin=subprocess.DEVNULL if stdin is None else None,
                          stdout=subprocess.PIPE, stderr=stderr,
                          preexec_fn=preexec, timeout=timeout)


# Named as in subprocess.CompletedProcess.
Whole = collections.namedtuple("Whole", "returncode stdout files")
_whole = {}


def uninterrupted(prog, args, stdin=None):
    """Exit status, output and files of a run in a directory of its own,
    made once per test process."""
    key = (prog, tuple(args), stdin)
    if key not in _whole:
        with tempfile.TemporaryDirectory() as d:
            r = run(prog, args, d, stdin=stdin)
            _whole[key] = Whole(r.returncode, r.stdout, files_of(d))
    return _whole[key]


def pipe_content(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0)))[0]


def run_blocked(prog, args, cwd, preexec=None, on_output=None):
    """Runs with its output going to a pipe that is not read until it is
    full: with -t:-1 that is within the first passes of the first series.
    The run then waits in its next progress line; once it has waited for
    50 ms, more than a save interval of 8 ticks has passed when it goes on.
    A run that ends first is read as it is.
    on_output(bytes so far) is called as the output comes in. Returns
    (exit status, output)."""
    proc = subprocess.Popen([EXE[prog]] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=preexec)
    try:
        fd = proc.stdout.fileno()
        capacity = fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)
        deadline = time.monotonic() + GUARD
        # Full (to within a page) and unchanged for 50 ms: the run waits.
        before = -1
        while proc.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError("%s %s never filled its pipe" % (prog, args))
            time.sleep(0.05)
            now = pipe_content(fd)
            if now == before and now >= capacity - 4096:
                break
            before = now
        out = bytearray()
        while True:
            if time.monotonic() > deadline:
                raise AssertionError("%s %s did not end" % (prog, args))
            if select.select([fd], [], [], 0.05)[0]:
                data = os.read(fd, 1 << 16)
                if not data:
                    break
                out += data
                if on_output:
                    on_output(bytes(out))
        return proc.wait(timeout=GUARD), bytes(out)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()


def whole_files(prog, args, stdin=None):
    """The files of an uninterrupted run, which must end well."""
    w = uninterrupted(prog, args, stdin)
    assert w.returncode == 0, (prog, args, w.stdout[-500:])
    return w.files

#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets under fuzz/corpus/.

The context files are saved by the programs themselves: each is run on a
pseudo-terminal with -t:-1 (every pass a refresh point, one key taken at
each) and keys typed ahead, some that are not ESC and then ESC, so that the
save falls in every phase. Truncated and lengthened copies of some of them
are added, which the programs must refuse. Command lines and prompt answers
are written out directly.

    fuzz/make_seeds.py BIN_DIR [TARGET...]
        BIN_DIR holds vorla, vorla16, pi and pi32; without targets, all of them
"""
import hashlib
import os
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from testlib.terminal import PtyRun  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")


def saved_context(binary, args, context, keys_before_esc, answers=b""):
    """Runs binary in a fresh directory with the keys typed ahead; returns the
    context file it leaves on ESC, or None when the run ended first."""
    work = tempfile.mkdtemp(prefix="seed-")
    try:
        typed = answers + b"x" * keys_before_esc + b"\x1b"
        with PtyRun([binary] + args, work, typed=typed) as run:
            status = run.wait(timeout=60)
        path = os.path.join(work, context)
        if status != 255 or not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)


def keep(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def sweep(binary, args, context, classify, answers=b"", limit=2000):
    """ESC after more and more keys; one file for each class of save."""
    found = {}
    m = 0
    while m < limit:
        data = saved_context(binary, args, context, m, answers)
        if data is None:
            break
        found.setdefault(classify(data), (m, data))
        m = max(m + 1, int(m * 1.07))
    return found


def vorla_seeds(binary, target, header, field):
    def phase(data):
        return struct.unpack_from(field, data, 8)[0]

    saves = []
    for count in (60, 300):
        for cls, (m, data) in sorted(sweep(binary, ["-n:%d" % count, "-t:-1"], "vorla.$$$", phase).items()):
            keep(target, "n%d-phase%d-key%d" % (count, cls, m), data)
            saves.append(data)
    # A run of 0 decimals, asked for at the prompts.
    for cls, (m, data) in sorted(sweep(binary, [], "vorla.$$$", phase, answers=b"0 -1\n").items()):
        keep(target, "n0-phase%d-key%d" % (cls, m), data)
    damaged(target, saves[0], header)


def pi_seeds(binary, target, bits):
    header, phase_at = (32, 10) if bits == 16 else (40, 12)
    size = bits // 8

    def where(data):
        phase = struct.unpack_from("<I", data, phase_at)[0]
        count = struct.unpack_from("<I", data, 0)[0]
        limbs = int(count / (0.30102999566398120 * bits) + 2.5)
        cache57 = data[header + 3 * size * limbs:header + 4 * size * limbs]
        # phase 5 holds two series: before and after atn(1/57) is cached
        return (phase, phase == 5 and any(cache57))

    saves = []
    for count in (60, 300):
        for formula in (1, 2, 3):
            args = ["-n:%d" % count, "-f:%d" % formula, "-t:-1"]
            for (phase, second), (m, data) in sorted(sweep(binary, args, "pi.$$$", where).items()):
                keep(target, "n%d-f%d-phase%d%s-key%d" % (count, formula, phase, "b" if second else "", m), data)
                saves.append(data)
    damaged(target, saves[0], header)


def damaged(target, data, header):
    for name, cut in (("empty", b""), ("short-header", data[:header - 1]), ("header-only", data[:header]),
                      ("short-numbers", data[:header + 4]), ("one-byte-short", data[:-1]),
                      ("one-byte-long", data + b"\0")):
        keep(target, "damaged-" + name, cut)


def cmdline_seeds():
    # program (0 vorla, 1 vorla16, 2 pi, 3 pi32), the arguments, the prompt answers
    lines = [
        (0, ["vorla", "-n:100"], b""),
        (0, ["vorla", "-n:100", "-n:200"], b""),
        (0, ["vorla", "/N:100", "-t:5", "-r", "-c"], b""),
        (0, ["vorla", "-n"], b""),
        (0, ["vorla", "-n:abc", "-i"], b""),
        (0, ["vorla", "100"], b"5 2\n"),
        (0, ["vorla", "-h", "-n:7"], b"1000\n3\n"),
        (0, ["vorla", "-t:4294967295", "-nx500", "-N500"], b""),
        (1, ["vorla16", "-t:40000", "-n:315641"], b""),
        (1, ["vorla16", "-cat", "-", "/"], b"12abc 7\n"),
        (2, ["pi", "-n:100", "-f:2", "extra"], b"50 3 1\n"),
        (2, ["pi", "-f:4", "-n:100"], b""),
        (2, ["pi", "-f:65537", "-n:100", "-s:60"], b""),
        (2, ["pi", "-h", "-s:-1", "-i", "-r", "-c"], b"1000 3 2\n"),
        (2, ["pi", "-x", "", "/q"], b"+ - 9\n\n"),
        (3, ["pi32", "-t:40000", "-f:65538", "-n:200000"], b""),
        (3, ["pi32", "-s:-1", "-h"], b"1000000 -1 3\n"),
        # --help and --version, alone and not
        (0, ["vorla", "--help"], b""),
        (1, ["vorla16", "--version"], b""),
        (2, ["pi", "--help"], b"5 6 1\n"),
        (3, ["pi32", "--version"], b""),
        (3, ["pi32", "--help", "-n:5"], b"1 2 3\n"),
        # counts out of range, and -i with them
        (0, ["vorla", "-n:-1", "-i"], b""),
        (1, ["vorla16", "-i", "-n:99999999999999"], b""),
        (2, ["pi", "-n:5", "-i", "-n:4294967296"], b""),
        (3, ["pi32", "-n:-0", "-h"], b"-7 1 1\n"),
        (0, ["vorla", "-s:5", "-n:-"], b""),
        # thread counts, taken and refused
        (0, ["vorla", "-j:4", "-n:100", "/J=0004"], b""),
        (1, ["vorla16", "-jx1024", "-j:2"], b""),
        (2, ["pi", "-j:1025", "-n:100", "-f:1"], b""),
        (3, ["pi32", "-j:3", "-i", "-j: 3"], b""),
        (0, ["vorla", "-j:99999999999999999999", "x"], b"5 6\n"),
        (2, ["pi", "-j", "extra"], b"5 6 1\n"),
        (3, ["pi32", "-j:+3x\x01"], b""),
        # prompts that refuse an answer
        (2, ["pi", "-i", "-h"], b"abc 1 2\n"),
        (0, ["vorla", "x", "-i"], b"5 junk\n"),
        (2, ["pi", "extra"], b"1\n" + b"7" * 5000 + b"\n"),
    ]
    for program, args, answers in lines:
        data = bytes([program, len(args) - 1]) + b"".join(a.encode() + b"\0" for a in args) + answers
        keep("cmdline", "args-" + hashlib.sha1(data).hexdigest()[:12], data)


def prompt_seeds():
    for answers in (b"1000 3 2\n", b"\n\n   42\n", b"abc 12\n", b"-5\n", b"+\n", b"99999999999\n",
                    b"12abc 7", b"", b"1\0 2\n", b"4294967296 -2147483648 65537", b"\t\v\f\r 8 -",
                    # answers that are not numbers, shown cut and with '?'
                    b"abc 100 2\n", b"12abc 7 1\n", b"- \n1\n", b"\x01\x7f\x80\xff abc\tz\r\n", b"x" * 50 + b"\n",
                    # counts at and beyond the range
                    b"-0 -2 -1\n", b"4294967295 1 1\n", b"-" + b"1234567890" * 5 + b"\n", b"0\n",
                    # lines at and over 4096 bytes
                    b" " * 4095 + b"7\n8\n", b" " * 4096 + b"7\n", b"5 " + b"x" * 4998 + b"\n8\n",
                    b"7" * 5000 + b"\n5\n"):
        keep("prompts", "answers-" + hashlib.sha1(answers).hexdigest()[:12], answers)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = os.path.abspath(sys.argv[1])
    makers = {
        "vorla_context": lambda: vorla_seeds(os.path.join(bin_dir, "vorla"), "vorla_context", 28, "<I"),
        "vorla16_context": lambda: vorla_seeds(os.path.join(bin_dir, "vorla16"), "vorla16_context", 20, "<H"),
        "pi_context": lambda: pi_seeds(os.path.join(bin_dir, "pi"), "pi_context", 16),
        "pi32_context": lambda: pi_seeds(os.path.join(bin_dir, "pi32"), "pi32_context", 32),
        "cmdline": cmdline_seeds,
        "prompts": prompt_seeds,
    }
    for target in sys.argv[2:] or makers:
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
        makers[target]()
    for target in sorted(os.listdir(CORPUS)):
        print("%s: %d seeds" % (target, len(os.listdir(os.path.join(CORPUS, target)))))


if __name__ == "__main__":
    main()

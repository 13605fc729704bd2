"""The README's example sessions against what the programs print now.

Each fenced block that starts with "$ " is a session: its commands run in
turn in a directory of their own, and what they write is compared with the
lines under each command as a terminal would show them (a line rewritten
after a carriage return shows its last text), with the figures of the clock
and the rates masked and trailing blanks dropped.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import programs  # noqa: E402
from testlib.programs import HERE  # noqa: E402

README = os.path.join(os.path.dirname(HERE), "README.md")
# Figures that depend on the machine and the moment.
CLOCK = [(re.compile(rb"Term/sec:\d+"), b"Term/sec:#"),
         (re.compile(rb"Decimal/sec:\d+"), b"Decimal/sec:#"),
         (re.compile(rb"Time:\d+(\.\d+)?s"), b"Time:#s"),
         (re.compile(rb"Total time: \d+\.\d+s"), b"Total time: #s")]


def sessions(text):
    """[(line number, [(command, [expected lines])])] of every block that
    starts with a prompt."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            end = lines.index("```", i + 1)
            body = lines[i + 1:end]
            if body and body[0].startswith("$ "):
                steps = []
                for line in body:
                    if line.startswith("$ "):
                        steps.append((line[2:], []))
                    else:
                        steps[-1][1].append(line)
                found.append((i + 2, steps))
            i = end
        i += 1
    return found


def shown(output):
    """The lines a terminal shows for output written through a pipe: of each
    line, the last text after a carriage return."""
    rows = []
    for line in output.split(b"\n"):
        parts = [p for p in line.split(b"\r") if p]
        rows.append(parts[-1] if parts else b"")
    if rows and rows[-1] == b"":
        rows.pop()  # the line feed that ends the last line
    return rows


def masked(line):
    for pattern, mask in CLOCK:
        line = pattern.sub(mask, line)
    return line.rstrip(b" ")


def run_step(command, cwd):
    words = shlex.split(command)
    if words[0] in programs.EXE:
        return programs.run(words[0], words[1:], cwd).stdout
    return subprocess.run(words, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=programs.GUARD, check=True).stdout


class TranscriptsTest(unittest.TestCase):
    def test_every_session_prints_what_the_readme_shows(self):
        with open(README, encoding="utf-8") as f:
            found = sessions(f.read())
        self.assertGreaterEqual(len(found), 2, "the README's sessions of vorla and pi")
        for line_number, steps in found:
            with tempfile.TemporaryDirectory() as cwd:
                for command, expected in steps:
                    with self.subTest(line=line_number, command=command):
                        got = [masked(row) for row in shown(run_step(command, cwd))]
                        want = [masked(row.encode()) for row in expected]
                        self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()

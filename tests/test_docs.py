"""The manual pages as man shows them at 80 columns, and the README's commands.

MAN_DIR holds the pages as installed: vorla.1.gz and pi.1.gz, and the links
vorla16.1.gz and pi32.1.gz to them.
"""
import functools
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testlib import texts  # noqa: E402
from testlib.programs import HERE  # noqa: E402

ROOT = os.path.dirname(HERE)
MAN_DIR = os.environ["MAN_DIR"]
PAGES = {"vorla": "vorla", "vorla16": "vorla", "pi": "pi", "pi32": "pi"}
# Every glyph other than ASCII that the pages are meant to show: the hyphen
# groff adds where it breaks a word, the bullets of a list, the o of Størmer.
HYPHEN = "\u2010"
GLYPHS = {HYPHEN, "\u2022", "\u00f8"}
WIDTH = 78

FORMULAS = ("16*atn(1/5) - 4*atn(1/239)",
            "48*atn(1/18) + 32*atn(1/57) - 20*atn(1/239)",
            "176*atn(1/57) + 28*atn(1/239) - 48*atn(1/682) + 96*atn(1/12943)")


@functools.lru_cache(maxsize=None)
def render(page, locale):
    """The page as man shows it on a terminal of 80 columns, and what groff
    warned about."""
    env = dict(os.environ, LC_ALL=locale, MANWIDTH="80")
    for variable in ("MANPAGER", "PAGER", "MAN_KEEP_FORMATTING", "MANOPT"):
        env.pop(variable, None)
    shown = subprocess.run(["man", "--warnings=w", "-l", os.path.join(MAN_DIR, page + ".1.gz")], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    # Not to a terminal, man leaves out the overstrikes of bold and underline.
    return shown.stdout.decode("utf-8"), shown.stderr.decode("utf-8", "replace"), shown.returncode


def prose(text):
    """The text as one line: words broken at a line end joined again, runs of
    blanks made one."""
    return " ".join(re.sub(HYPHEN + r"\n\s*", "", text).split())


class ManPageTest(unittest.TestCase):
    def test_every_page_renders_without_warnings_within_78_columns(self):
        for page in PAGES:
            for locale in ("C.UTF-8", "C"):
                with self.subTest(page=page, locale=locale):
                    text, warnings, status = render(page, locale)
                    self.assertEqual(status, 0, warnings)
                    self.assertEqual(warnings, "")
                    wide = [line for line in text.split("\n") if len(line) > WIDTH]
                    self.assertEqual(wide, [])
                    name = text.split("NAME\n", 1)[1].split("\n\n", 1)[0]
                    self.assertIn(page, re.findall(r"[a-z0-9]+", name.split(" - ")[0]))

    def test_only_the_glyphs_meant(self):
        for page in ("vorla", "pi"):
            with self.subTest(page=page):
                text = render(page, "C.UTF-8")[0]
                self.assertEqual({c for c in text if ord(c) > 127} - GLYPHS, set())
                # groff's hyphen only where it breaks a word, never for a - typed
                for line in text.split("\n"):
                    self.assertNotIn(HYPHEN, line[:-1])
                self.assertEqual(render(page, "C")[0].isascii(), True)

    def test_formulas_as_computed(self):
        shown = prose(render("pi", "C.UTF-8")[0])
        for formula in FORMULAS:
            self.assertTrue(formula in shown, formula)
        self.assertIn("Størmer", shown)

    def test_messages_as_the_programs_write_them(self):
        for page, prog in (("vorla", "vorla"), ("pi", "pi")):
            shown = prose(render(page, "C.UTF-8")[0])
            messages = [texts.BUSY[prog], texts.CLOSED_OUTPUT, texts.NOT_YOURS[prog], texts.FOREIGN[prog],
                        texts.SAVE_ERROR, texts.INSUFFICIENT, texts.PRESS_ESC[prog], texts.threads_refused(b"X"),
                        texts.E_INPUT_ENDED if prog == "vorla" else texts.INPUT_ENDED,
                        texts.value_refused(b"Decimals count", b"X"), texts.value_refused(b"Refresh time", b"X"),
                        texts.value_refused(b"Save interval", b"X"), texts.cannot_write(b"REASON"),
                        texts.directory_at(b"NAME"), texts.LIMITED["vorla16" if prog == "vorla" else "pi"],
                        texts.READING_LINE[prog]]
            if prog == "pi":
                messages.append(texts.value_refused(b"Formula", b"X"))
            for message in messages:
                with self.subTest(page=page, message=message):
                    self.assertTrue(prose(message.decode()) in shown)


class ReadmeTest(unittest.TestCase):
    def test_title_sentence_then_the_two_commands(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            head = f.read().split("\n")
        self.assertTrue(head[0].startswith("# "), head[0])
        self.assertEqual(head[1], "")
        fence = head.index("```")
        sentence = " ".join(head[2:fence]).strip()
        self.assertEqual(sentence.count(". "), 0, sentence)
        end = head.index("```", fence + 1)
        build, test = head[fence + 1:end]
        self.assertIn("--target", build)
        with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as f:
            ci = f.read().split("\n")
        self.assertIn(test, ci)
        self.assertIn(build, ci)


if __name__ == "__main__":
    unittest.main()

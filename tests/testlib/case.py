"""A TestCase with a temporary directory of its own."""
import os
import re
import tempfile
import unittest

from .programs import EXE, engine_preexec, reachable_root
from .terminal import PtyRun


class Case(unittest.TestCase):
    # The directory where another user can reach it (mode 755, its parents
    # open), for the tests that run a program as that user.
    reachable = False

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="%s_" % type(self).__name__,
                                          dir=reachable_root() if self.reachable else None)
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        if self.reachable:
            os.chmod(self.dir, 0o755)

    def path(self, name):
        return os.path.join(self.dir, name)

    def subdir(self, name):
        d = os.path.join(self.dir, re.sub(r"[^\w.-]", "_", name))
        os.mkdir(d)
        return d

    def pty(self, prog, args, cwd=None, **options):
        """prog on a pseudo-terminal (PtyRun's options), closed at the end of the test."""
        options["preexec"] = engine_preexec(prog, options.get("preexec"))
        p = PtyRun([EXE[prog]] + list(args), cwd or self.dir, **options)
        self.addCleanup(p.close)
        return p

    def assertAbsent(self, text, out):
        """assertNotIn that shows the end of the output only, not all of it."""
        self.assertFalse(text in out, "%r in output ending %r" % (text, bytes(out[-300:])))

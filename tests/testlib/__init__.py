"""What the Python tests of vorla, vorla16 and pi share.

programs  the programs under test, the reference decimals, runs through
          pipes, limits put on a child, uninterrupted runs kept per process
terminal  one runner on a real pseudo-terminal
models    the truncating arithmetic on Python integers: sizing, the decimals
          writer, the two e methods, the arctangent series and pi's formulas
files     the decimals-file layout, the codecs of vorla.$$$ and pi.$$$, and
          plain file helpers
texts     the programs' fixed texts and the patterns of their changing lines
case      a TestCase with a temporary directory of its own
"""

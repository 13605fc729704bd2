#!/usr/bin/env python3
# Writes the true decimals (digits after the point) of e and pi, from mpmath,
# one line each, no point and no integer part:
#   python3 tests/ref/make_ref.py e 1000100 > tests/ref/e.txt
#   python3 tests/ref/make_ref.py pi 1000100 > tests/ref/pi.txt
import sys
import mpmath

which, count = sys.argv[1], int(sys.argv[2])
mpmath.mp.dps = count + 30
value = mpmath.e if which == "e" else mpmath.pi
s = mpmath.nstr(+value, count + 20, strip_zeros=False)
point = s.index(".")
sys.stdout.write(s[point + 1:point + 1 + count] + "\n")

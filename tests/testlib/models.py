"""The programs' truncating fixed-point arithmetic on Python integers.

A number of N limbs of w bits is the integer of its limbs with limb 0, the
integer limb, most significant: 1 is B^(N-1), B = 2^w. Everything truncates,
as the programs do; nothing here runs or reads them. The models are held to
the true decimals of tests/ref by the tests themselves.
"""
import functools
import math

PI_WEIGHTS = {1: ((16, 5), (-4, 239)),
              2: ((48, 18), (32, 57), (-20, 239)),
              3: ((176, 57), (28, 239), (-48, 682), (96, 12943))}
PI_SERIES = {f: tuple(k for _, k in weights) for f, weights in PI_WEIGHTS.items()}


# -- sizing ------------------------------------------------------------------------

def digits_per_limb(bits):
    return math.log10(2.0) * bits


def limbs_for(count, bits):
    return math.floor(count / digits_per_limb(bits) + 2.5)


def announced_of_limbs(n_limbs, bits):
    """D, the decimals the writer announces; it draws D + 1."""
    return math.floor((n_limbs - 1) * digits_per_limb(bits))


def announced(count, bits):
    return announced_of_limbs(limbs_for(count, bits), bits)


def drop_interval(bits):
    """k: the writer hands one limb fewer to each digit after every k digits."""
    return math.ceil(digits_per_limb(bits))


def lead_of(value, n_limbs, bits):
    """Position (1 = limb 0) of the first limb that is not zero; N + 1 for 0."""
    return n_limbs + 1 if value == 0 else n_limbs - (value.bit_length() - 1) // bits


# -- the decimals writer -------------------------------------------------------------

def write_digits(value, n_limbs, bits):
    """The D + 1 digits the writer draws from the fraction of `value`. Ten
    times the fraction of n limbs, k times over, gives the same k digits as
    10^k times it once; then the last limb is dropped."""
    k, shift_one = drop_interval(bits), bits * (n_limbs - 1)
    v, n, left, out = value & ((1 << shift_one) - 1), n_limbs, announced_of_limbs(n_limbs, bits) + 1, []
    while left > 0:
        m = min(k, left)
        shift = bits * (n - 1)
        v *= 10 ** m
        out.append(str(v >> shift).zfill(m))
        v &= (1 << shift) - 1
        left -= m
        n -= 1
        v >>= bits
    return "".join(out)


def writer_number(value, n_limbs, bits, drawn):
    """The writer's number, all N limbs, once it has drawn `drawn` digits
    from `value`: each digit multiplies positions 2..n by 10, n the limbs in
    use; limb 0 and the limbs that have dropped out keep what they held."""
    k, mask = drop_interval(bits), (1 << bits) - 1
    top = value >> (bits * (n_limbs - 1))
    v, n, frozen, left = value & ((1 << (bits * (n_limbs - 1))) - 1), n_limbs, 0, drawn
    while left > 0:
        m = min(k, left)
        v = (v * 10 ** m) & ((1 << (bits * (n - 1))) - 1)
        left -= m
        if m == k:
            frozen |= (v & mask) << (bits * (n_limbs - n))
            v >>= bits
            n -= 1
    return (top << (bits * (n_limbs - 1))) | (v << (bits * (n_limbs - n))) | frozen


def writer_limbs(n_limbs, bits, drawn):
    """n, the limbs in use for the writer's last digit after `drawn` digits."""
    return n_limbs - (drawn - 1) // drop_interval(bits)


# -- e ------------------------------------------------------------------------------------

class EModel:
    """vorla's two methods on N limbs of `bits`: the series with its term's
    lead, then the nested division from the last divisor of the series."""

    def __init__(self, count, bits):
        self.count, self.bits = count, bits
        self.N = limbs_for(count, bits)
        self.D = announced(count, bits)
        self.k = drop_interval(bits)
        self.one = 1 << (bits * (self.N - 1))
        for self.term, _, _, self.S in self.series():
            pass
        for _, self.X in self.nested():
            pass
        self.e1 = write_digits(self.S, self.N, bits)
        self.e2 = write_digits(self.X, self.N, bits)

    def series(self):
        """(term_number, lead, e_term, e_sum) after each pass of method 1.
        A division moves the lead on when the limb at the lead gives 0; a
        term whose lead has passed the last limb is not added."""
        N, bits, mask = self.N, self.bits, (1 << self.bits) - 1
        t, s, term, lead = self.one, 0, 2, 1
        while lead <= N:
            d, term = term, term + 1
            t //= d
            if (t >> (bits * (N - lead))) & mask == 0:
                lead += 1
            if lead <= N:
                s += t
            yield term, lead, t, s

    def nested(self):
        """(nested_divisor, e_sum) after each pass of method 2."""
        x, d = 0, self.term
        while d > 2:
            d -= 1
            x = (x + self.one) // d
            yield d, x

    def series_at(self, term):
        """The series' (lead, e_term, e_sum) after the pass that leaves
        term_number at `term`; None past its end."""
        return next(((lead, t, s) for n, lead, t, s in self.series() if n == term), None)

    def nested_at(self, divisor):
        """The nested division's e_sum after the pass that leaves
        nested_divisor at `divisor`; None past its end."""
        return next((x for d, x in self.nested() if d == divisor), None)

    def passes(self, phase):
        """Passes (refresh tests) of a phase: terms or divisions, or digits."""
        return self.term - 2 if phase in (1, 3) else self.D + 1


@functools.lru_cache(maxsize=None)
def e_model(count, bits):
    return EModel(count, bits)


# -- arctangents and pi ------------------------------------------------------------------------

class Arctangent:
    """atn(1/k) = 1/k - 1/(3k^3) + ... on N limbs of `bits`, pass by pass.

    A pass divides the power by k^2 (by k twice for k of 256 and more, which
    truncates to the same), divides it by the odd n into the term, and adds
    or subtracts a term that is not zero, flipping the sign. The series ends
    after the pass whose power or term is zero; `after` goes on past that
    end as a resumed run does."""

    def __init__(self, k, n_limbs, bits=16):
        self.k, self.n_limbs, self.bits = k, n_limbs, bits
        self._end = None
        self.reset()

    def reset(self):
        self.power = (1 << (self.bits * (self.n_limbs - 1))) // self.k
        self.target, self.sign, self.series_n, self.passes, self.term = self.power, 1, 1, 0, None
        return self

    def step(self):
        self.series_n += 2
        self.passes += 1
        self.power //= self.k * self.k
        self.term = self.power // self.series_n
        if self.term:
            self.target += -self.term if self.sign else self.term
            self.sign ^= 1

    def ended(self):
        return self.passes > 0 and (self.power == 0 or self.term == 0)

    def after(self, passes):
        """(power, target, series_sign, series_n) after `passes` passes."""
        if passes < self.passes:
            self.reset()
        while self.passes < passes:
            self.step()
        return self.power, self.target, self.sign, self.series_n

    def _run_to_end(self):
        if self._end is None:
            other = Arctangent(self.k, self.n_limbs, self.bits)
            while not other.ended():
                other.step()
            self._end = other.passes, other.target
        return self._end

    @property
    def length(self):
        """Passes of a whole series, the last one included."""
        return self._run_to_end()[0]

    @property
    def value(self):
        """The finished target: atn(1/k) as the program truncates it."""
        return self._run_to_end()[1]

@functools.lru_cache(maxsize=None)
def arctangent(k, n_limbs, bits=16):
    return Arctangent(k, n_limbs, bits)


def scaled_arctangent(k, weight, n_limbs, bits=16):
    """|weight| atn(1/k) as the program scales it: the fraction alone, mod 1."""
    return arctangent(k, n_limbs, bits).value * abs(weight) % (1 << (bits * (n_limbs - 1)))


@functools.lru_cache(maxsize=None)
def pi_sum(count, formula, bits=16, parts=None):
    """The formula's weighted sum of arctangents, of its first `parts` terms
    (all by default). A weight multiplies the fraction alone (mod 1); adding
    and subtracting take the whole numbers, limb 0 included, mod B^N."""
    n = limbs_for(count, bits)
    whole = 1 << (bits * n)
    total = 0
    for weight, k in PI_WEIGHTS[formula][:parts]:
        scaled = scaled_arctangent(k, weight, n, bits)
        total = (total + scaled if weight > 0 else total - scaled) % whole
    return total


@functools.lru_cache(maxsize=None)
def pi_digits(count, formula, bits=16):
    """The D + 1 digits of the decimals file PI.<formula>."""
    n = limbs_for(count, bits)
    return write_digits(pi_sum(count, formula, bits), n, bits)

"""The layout of the decimals files, the codecs of the context files, and
plain file helpers."""
import os
import re
import struct

from .models import limbs_for


def read(path):
    with open(path, "rb") as f:
        return f.read()


def read_or_none(path):
    try:
        return read(path)
    except FileNotFoundError:
        return None


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# The lock files that the runs of each program family leave in their
# directory, empty. Their own tests look for them; elsewhere they are not
# among what a run wrote.
LOCKS = {"vorla": ".vorla.lock", "vorla16": ".vorla.lock", "pi": ".pi.lock", "pi32": ".pi.lock"}


def names(d):
    """The names in d, sorted, without the lock files."""
    return sorted(n for n in os.listdir(d) if n not in LOCKS.values())


def files_of(d):
    """{name: content} of the files in d, the lock files left out."""
    return {name: read(os.path.join(d, name)) for name in names(d)}


def temp_name(target):
    """The pattern of the temporary file a run writes target through."""
    return re.compile(r"\." + re.escape(target) + r"\.tmp-[A-Za-z0-9]{6}\Z")


def temp_files(d, target):
    """The temporary files of saves (or decimals files) that never reached
    their rename."""
    pattern = temp_name(target)
    return {n for n in os.listdir(d) if pattern.match(n)}


# -- decimals files -----------------------------------------------------------------------

def layout(digits, raw=False):
    """A decimals file: numbered lines of ten groups of five, or raw lines of 50."""
    out = [] if raw else ["     1: "]
    for at in range(0, len(digits), 5):
        group = digits[at:at + 5]
        out.append(group if raw else " " + group)
        if (at + len(group)) % 50 == 0:
            out.append("\n" if raw else "\n%6d: " % (at + len(group) + 1))
    return "".join(out).encode()


def decimals_of(data, raw=False):
    """The digits of a decimals file, which must be laid out exactly as
    `layout` lays them out."""
    text = data.decode("ascii")
    digits = re.sub(r"(^|\n) *\d+: " if not raw else r"\n", "", text).replace(" ", "")
    if not digits.isdigit() and digits:
        raise AssertionError("not a decimals file: %r" % text[:120])
    if layout(digits, raw) != data:
        at = next(i for i, (a, b) in enumerate(zip(layout(digits, raw) + b"\0", data + b"\0")) if a != b)
        raise AssertionError("decimals file laid out wrongly at byte %d: %r" % (at, data[max(0, at - 40):at + 40]))
    return digits


def console_decimals(out, entry, end=None):
    """What -c sent to standard output after the writer's entry message:
    up to `end`, or to the end of the output, and before the count of
    decimals proven that standard error has after them."""
    rest = out[out.index(entry) + len(entry):]
    rest = rest if end is None else rest[:rest.index(end)]
    proven = rest.find(b"\nProven decimals: ")
    return rest if proven < 0 else rest[:proven]


# -- context files ----------------------------------------------------------------------------
# Flat little-endian images: a header, then numbers of L limbs each, limb 0
# first, L sized from the stored decimals count. As integers here, a number
# has limb 0 most significant.

def number_bytes(value, n_limbs, bits):
    size, mask = bits // 8, (1 << bits) - 1
    return b"".join(((value >> (bits * (n_limbs - 1 - i))) & mask).to_bytes(size, "little")
                    for i in range(n_limbs))


def number_of(data, n_limbs, bits):
    size = bits // 8
    assert len(data) == n_limbs * size, (len(data), n_limbs)
    value = 0
    for i in range(n_limbs):
        value = (value << bits) | int.from_bytes(data[i * size:(i + 1) * size], "little")
    return value


class Layout:
    """One context-file layout: header fields by struct format, then numbers."""

    def __init__(self, fmt, fields, numbers, bits):
        self.header = struct.Struct(fmt)
        self.fields, self.numbers, self.bits = fields, numbers, bits
        assert len(fields) == len(self.header.unpack(bytes(self.header.size)))

    def size(self, count):
        return self.header.size + len(self.numbers) * limbs_for(count, self.bits) * self.bits // 8

    def decode_header(self, data):
        return dict(zip(self.fields, self.header.unpack_from(data)))

    def encode_header(self, h):
        return self.header.pack(*(h[name] for name in self.fields))

    def decode(self, data):
        """Header fields and numbers of a whole file; one of another length fails."""
        h = self.decode_header(data)
        n = limbs_for(h[self.fields[0]], self.bits)
        if len(data) != self.size(h[self.fields[0]]):
            raise AssertionError("a context file of %d bytes, not %d" % (len(data), self.size(h[self.fields[0]])))
        each = n * self.bits // 8
        for i, name in enumerate(self.numbers):
            at = self.header.size + i * each
            h[name] = number_of(data[at:at + each], n, self.bits)
        return h

    def encode(self, h):
        n = limbs_for(h[self.fields[0]], self.bits)
        return self.encode_header(h) + b"".join(number_bytes(h[name], n, self.bits) for name in self.numbers)

    def with_fields(self, data, **changes):
        """data with header fields replaced, the rest byte for byte as it was."""
        return self.encode_header(dict(self.decode_header(data), **changes)) + data[self.header.size:]


_E_FIELDS = ("count", "refresh", "phase", "lead", "term", "nested", "elapsed")
# The 16-bit configuration has signed times and 16-bit counters; the 32-bit
# one keeps everything in unsigned 32 bits.
VORLA_CONTEXT = {16: Layout("<IiHHHHi", _E_FIELDS, ("e_term", "e_sum"), 16),
                 32: Layout("<IIIIIII", _E_FIELDS, ("e_term", "e_sum"), 32)}
_PI_FIELDS = ("decimals_count", "refresh_time", "formula", "phase", "lead",
              "series_sign", "series_n", "total_time", "series_elapsed")
_PI_NUMBERS = ("atn_work", "pi_sum", "atn239_cache", "atn57_cache", "series_power")
# pi: 32 bytes, the phase unaligned at offset 10. pi32: 40 bytes, series_n in
# 64 bits, the times unsigned.
PI_CONTEXTS = {16: Layout("<IiHIHiIii", _PI_FIELDS, _PI_NUMBERS, 16),
               32: Layout("<IIIIIiQII", _PI_FIELDS, _PI_NUMBERS, 32)}
PI_CONTEXT = PI_CONTEXTS[16]
assert (VORLA_CONTEXT[16].header.size, VORLA_CONTEXT[32].header.size) == (20, 28)
assert (PI_CONTEXTS[16].header.size, PI_CONTEXTS[32].header.size) == (32, 40)


# refresh_time of -t:-1 as stored: -1000 ticks, signed or wrapped unsigned.
MINUS_ONE_SECOND = {16: -1000, 32: 2**32 - 1000}

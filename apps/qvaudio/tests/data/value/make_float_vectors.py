#!/usr/bin/python3
# Writes float_vectors.txt: Python 3's own repr, '%g', '%+g' and round(x, n)
# of a fixed set of doubles, for the test build that cannot start Python
# (the Windows build under Wine). Each line: 16 hex digits of the double's
# bits, n, repr(x), '%g' % x, '%+g' % x, repr(round(x, n)) or "-" when round
# is undefined (nan, inf), tab-separated.
# Usage: make_float_vectors.py [count [seed]]; the committed file is count 4000
# with the default seed.
import math
import random
import struct
import sys

rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 20261217)


def from_bits(u):
    return struct.unpack('<d', struct.pack('<Q', u))[0]


def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def sample():
    k = rng.randrange(6)
    if k == 0:
        while True:
            x = from_bits(rng.getrandbits(64))
            if math.isfinite(x):
                return x
    if k == 1:
        digits = rng.randrange(1, 18)
        m = rng.randrange(10 ** (digits - 1), 10 ** digits)
        return float('%de%d' % (m, rng.randrange(-30, 31))) * rng.choice((1, -1))
    if k == 2:
        # Near the exponent thresholds of repr and '%g'.
        e = rng.choice((-6, -5, -4, -3, 4, 5, 6, 7, 14, 15, 16, 17))
        x = float('%.6fe%d' % (rng.choice((1.0, 9.999995, 9.9999949, 9.9999951, 9.99999, 5.0)), e))
        return from_bits(bits(x) + rng.choice((-1, 0, 1)))
    if k == 3:
        # Exact and near halves at a few decimals, for round().
        n = rng.randrange(0, 7)
        x = (rng.randrange(0, 10 ** 6) + 0.5) / 10 ** n
        return from_bits(bits(x) + rng.choice((-1, 0, 0, 1)))
    if k == 4:
        return from_bits(rng.randrange(0, 1 << 52))  # subnormals
    return rng.choice((0.0, -0.0, 5e-324, -5e-324, 1.7976931348623157e308, 2.2250738585072014e-308,
                       float('nan'), float('inf'), float('-inf'), 0.1, 1e16, 1e15, 1e-5, 0.0001))


def row(x, n):
    try:
        r = repr(round(x, n))
    except (ValueError, OverflowError):
        r = '-'
    return '%016x\t%d\t%s\t%s\t%s\t%s' % (bits(x), n, repr(x), '%g' % x, '%+g' % x, r)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 4000
    ns = (0, 1, 2, 3, 4, 6, 10, -1, -2)
    sys.stdout.write(''.join(row(sample(), rng.choice(ns)) + '\n' for _ in range(count)))


if __name__ == '__main__':
    main()

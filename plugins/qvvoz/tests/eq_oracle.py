"""Reference for the microphone EQ: cookbook biquads designed here in double
precision and run with scipy.signal.lfilter. Reads: a line 'cut low mid high fs'
then one input sample per line; writes one output sample per line."""
import math
import sys

import numpy as np
from scipy.signal import lfilter


def design(kind, f, gain_db, q, fs):
    a = 10 ** (gain_db / 40)
    w0 = 2 * math.pi * f / fs
    cw, alpha = math.cos(w0), math.sin(w0) / (2 * q)
    sa = 2 * math.sqrt(a) * alpha
    if kind == "hp":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
        den = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "low":
        b = [a * ((a + 1) - (a - 1) * cw + sa), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - sa)]
        den = [(a + 1) + (a - 1) * cw + sa, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - sa]
    elif kind == "peak":
        b = [1 + alpha * a, -2 * cw, 1 - alpha * a]
        den = [1 + alpha / a, -2 * cw, 1 - alpha / a]
    else:
        b = [a * ((a + 1) + (a - 1) * cw + sa), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - sa)]
        den = [(a + 1) - (a - 1) * cw + sa, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - sa]
    return b, den


def main():
    with open(sys.argv[1]) as f:
        cut, low, mid, high, fs = (float(v) for v in f.readline().split())
        x = np.array([float(line) for line in f if line.strip()], dtype=np.float64)
    q = 0.7071067811865476
    y = x
    sections = []
    if cut >= 20:
        sections.append(design("hp", cut, 0, q, fs))
    sections += [design("low", 250, low, q, fs), design("peak", 1200, mid, 0.8, fs), design("high", 5000, high, q, fs)]
    for b, den in sections:
        y = lfilter(b, den, y)
    with open(sys.argv[2], "w") as f:
        for v in y:
            f.write(repr(float(v)) + "\n")


main()

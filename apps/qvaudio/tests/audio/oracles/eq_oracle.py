"""EQ response oracle: Audio EQ Cookbook biquads at 48 kHz evaluated with
scipy.signal.freqz on the 96-point grid (20 Hz * 1000^(i/95)).

presets INTENSITY: one line per built-in preset: the id, then 96 dB values
  (the preset table is written out here again, independently of the program).
bands FILE: FILE holds "TYPE FREQ GAIN Q" lines; prints the 96 dB values of
  their summed response.
"""
import math
import sys

import numpy as np
from scipy.signal import freqz

FS = 48000.0
GRID = np.array([20.0 * 1000.0 ** (i / 95.0) for i in range(96)])

PRESETS = [
    ("equilibrado", [("LSC", 100, 1.5, 0.7), ("PK", 3000, 1.0, 0.8), ("HSC", 10000, 1.0, 0.7)]),
    ("bass", [("LSC", 90, 6.0, 0.7), ("PK", 250, -1.5, 1.0), ("PK", 2800, 1.0, 0.9), ("HSC", 10000, 0.5, 0.7)]),
    ("cine", [("LSC", 80, 4.0, 0.7), ("PK", 600, -2.0, 0.7), ("HSC", 7000, 3.5, 0.7)]),
    ("impacto", [("PK", 60, 4.0, 1.0), ("PK", 120, 2.0, 1.2), ("PK", 400, -2.0, 1.0), ("PK", 2500, 2.5, 1.0),
                 ("HSC", 9000, 1.5, 0.7)]),
    ("competitivo", [("LSC", 85, -4.5, 0.7), ("PK", 220, 2.0, 1.3), ("PK", 480, -2.0, 1.4), ("PK", 2200, 3.5, 0.85),
                     ("PK", 4200, 2.0, 1.1), ("HSC", 11000, 1.0, 0.7)]),
    ("voces", [("LSC", 100, -2.0, 0.7), ("PK", 250, -1.0, 1.0), ("PK", 1500, 2.0, 0.9), ("PK", 3200, 2.5, 1.0),
               ("PK", 7000, -1.0, 2.0)]),
    ("detalle", [("PK", 200, -1.0, 1.0), ("PK", 4000, 2.0, 0.8), ("HSC", 9000, 4.0, 0.7)]),
    ("plano", []),
]


def biquad(kind, f0, gain, q):
    a = 10.0 ** (gain / 40.0)
    w0 = 2.0 * math.pi * f0 / FS
    cw, alpha = math.cos(w0), math.sin(w0) / (2.0 * q)
    if kind == "PK":
        return [1 + alpha * a, -2 * cw, 1 - alpha * a], [1 + alpha / a, -2 * cw, 1 - alpha / a]
    s = 2.0 * math.sqrt(a) * alpha
    if kind == "LSC":
        b = [a * ((a + 1) - (a - 1) * cw + s), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - s)]
        d = [(a + 1) + (a - 1) * cw + s, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - s]
        return b, d
    if kind == "HSC":
        b = [a * ((a + 1) + (a - 1) * cw + s), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - s)]
        d = [(a + 1) - (a - 1) * cw + s, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - s]
        return b, d
    return None


def response(bands):
    total = np.zeros(len(GRID))
    w = 2.0 * math.pi * GRID / FS
    for kind, f0, gain, q in bands:
        if not abs(gain) > 1e-6:
            continue
        coeffs = biquad(kind, f0, gain, q)
        if coeffs is None:
            continue
        _, h = freqz(coeffs[0], coeffs[1], worN=w)
        total += 20.0 * np.log10(np.abs(h))
    return total


def show(values):
    return " ".join(repr(float(v)) for v in values)


if sys.argv[1] == "presets":
    k = max(0.0, min(150.0, float(sys.argv[2]))) / 100.0
    for pid, bands in PRESETS:
        scaled = [(t, f, round(g * k, 2), q) for t, f, g, q in bands]
        print(pid, show(response(scaled)))
else:
    bands = []
    with open(sys.argv[2]) as fh:
        for line in fh:
            parts = line.split()
            if parts:
                bands.append((parts[0], float(parts[1]), float(parts[2]), float(parts[3])))
    print(show(response(bands)))

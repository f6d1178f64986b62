"""Checks the plug-in's detection crossovers against scipy.signal.

Input (argv[1]): little-endian float32 file written by the dsp test:
  fs, X1, X2, X3, n, then 9 coefficient sets (b0 b1 b2 a1 a2) in the
  plug-in's order, then the impulse responses of bands 0..3 (n each).
Exit status 0 when every check holds; the failures are printed.
"""
import sys

import numpy as np
from scipy import signal

LP1, HP1, LP2, HP2, LP3, HP3, AP1, AP3, LP65 = range(9)

raw = np.fromfile(sys.argv[1], dtype="<f4")
fs, x1, x2, x3, n = (float(v) for v in raw[:5])
n = int(n)
sets = raw[5:5 + 45].astype(np.float64).reshape(9, 5)
bands_cpp = raw[50:50 + 4 * n].astype(np.float64).reshape(4, n)

def ba(k):
    b0, b1, b2, a1, a2 = sets[k]
    return [b0, b1, b2], [1.0, a1, a2]

def chain(x, *ks):
    for k in ks:
        b, a = ba(k)
        x = signal.lfilter(b, a, x)
    return x

imp = np.zeros(n)
imp[0] = 1.0
low = chain(imp, LP2, LP2)
high = chain(imp, HP2, HP2)
low_ap = chain(low, AP3)
high_ap = chain(high, AP1)
bands = [chain(low_ap, LP1, LP1), chain(low_ap, HP1, HP1), chain(high_ap, LP3, LP3),
         chain(high_ap, HP3, HP3, LP65)]
band3_full = chain(high_ap, HP3, HP3)

failures = []
for i in range(4):
    err = np.max(np.abs(bands[i] - bands_cpp[i]))
    if err > 2e-6:
        failures.append(f"band {i}: float implementation differs from scipy by {err:g}")

# Linkwitz-Riley pairs sum to an all-pass, and the compensating all-passes
# make the whole tree (band 3 before its 6500 Hz low-pass) an all-pass too.
total = bands[0] + bands[1] + bands[2] + band3_full
w, h = signal.freqz(total, worN=4096, fs=fs)
keep = (w > 10) & (w < 0.45 * fs)
dev = np.max(np.abs(20 * np.log10(np.abs(h[keep]))))
if dev > 0.01:
    failures.append(f"bands do not sum to an all-pass: {dev:g} dB")
# The all-pass they sum to is AP(X1) * AP(X2) * AP(X3) in phase as well.
ap13 = chain(imp, AP1, AP3)
ref = chain(ap13, LP2, LP2) + chain(ap13, HP2, HP2)  # AP(X2) as its two halves
# The all-pass sets are designed on their own, so float rounding of the
# coefficients leaves a difference of the order of 1e-6.
err = np.max(np.abs(total - ref))
if err > 1e-5:
    failures.append(f"sum differs from the all-pass chain by {err:g}")

# Each Linkwitz-Riley split is -6.02 dB at its crossover frequency.
def level_at(x, f):
    _, hh = signal.freqz(x, worN=[f], fs=fs)
    return 20 * np.log10(np.abs(hh[0]))

pairs = ((LP1, HP1, x1), (LP2, HP2, x2), (LP3, HP3, x3))
for name, x, f in [(f"set {k} at {f:.1f} Hz", chain(imp, k, k), f) for lp, hp, f in pairs for k in (lp, hp)]:
    lv = level_at(x, f)
    if abs(lv + 6.0206) > 0.05:
        failures.append(f"{name}: {lv:.3f} dB instead of -6.02 dB")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

"""numpy's real FFT of the numbers in a file, one "re im" pair per line."""
import sys

import numpy as np

x = np.loadtxt(sys.argv[1], dtype=np.float64, ndmin=1)
n = int(sys.argv[2])
for v in np.fft.rfft(x, n):
    print(repr(float(v.real)), repr(float(v.imag)))

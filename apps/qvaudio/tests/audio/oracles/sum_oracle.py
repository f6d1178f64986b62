"""numpy's float64 sum (its pairwise summation) of the numbers in a file."""
import sys

import numpy as np

x = np.loadtxt(sys.argv[1], dtype=np.float64, ndmin=1)
print(repr(float(np.add.reduce(x))))

"""WAV oracle.

read FILE: reads a file with scipy.io.wavfile and prints the rate, the
channel count, the frame count, then every sample (frame by frame) in repr.
write FILE BITS CHANNELS RATE: writes a PCM file with the wave module whose
integer samples are given on standard input (one per line, interleaved).
"""
import sys
import wave

import numpy as np


def read(path):
    from scipy.io import wavfile

    rate, data = wavfile.read(path)
    data = np.asarray(data)
    if data.ndim == 1:
        data = data[:, None]
    print(rate, data.shape[1], data.shape[0])
    for v in data.reshape(-1):
        print(repr(float(v)))


def write(path, bits, channels, rate):
    values = [int(line) for line in sys.stdin if line.strip()]
    width = bits // 8
    raw = b"".join(v.to_bytes(width, "little", signed=True) for v in values)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(raw)


if sys.argv[1] == "read":
    read(sys.argv[2])
else:
    write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))

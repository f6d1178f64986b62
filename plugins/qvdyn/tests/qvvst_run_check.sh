#!/bin/sh
# End to end: qvvst_run takes a WAV file and the program's plug-in line and
# writes what qvdyn makes of it. Neutral settings give the input back (with
# --compensate: shifted by the 2 frames the reported delay exceeds the real one).
set -eu
tool="$1"; plugin="$2"
py=/usr/bin/python3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$py" - "$tmp/in.wav" <<'PY'
import random, struct, sys, wave
random.seed(3)
w = wave.open(sys.argv[1], "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b"".join(struct.pack("<hh", random.randint(-16000, 16000), random.randint(-16000, 16000)) for _ in range(24000)))
w.close()
PY
line='VSTPlugin: Library "C:\Program Files\EqualizerAPO\config\qvdyn.dll" Steps 0.0 Boom 0.0 Shots 0.0 Floor 0.5 BoomUp 0.0 ShotUp 0.0 X1 0.4466 X2 0.3286 X3 0.2763 Gain 0.0 Ceil 0.9167 On 1.0 Pre 0.0'
"$tool" --library "$plugin" --compensate --block 100 "$tmp/in.wav" "$tmp/out.wav" "$line"
"$py" - "$tmp/in.wav" "$tmp/out.wav" <<'PY'
import struct, sys, wave
import numpy as np
src = wave.open(sys.argv[1]); x = np.frombuffer(src.readframes(src.getnframes()), "<i2").reshape(-1, 2) / 32768.0
raw = open(sys.argv[2], "rb").read()
assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE"
fmt, ch, rate = struct.unpack("<HHI", raw[20:28])
assert (fmt, ch, rate) == (3, 2, 48000), (fmt, ch, rate)
y = np.frombuffer(raw[44:], "<f4").reshape(-1, 2)
assert y.shape == x.shape, (y.shape, x.shape)
err = np.max(np.abs(y[:-2] - x[2:].astype(np.float32)))
assert err == 0.0, err
PY
# Errors are reported, not ignored.
if "$tool" --library "$plugin" "$tmp/in.wav" "$tmp/bad.wav" 'VSTPlugin: Library "x" Nope 1.0' 2>"$tmp/err"; then
  echo "unknown parameter accepted"; exit 1
fi
grep -q "no parameter Nope" "$tmp/err"
if "$tool" "$tmp/in.wav" "$tmp/bad.wav" 'Preamp: -6 dB' 2>/dev/null; then echo "bad line accepted"; exit 1; fi
echo "qvvst_run ok"

#!/usr/bin/env bash
# The committed head-response sets are exactly what the converter makes, and
# the converter makes the same bytes every time. Skipped (exit 77) where
# Debian's numpy, scipy or h5py are missing: the data itself needs none.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
py="${QV_PYTHON:-/usr/bin/python3}"
if ! "$py" -c 'import numpy, scipy.signal, h5py' 2>/dev/null; then
  echo "skipped: $py lacks numpy, scipy or h5py (python3-numpy, python3-scipy, python3-h5py)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$py" "$root/scripts/make-hrir.py" --out "$work/a" >/dev/null
"$py" "$root/scripts/make-hrir.py" --out "$work/b" >/dev/null
diff -r "$work/a" "$work/b" >/dev/null || { echo "FAIL: two converter runs differ"; diff -rq "$work/a" "$work/b"; exit 1; }
diff -r "$work/a" "$root/runtime-data/hrir" >/dev/null || {
  echo "FAIL: runtime-data/hrir differs from the converter's output (run scripts/make-hrir.py)"
  diff -rq "$work/a" "$root/runtime-data/hrir"
  exit 1
}
echo "hrir: converter output identical across runs and equal to the committed sets"

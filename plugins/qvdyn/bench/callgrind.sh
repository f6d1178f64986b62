#!/usr/bin/env bash
# Instructions per frame of qvdyn and of its biquad floor, from callgrind
# (repeatable where wall-clock timings are not). Two runs per case, 20 and
# 120 blocks of 480 frames; their difference removes the set-up.
# Usage: plugins/qvdyn/bench/callgrind.sh [BUILD_DIR]  (default build-qvdyn-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${1:-$root/build-qvdyn-bench}"
if [ ! -x "$build/plugins/qvdyn/bench/qvdyn_frames" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target qvdyn_frames >/dev/null
fi
exe="$build/plugins/qvdyn/bench/qvdyn_frames"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
count() {  # kind rate channels blocks -> total instructions
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$exe" "$@" >/dev/null 2>"$tmp/log"
  sed -n 's/^summary: //p' "$tmp/out" | awk '{print $1}'
}
printf '%-10s %-9s %14s %14s %7s\n' rate channels "qvdyn Ir/fr" "floor Ir/fr" ratio
for rate in 48000 192000; do
  for ch in 2 8; do
    d1=$(count dyn $rate $ch 20); d2=$(count dyn $rate $ch 120)
    f1=$(count floor $rate $ch 20); f2=$(count floor $rate $ch 120)
    awk -v r=$rate -v c=$ch -v d1=$d1 -v d2=$d2 -v f1=$f1 -v f2=$f2 'BEGIN {
      d = (d2 - d1) / (100 * 480); f = (f2 - f1) / (100 * 480);
      printf "%-10s %-9s %14.1f %14.1f %6.2fx\n", r, c, d, f, d / f }'
  done
done

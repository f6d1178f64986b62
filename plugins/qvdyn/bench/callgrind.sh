#!/usr/bin/env bash
# Instructions per frame of qvdyn and of its two biquad floors, from callgrind
# (repeatable where wall-clock timings are not): the lane floor runs the same
# 19 sections per channel with left and right side by side as qvdyn does, the
# scalar floor one channel at a time. Two runs per case, 20 and 120 blocks of
# 480 frames; their difference removes the set-up.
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
per_frame() {  # kind rate channels -> instructions per frame
  local a b
  a=$(count "$1" "$2" "$3" 20)
  b=$(count "$1" "$2" "$3" 120)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) / (100 * 480) }'
}
printf '%-7s %-8s %12s %12s %7s %12s %7s\n' rate channels "qvdyn Ir/fr" "lanes Ir/fr" ratio "scalar Ir/fr" ratio
for rate in 48000 192000; do
  for ch in 2 8; do
    d=$(per_frame dyn $rate $ch)
    l=$(per_frame lanes $rate $ch)
    s=$(per_frame scalar $rate $ch)
    awk -v r=$rate -v c=$ch -v d="$d" -v l="$l" -v s="$s" 'BEGIN {
      printf "%-7s %-8s %12.1f %12.1f %6.2fx %12.1f %6.2fx\n", r, c, d, l, d / l, s, d / s }'
  done
done

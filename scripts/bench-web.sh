#!/usr/bin/env bash
# Throughput of the local web service (not part of the tests): wrk against
# GET /api/state and GET / of the demo program, beside the same run against
# Python's static http.server serving the same page. Also checks that the
# thread count comes back to its baseline after the load.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
command -v wrk >/dev/null || { echo "wrk is missing: bash scripts/install-deps.sh"; exit 1; }
bdir="${QV_BENCH_BUILD:-build/bench-web}"
cmake -S . -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$bdir" --target qvaudio >/dev/null
tmp="$(mktemp -d)"
cp -r runtime-data/. "$tmp/"
port=31775; ref=31799
QVAUDIO_ROOT="$tmp" "$bdir"/apps/qvaudio/qvaudio --demo --no-window --port $port >/dev/null 2>&1 &
prog=$!
(cd "$tmp/ui" && exec /usr/bin/python3 -m http.server $ref --bind 127.0.0.1 >/dev/null 2>&1) &
refpid=$!
trap 'kill $prog $refpid 2>/dev/null || true; rm -rf "$tmp"' EXIT
sleep 1
threads() { ls "/proc/$prog/task" | wc -l; }
base="$(threads)"
rate=""
run() {  # label url
  local out
  out="$(wrk -t4 -c64 -d10s --latency "$2" 2>&1)"
  rate="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  printf '%-28s %12s req/s   p99 %s\n' "$1" "$rate" "$(awk '$1=="99%" {print $2}' <<<"$out")"
}
run "qvaudio GET /" "http://127.0.0.1:$port/"
page_rate="$rate"
run "qvaudio GET /api/state" "http://127.0.0.1:$port/api/state"
state_rate="$rate"
run "python http.server GET /" "http://127.0.0.1:$ref/index.html"
awk -v s="$state_rate" -v p="$page_rate" 'BEGIN { printf "GET /api/state at %.2f of GET /'"'"'s rate (goal: at least 0.33)\n", s / p }'
sleep 2
echo "threads of qvaudio: before $base, after $(threads)"
echo "goal: GET / at least 10000 req/s with p99 under 10 ms; threads back to the baseline"

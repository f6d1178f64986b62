#!/usr/bin/env bash
# Throughput of the local web service (not part of the tests): wrk against
# GET / and GET /api/state of the demo program at 1, 16 and 64 connections,
# beside the same runs against Python's static http.server serving the same
# page, each row with its ratio to that reference. Both listen on ports the
# system hands out. Also checks that the thread count comes back to its
# baseline after the load.
#   QV_BENCH_PROGRAM   program to time instead of building one (e.g. an older build)
#   QV_BENCH_SECONDS   length of each run (default 10)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/bench-lib.sh
command -v wrk >/dev/null || { echo "wrk is missing: bash scripts/install-deps.sh"; exit 1; }
prog="$(bench_program)"
secs="${QV_BENCH_SECONDS:-10}"
tmp="$(mktemp -d)"
cp -r runtime-data/. "$tmp/"
bench_pid=""; ref_pid=""
trap 'kill $bench_pid $ref_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
bench_start_demo "$prog" "$tmp" "$tmp/demo.log"
bench_start_reference "$tmp/ui" "$tmp/reference.log"
threads() { ls "/proc/$bench_pid/task" | wc -l; }
base="$(threads)"
rate=""
served=0  # requests qvaudio answered over all runs
run() {  # connections url
  local out
  out="$(wrk -t"$(( $1 < 4 ? $1 : 4 ))" -c"$1" -d"${secs}s" --latency "$2" 2>&1)"
  case "$2" in *":$bench_port/"*) served=$(( served + $(awk '/requests in/ {print $1}' <<<"$out") )) ;; esac
  rate="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(awk '$1=="99%" {print $2}' <<<"$out")"
}
cpu0="$(awk '{print $14, $15}' "/proc/$bench_pid/stat")"
printf '%-24s %5s %12s %10s %12s %8s\n' "" "conns" "qvaudio/s" "p99" "python/s" "ratio"
page64=""; state64=""
for c in 1 16 64; do
  run "$c" "http://127.0.0.1:$ref_port/index.html"
  ref_rate="$rate"
  run "$c" "http://127.0.0.1:$bench_port/"
  page_rate="$rate"
  awk -v c="$c" -v q="$page_rate" -v p="$p99" -v r="$ref_rate" \
    'BEGIN { printf "%-24s %5d %12.0f %10s %12.0f %7.2fx\n", "GET /", c, q, p, r, q / r }'
  run "$c" "http://127.0.0.1:$bench_port/api/state"
  awk -v c="$c" -v q="$rate" -v p="$p99" -v r="$ref_rate" \
    'BEGIN { printf "%-24s %5d %12.0f %10s %12.0f %7.2fx\n", "GET /api/state", c, q, p, r, q / r }'
  [ "$c" = 64 ] && page64="$page_rate" && state64="$rate"
done
awk -v s="$state64" -v p="$page64" 'BEGIN { printf "GET /api/state at %.2f of GET /'"'"'s rate at 64 connections (goal: at least 0.33)\n", s / p }'
echo "ratio: qvaudio's requests per second over Python's GET of the same page, same connections, same run"
# Where qvaudio's own time went, per request answered: the kernel's part
# holds the cost of making and freeing each request's thread.
awk -v a="$cpu0" -v b="$(awk '{print $14, $15}' "/proc/$bench_pid/stat")" -v hz="$(getconf CLK_TCK)" -v n="$served" 'BEGIN {
  split(a, x, " "); split(b, y, " "); u = (y[1] - x[1]) / hz; s = (y[2] - x[2]) / hz
  printf "qvaudio CPU per request: %.0f us, %.0f us of it in the kernel (%d requests)\n", (u + s) * 1e6 / n, s * 1e6 / n, n }'
sleep 2
echo "threads of qvaudio: before $base, after $(threads)"
echo "goal: GET / at least 10000 req/s with p99 under 10 ms; threads back to the baseline"

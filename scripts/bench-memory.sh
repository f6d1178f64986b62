#!/usr/bin/env bash
# Memory and idle CPU of the demo program around bursts of load (not part of
# the tests): resident memory before, at the peak of and 10 s after each
# 10 s burst of wrk at 64 connections (GET /api/state and GET / in turn,
# plus settings changes), then the CPU the idle program uses over 30 s.
# Goal: back under 10 MB after every burst, idle CPU under 0.2 % of a core.
#   QV_BENCH_PROGRAM   program to measure instead of building one
#   QV_BENCH_BURSTS    number of bursts (default 3)
#   QV_BENCH_WINE=1    run the Windows build (build/win) under Wine instead
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/bench-lib.sh
command -v wrk >/dev/null || { echo "wrk is missing: bash scripts/install-deps.sh"; exit 1; }
launcher=()
if [ "${QV_BENCH_WINE:-}" = 1 ]; then
  prog="${QV_BENCH_PROGRAM:-build/win/apps/qvaudio/qvaudio.exe}"
  [ -f "$prog" ] || { echo "no $prog: build the Windows tree first"; exit 1; }
  source scripts/wine-env.sh
  qv_wine_setup "$root/build/win"
  launcher=(/usr/lib/wine/wine64)
else
  prog="$(bench_program)"
fi
bursts="${QV_BENCH_BURSTS:-3}"
tmp="$(mktemp -d)"
cp -r runtime-data/. "$tmp/"
bench_pid=""
cleanup() {
  [ -n "$bench_pid" ] && kill "$bench_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ "${QV_BENCH_WINE:-}" = 1 ] && qv_wine_teardown
  rm -rf "$tmp"
}
trap cleanup EXIT
bench_start_demo "$prog" "$tmp" "$tmp/demo.log" "${launcher[@]}"
url="http://127.0.0.1:$bench_port"
token="$(curl -s "$url/" | sed -n 's/.*const TOKEN = "\([0-9a-f]*\)".*/\1/p' | head -n 1)"
cat >"$tmp/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["x-token"] = "$token"
local n = 0
request = function()
  n = n + 1
  return wrk.format(nil, "/api/apply", nil, '{"intensity": ' .. (40 + n % 60) .. '}')
end
LUA
sleep 2
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
printf 'program: %s%s\n' "$prog" "${launcher:+ (under Wine)}"
echo "idle at start: $(mb "$(bench_rss_kb "$bench_pid")")"
for b in $(seq 1 "$bursts"); do
  before="$(bench_rss_kb "$bench_pid")"
  peak="$before"
  ( wrk -t4 -c64 -d4s "$url/api/state" >/dev/null 2>&1
    wrk -t4 -c64 -d3s "$url/" >/dev/null 2>&1
    wrk -t4 -c64 -d3s -s "$tmp/post.lua" "$url/" >/dev/null 2>&1 ) &
  load=$!
  while kill -0 "$load" 2>/dev/null; do
    now="$(bench_rss_kb "$bench_pid")"
    [ "$now" -gt "$peak" ] && peak="$now"
    sleep 0.2
  done
  wait "$load" || true
  sleep 10
  after="$(bench_rss_kb "$bench_pid")"
  printf 'burst %d: before %s, peak %s, 10 s after %s\n' "$b" "$(mb "$before")" "$(mb "$peak")" "$(mb "$after")"
done
# Clock ticks are 10 ms: 30 s tells 0.03 % of a core apart.
t0="$(bench_cpu_ticks "$bench_pid")"
sleep 30
t1="$(bench_cpu_ticks "$bench_pid")"
hz="$(getconf CLK_TCK)"
awk -v d="$((t1 - t0))" -v hz="$hz" 'BEGIN { printf "idle CPU over 30 s after the load: %.2f %% of a core\n", d / hz / 30 * 100 }'
echo "goal: under 10 MB 10 s after every burst; idle CPU under 0.2 % of a core"

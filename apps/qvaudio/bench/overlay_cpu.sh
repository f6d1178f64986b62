#!/usr/bin/env bash
# CPU cost of the party overlay under Wine (a party of three, then the
# overlay off; 10 s each). Not part of the test run:
#   bash apps/qvaudio/bench/overlay_cpu.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${QV_BENCH_BUILD:-$root/build/win}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${QV_JOBS:-6}" --target qva_overlay_cpu_bench
source "$root/scripts/wine-env.sh"
qv_wine_setup "$build"
trap qv_wine_teardown EXIT
xvfb-run -a /usr/lib/wine/wine64 "$build/apps/qvaudio/qva_overlay_cpu_bench.exe" "${1:-10}"

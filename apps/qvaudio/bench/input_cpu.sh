#!/usr/bin/env bash
# CPU cost of the push-to-talk loop and the meter thread under Wine (10 s).
# Not part of the test run:  bash apps/qvaudio/bench/input_cpu.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$root/build-platform_input-bench-win"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target qva_input_cpu_bench
source "$root/scripts/wine-env.sh"
qv_wine_setup "$build"
trap qv_wine_teardown EXIT
xvfb-run -a /usr/lib/wine/wine64 "$build/apps/qvaudio/qva_input_cpu_bench.exe" "${1:-10}"

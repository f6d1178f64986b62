#!/usr/bin/env bash
# Installs what is missing, builds the native (sanitized) and the Windows
# builds, and runs every test: natively, and under Wine for the Windows build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# ASan builds of the JSON-heavy sources take over 1 GB per compiler: size the
# parallelism by memory as well as by cores.
mem_jobs=$(( $(awk '/MemAvailable/ {print $2}' /proc/meminfo) / 1600000 ))
jobs=$(nproc)
[ "$mem_jobs" -lt "$jobs" ] && jobs=$mem_jobs
[ "$jobs" -lt 1 ] && jobs=1

bash scripts/install-deps.sh

# Debian's numpy/scipy belong to the system interpreter; tests call it by path.
export QV_PYTHON=/usr/bin/python3

echo "== native build (ASan + UBSan)"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON
cmake --build build/native -j "$jobs"
(cd build/native && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 600)

# Further native checks (fuzzing, ThreadSanitizer runs, oracle comparisons
# that need their own build), one script per module.
for extra in scripts/extra-tests.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra"
done

echo "== Windows build (mingw-w64), tests under Wine"
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/win -j "$jobs"
source scripts/wine-env.sh
qv_wine_setup "$root/build/win"
trap qv_wine_teardown EXIT
(cd build/win && xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j 8 --timeout 600)

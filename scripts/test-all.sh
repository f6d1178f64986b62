#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test:
#   build/native  ASan + UBSan: the unit tests, the program end to end (e2e)
#                 and its page in headless Chromium (browser)
#   build/tsan    ThreadSanitizer: the tests labelled tsan
#   build/fuzz    clang + libFuzzer: the tests labelled fuzz
#   build/verify  release benchmarks: the bit-exactness checks labelled verify
#   build/win     mingw-w64: every Windows test under Wine
# One group alone: `ctest --test-dir build/<tree> -L <label>`.
# QV_JOBS sets the parallelism (default: by cores and memory).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/jobs.sh

bash scripts/install-deps.sh
bash scripts/check-tools.sh

# Debian's numpy/scipy belong to the system interpreter; tests call it by path.
export QV_PYTHON=/usr/bin/python3

echo "== native build (ASan + UBSan): unit, e2e and browser tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON
cmake --build build/native -j "$jobs"
(cd build/native && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== ThreadSanitizer tree: tests labelled tsan"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON
cmake --build build/tsan -j "$jobs" --target qv_tsan
(cd build/tsan && ctest --output-on-failure -L tsan -j "$jobs")

echo "== fuzz tree (clang, libFuzzer): tests labelled fuzz"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$jobs" --target qv_fuzz
(cd build/fuzz && ctest --output-on-failure -L fuzz -j "$jobs")

echo "== release benchmark tree: tests labelled verify"
cmake -S . -B build/verify -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON
cmake --build build/verify -j "$jobs" --target qv_verify
(cd build/verify && ctest --output-on-failure -L verify)

echo "== Windows build (mingw-w64), tests under Wine"
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/win -j "$jobs"
# The virtual display comes first: Wine's desktop process takes the display
# it finds when the server starts, and windows made later need it.
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -euo pipefail
  source scripts/wine-env.sh
  qv_wine_setup "$1/build/win"
  trap qv_wine_teardown EXIT
  cd "$1/build/win" && ctest --output-on-failure -j 8 --timeout 600
' _ "$root"

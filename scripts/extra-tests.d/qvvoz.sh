#!/usr/bin/env bash
# The plug-in tests under ThreadSanitizer: qvvoz's audio thread, block worker
# and a reader sharing meters, recordings and the block; qvdyn's parameters
# set from one thread while another processes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-qvvoz-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target qvvoz qvvoz_dsp_test qvvoz_shm_test qvvoz_plugin_test \
  qvdyn qvdyn_dsp_tests qvdyn_shell_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for t in qvvoz/tests/qvvoz_dsp_test qvvoz/tests/qvvoz_shm_test qvvoz/tests/qvvoz_plugin_test \
         qvdyn/qvdyn_dsp_tests qvdyn/qvdyn_shell_tests; do
  echo "-- $(basename "$t") (ThreadSanitizer)"
  "$build/plugins/$t" --gtest_brief=1
done

# The chain's fast paths against a frozen reference form of the same chain:
# bit-identical without the compressor, within a few float ulps with it.
verify="$root/build-qvvoz-verify"
cmake -S "$root" -B "$verify" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$verify" -j "$(nproc)" --target qvvoz_bench
echo "-- qvvoz_bench --verify"
"$verify/plugins/qvvoz/bench/qvvoz_bench" --verify > "$verify/verify.log" || { cat "$verify/verify.log"; exit 1; }
tail -n 1 "$verify/verify.log"

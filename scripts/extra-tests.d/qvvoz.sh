#!/usr/bin/env bash
# qvvoz: the plug-in tests under ThreadSanitizer (audio thread, block worker
# and a reader sharing meters, flags and the block).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-qvvoz-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target qvvoz qvvoz_dsp_test qvvoz_shm_test qvvoz_plugin_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for t in qvvoz_dsp_test qvvoz_shm_test qvvoz_plugin_test; do
  echo "-- $t (ThreadSanitizer)"
  "$build/plugins/qvvoz/tests/$t" --gtest_brief=1
done

#!/usr/bin/env bash
# Backend actions: the microphone diagnosis thread, with requests polling and
# applying beside it, under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/actions-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
cmake --build "$build" --target qva_actions_diag_tests -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/apps/qvaudio/qva_actions_diag_tests" --gtest_filter='*Thread*' --gtest_repeat=3
echo "actions: diagnosis thread clean under ThreadSanitizer"

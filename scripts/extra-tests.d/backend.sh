#!/usr/bin/env bash
# Backend: the server-event queue under ThreadSanitizer (concurrent pushes,
# a reader waiting for wake-ups).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/backend-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
cmake --build "$build" --target qva_backend_events_tests -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/apps/qvaudio/qva_backend_events_tests" --gtest_repeat=3
echo "backend: event queue clean under ThreadSanitizer"

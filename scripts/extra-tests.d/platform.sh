#!/usr/bin/env bash
# The "qva-com" worker, its reply slots and the probe cache under
# ThreadSanitizer (given-up callers, late replies, concurrent diagnoses).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-platform-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
cmake --build "$build" --target qva_platform_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/apps/qvaudio/qva_platform_tests" --gtest_repeat=3

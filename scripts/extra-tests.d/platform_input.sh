#!/usr/bin/env bash
# The input module's threads (hotkey registrations, meter runs, push-to-talk)
# under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-platform_input-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
cmake --build "$build" --target qva_input_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/apps/qvaudio/qva_input_tests"

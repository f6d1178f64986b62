#!/usr/bin/env bash
# Builds the program natively and runs it in demo mode.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF
cmake --build build/run -j "$(nproc)" --target qvaudio
export QVAUDIO_ROOT="${QVAUDIO_ROOT:-$root/runtime-data}"
exec build/run/apps/qvaudio/qvaudio --demo "$@"

#!/usr/bin/env bash
# Audio maths under ThreadSanitizer: the room render's workers share one
# context and each keeps its own FFT plans; the render and FFT tests run
# here with the race detector on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
src="${QVA_AUDIO_SOURCE_DIR:-$root}"
build="$root/build/audio-tsan"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target qva_audio_room_tests qva_audio_fft_tests
for t in qva_audio_room_tests qva_audio_fft_tests; do
  exe="$(find "$build" -name "$t" -type f -perm -u+x | head -n 1)"
  TSAN_OPTIONS="halt_on_error=1" "$exe" --gtest_brief=1
done
echo "audio: ThreadSanitizer runs passed"

#!/usr/bin/env bash
# Value core: builds the libFuzzer target of the lenient reader and the
# writers with Debian's clang (ASan + UBSan, its own build folder) and runs it
# for a bounded time. Any crash, sanitizer report or broken round trip fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${QV_VALUE_FUZZ_DIR:-$root/build/fuzz-value}"
seconds="${QV_VALUE_FUZZ_SECONDS:-60}"
mkdir -p "$out/corpus"

app="$root/apps/qvaudio"
core="$root/libs/qvsuite-core/src/sys"
sources=(
  "$app/tests/value/fuzz/value_reader_fuzz.cpp"
  "$app/src/value/json_value.cpp" "$app/src/value/json_reader.cpp" "$app/src/value/json_file.cpp" "$app/src/value/json_file_posix.cpp"
  "$core/json_text.cpp" "$core/sys.cpp" "$core/sys_posix.cpp"
)
flags=(-std=c++20 -O1 -g -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$app/src/value" -I"$core")

echo "building $out/value_reader_fuzz"
objs=()
pids=()
for src in "${sources[@]}"; do
  obj="$out/$(basename "$src" .cpp).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$0" -nt "$obj" ] ||
     [ -n "$(find "$app/src/value" "$core" -name '*.h' -newer "$obj" -print -quit)" ]; then
    rm -f "$obj"
    clang++ "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
  fi
  objs+=("$obj")
done
for pid in "${pids[@]}"; do wait "$pid"; done
clang++ "${flags[@]}" "${objs[@]}" -o "$out/value_reader_fuzz"

echo "fuzzing the value reader for ${seconds} s"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  "$out/value_reader_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$app/tests/value/fuzz/json.dict" -artifact_prefix="$out/" -print_final_stats=1 \
  "$out/corpus" "$app/tests/value/fuzz/seeds" 2>"$out/fuzz.log" || {
    tail -n 60 "$out/fuzz.log"
    echo "value fuzzer FAILED (log: $out/fuzz.log)" >&2
    exit 1
  }
grep -E '^stat::number_of_executed_units|^Done' "$out/fuzz.log" || true
echo "value fuzzer: no failures"

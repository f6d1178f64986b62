#!/usr/bin/env bash
# Update library: builds the libFuzzer targets of the DEFLATE decoder (checked
# against zlib) and of the zip reader with Debian's clang (ASan + UBSan, their
# own build folder) and runs each for a bounded time. Any crash, sanitizer
# report, output past the declared size or disagreement with zlib fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${QV_UPDATE_FUZZ_DIR:-$root/build/fuzz-update}"
seconds="${QV_UPDATE_FUZZ_SECONDS:-30}"
mkdir -p "$out"

upd="$root/libs/qvsuite-update"
core="$root/libs/qvsuite-core/src/sys"
flags=(-std=c++20 -O1 -g -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$upd/src/zip" -I"$core")

# compile SOURCE: object file in $out, rebuilt when the source, this script
# or a header is newer.
compile() {
  local src="$1" obj="$out/$(basename "$1" .cpp).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$0" -nt "$obj" ] ||
     [ -n "$(find "$upd/src" "$core" -name '*.h' -newer "$obj" -print -quit)" ]; then
    clang++ "${flags[@]}" -c "$src" -o "$obj"
  fi
  echo "$obj"
}

echo "building the update library's fuzz targets in $out"
common=()
for src in "$upd/src/zip/inflate.cpp" "$upd/src/zip/zip.cpp" "$core/json_text.cpp" "$core/sys.cpp" "$core/sys_posix.cpp"; do
  common+=("$(compile "$src")")
done
clang++ "${flags[@]}" "$(compile "$upd/tests/fuzz/inflate_fuzz.cpp")" "$out/inflate.o" -lz -o "$out/inflate_fuzz"
clang++ "${flags[@]}" "$(compile "$upd/tests/fuzz/zip_fuzz.cpp")" "${common[@]}" -o "$out/zip_fuzz"

# Seeds: the zlib streams of the tests (with two size bytes in front) and a
# few small packages written by Python's zipfile.
mkdir -p "$out/seeds-inflate" "$out/seeds-zip" "$out/corpus-inflate" "$out/corpus-zip"
for f in "$upd"/tests/data/zip/*.deflate; do
  { printf '\xff\xff'; cat "$f"; } > "$out/seeds-inflate/$(basename "$f")"
done
/usr/bin/python3 - "$out/seeds-zip" "$upd/tests/data/zip/text.txt" <<'PY'
import sys, zipfile
folder, text = sys.argv[1], open(sys.argv[2], 'rb').read()[:3000]
for i, method in enumerate([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED]):
    with zipfile.ZipFile(f"{folder}/seed{i}.zip", 'w') as z:
        z.writestr('QVAudio/', b'')
        z.writestr('QVAudio/ui/index.html', text[:700], compress_type=method)
        z.writestr('QVAudio/data/x.json', b'{}', compress_type=method)
        z.writestr('QVAudio/señal.txt', text[700:], compress_type=method)
PY

run() {
  local name="$1"
  echo "fuzzing $name for ${seconds} s"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/$name-" -print_final_stats=1 \
    "$out/corpus-${name%_fuzz}" "$out/seeds-${name%_fuzz}" 2>"$out/$name.log" || {
      tail -n 60 "$out/$name.log"
      echo "$name FAILED (log: $out/$name.log)" >&2
      exit 1
    }
  grep -E '^stat::number_of_executed_units|^Done' "$out/$name.log" || true
}
run inflate_fuzz
run zip_fuzz
echo "update fuzzers: no failures"

#!/usr/bin/env bash
# The demo on the installation folder the native build lays out (label e2e):
#   installed_root_e2e.sh ROOT QVVST_RUN
# A copy of ROOT is started from its own program (no QVAUDIO_ROOT, so the
# root is the program's folder, as in an installation). Spatial audio on the
# 8-channel demo output with a room, and the microphone filters on, must give
# an include file with every section, the head-response set copied, the room
# rendered and both plug-ins copied into the demo's Equalizer APO folder; the
# plug-in lines of the include file load their copies in the test host.
set -euo pipefail
src_root="$1"; host="$2"
py=/usr/bin/python3

fail() { echo "installed_root_e2e.sh: FAIL: $*" >&2; exit 1; }
note() { echo "installed_root_e2e.sh: $*"; }
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

tmp="$(mktemp -d)"
prog=""
cleanup() {
  [ -n "$prog" ] && kill "$prog" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

for f in qvaudio dsp/qvdyn.dll dsp/qvvoz.dll ui/index.html ui/img/qvaudio_rojo.ico hrir/d1/info.json \
         hrir/ku100/info.json hrir/fabian/info.json hrir/LICENSES.txt LICENSES.txt; do
  [ -f "$src_root/$f" ] || fail "the installation folder lacks $f"
done
# Whatever else runtime-data holds (manual, scripts) is laid out too.
for entry in "$(dirname "$0")/../../../../runtime-data"/*; do
  name="$(basename "$entry")"
  [ "$name" = data ] || [ -e "$src_root/$name" ] || fail "the installation folder lacks $name from runtime-data"
done

root="$tmp/QV Audio"
mkdir -p "$root"
cp -R "$src_root"/. "$root/"
rm -rf "$root/data"

port="$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
export ASAN_OPTIONS=detect_leaks=0
env -u QVAUDIO_ROOT "$root/qvaudio" --demo --no-window --port "$port" </dev/null >"$tmp/out.txt" 2>&1 &
prog=$!
wait_up "$port" "$prog" || fail "the demo does not answer ($(cat "$tmp/out.txt"))"
tok="$(token_of "$port")"
[ -n "$tok" ] || fail "the page has no token: the root's ui/index.html was not found"

post() {  # path body
  curl -s -m 120 -X POST -H "x-token: $tok" -H 'Content-Type: application/json' -d "$2" \
       "http://127.0.0.1:$port$1"
}
ok_of() { "$py" -c 'import json,sys; d=json.load(sys.stdin); print("ok" if d.get("ok") is True else "FAIL: %s" % d.get("msg"))'; }

# The demo's 8-channel output, 48 kHz.
out8='{0.0.0.00000000}.{9a8b7c6d-1111-4222-8333-444455556666}'
r="$(post /api/apply "{\"device\":\"$out8\",\"active\":true,\"spatial_on\":true,\"hrir_head\":\"d1\",\"hrir_room\":\"pequena\",\"dyn_on\":true,\"preset\":\"equilibrado\"}")"
[ "$(ok_of <<<"$r")" = ok ] || fail "apply: $(ok_of <<<"$r")"
r="$(post /api/voz '{"on":true,"preset":"comms"}')"
[ "$(ok_of <<<"$r")" = ok ] || fail "microphone filters: $(ok_of <<<"$r")"
note "applied spatial audio on the 8-channel output and the microphone filters"

eq="$root/data/demo/demo_equalizerapo/config"
inc="$eq/qvaudio.txt"
[ -f "$inc" ] || fail "no include file in $eq"
tr -d '\r' <"$inc" >"$tmp/inc.txt"
for needle in '# QV Audio v2.0.83' 'Device: {9a8b7c6d-1111-4222-8333-444455556666}' '# --- QV Spatial: ' \
              'Convolution: qvaudio_hrir\d1\48000\sala_pequena_v2\az000.wav' '# --- QV Dynamics: ' \
              'VSTPlugin: Library ' '# --- QV Voz ' 'qvaudio_dsp/qvdyn_' 'qvaudio_dsp/qvvoz_'; do
  grep -qF -- "$needle" "$tmp/inc.txt" || fail "the include file lacks \"$needle\":
$(cat "$tmp/inc.txt")"
done
tr -d '\r' <"$eq/config.txt" | grep -qx 'Include: qvaudio.txt' || fail "config.txt does not include qvaudio.txt"
tr -d '\r' <"$eq/config.txt" | grep -qx '# (desactivado por QV Audio) Include: example.txt' \
  || fail "the demo's example include was not disabled"
note "the include file has the head, output, spatial, dynamics and microphone sections"

cmp -s "$root/hrir/d1/info.json" "$eq/qvaudio_hrir/d1/info.json" || fail "the d1 set was not copied"
for rate in 44100 48000 88200 96000 192000; do
  [ "$(ls "$eq/qvaudio_hrir/d1/$rate"/*.wav | wc -l)" = 11 ] || fail "the copied d1 set lacks files at $rate Hz"
done
[ "$(ls "$eq/qvaudio_hrir/d1/48000/sala_pequena_v2"/*.wav | wc -l)" = 11 ] || fail "the room was not rendered"
note "the d1 set is copied and the room rendered"

# Each plug-in line, exactly as Equalizer APO reads it, loads its copy.
"$py" - "$tmp/in.wav" <<'PY'
import struct, sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b"".join(struct.pack("<hh", (i * 37) % 8000 - 4000, (i * 53) % 8000 - 4000) for i in range(9600)))
w.close()
PY
n=0
while IFS= read -r line; do
  lib="$(sed -n 's/^VSTPlugin: Library "\([^"]*\)".*/\1/p' <<<"$line")"
  case "$lib" in "$eq"/qvaudio_dsp/qvdyn_*.dll|"$eq"/qvaudio_dsp/qvvoz_*.dll) ;; *) fail "plug-in line names $lib" ;; esac
  [ -f "$lib" ] || fail "the plug-in copy $lib is missing"
  "$host" "$tmp/in.wav" "$tmp/out.wav" "$line" || fail "the test host does not run: $line"
  n=$((n + 1))
done < <(grep '^VSTPlugin: Library ' "$tmp/inc.txt")
[ "$n" -ge 2 ] || fail "expected the qvdyn and qvvoz plug-in lines, found $n"
[ "$(ls "$eq/qvaudio_dsp" | wc -l)" = 2 ] || fail "qvaudio_dsp holds $(ls "$eq/qvaudio_dsp")"
note "both plug-in copies load in the test host from their include-file lines"

quit_and_wait "$port" "$tok" "$prog"
prog=""
note "installed root checks passed"

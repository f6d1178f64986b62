#!/usr/bin/env bash
# The Windows package installed and used under Wine (label e2e of the cross
# build):
#   package_wine_e2e.sh PACKAGE.zip QVVST_RUN.exe WORK
# In a Wine prefix of its own (WORK/wineprefix, so that the fake Equalizer
# APO seen here never shows in other tests): the package is unpacked into
# Program Files, a fake Equalizer APO is registered (registry keys and its
# config folder with the factory example), qvaudio.exe starts without window
# and tray, and a preset with spatial audio and the microphone filters on are
# applied through the API. config.txt, qvaudio.txt with its sections and the
# plug-in copies must then be in the fake Equalizer APO folder, and each
# plug-in line of qvaudio.txt must load its copy in the test host.
# Wine's ALSA driver gives its endpoint two channels whatever the ALSA
# device offers (a null device with an 8-channel map or an 8-channel route
# still shows as stereo), so where Wine's output is not 7.1 the installed
# program is started once more in demo mode, whose second output has eight
# channels: the head set must be copied and the room rendered there, by the
# same Windows build.
set -euo pipefail
zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
host="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="$3"
py=/usr/bin/python3
wine=/usr/lib/wine/wine64

fail() { echo "package_wine_e2e.sh: FAIL: $*" >&2; exit 1; }
note() { echo "package_wine_e2e.sh: $*"; }

# The program makes windows (the overlay among them): it gets an X display of
# its own, so that it never covers or takes the focus from the window tests
# running beside it.
if [ -z "${QV_E2E_UNDER_XVFB:-}" ]; then
  exec env QV_E2E_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

mkdir -p "$work"
work="$(cd "$work" && pwd)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$work/wineprefix" HOME="$work/home"
mkdir -p "$HOME"
# One null ALSA device: Wine shows one render and one capture endpoint.
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$HOME/.asoundrc"

# The head set copied, the room rendered and named by the include file, in
# the Equalizer APO folder $1 with the include text $2, from the install $3.
check_spatial() {
  grep -qF '# --- QV Spatial: ' "$2" || fail "the include file has no spatial section: $(cat "$2")"
  grep -qF 'Convolution: qvaudio_hrir\d1\48000\sala_pequena_v2\az000.wav' "$2" \
    || fail "the include file does not convolve with the rendered room: $(cat "$2")"
  cmp -s "$3/hrir/d1/info.json" "$1/qvaudio_hrir/d1/info.json" || fail "the d1 set was not copied into $1"
  [ "$(ls "$1/qvaudio_hrir/d1/48000/sala_pequena_v2"/*.wav | wc -l)" = 11 ] || fail "the room was not rendered in $1"
}

prog=""
cleanup() {
  [ -n "$prog" ] && kill "$prog" 2>/dev/null || true
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
# Wine's background services inherit the first program's output: start them
# with all output sent away, before anything whose output is read.
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -u </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
"$wine" wineboot </dev/null >/dev/null 2>&1 || true

drive="$WINEPREFIX/drive_c"
pf="$drive/Program Files"
inst="$pf/QVAudio"
eqapo="$pf/EqualizerAPO"
rm -rf "$inst" "$eqapo"
mkdir -p "$pf"
unzip -q "$zip" -d "$pf"
[ -f "$inst/qvaudio.exe" ] || fail "the package did not unpack QVAudio/qvaudio.exe"
# Neither window nor tray in the test.
printf '{"tray": false}\n' >"$inst/config.json"

# The fake Equalizer APO: its registry keys and its config folder with the
# factory example.
mkdir -p "$eqapo/config"
printf 'Preamp: -6 dB\r\nInclude: example.txt\r\n' >"$eqapo/config/config.txt"
printf 'Filter: ON PK Fc 1000 Hz Gain 0 dB Q 1\r\n' >"$eqapo/config/example.txt"
cp "$eqapo/config/config.txt" "$work/config_before.txt"
"$wine" reg add 'HKLM\SOFTWARE\EqualizerAPO' /v InstallPath /t REG_SZ /d 'C:\Program Files\EqualizerAPO' /f \
  /reg:64 </dev/null >/dev/null 2>&1 || fail "reg add InstallPath"
"$wine" reg add 'HKLM\SOFTWARE\EqualizerAPO' /v ConfigPath /t REG_SZ /d 'C:\Program Files\EqualizerAPO\config' \
  /f /reg:64 </dev/null >/dev/null 2>&1 || fail "reg add ConfigPath"

port="$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
( cd "$inst" && exec "$wine" 'C:\Program Files\QVAudio\qvaudio.exe' --no-window --port "$port" ) \
  </dev/null >"$work/qvaudio.out" 2>&1 &
prog=$!
up=0
for _ in $(seq 1 240); do
  if curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/"; then up=1; break; fi
  kill -0 "$prog" 2>/dev/null || break
  sleep 0.25
done
[ "$up" = 1 ] || fail "qvaudio.exe does not answer ($(cat "$work/qvaudio.out"))"
tok="$(curl -s -m 5 "http://127.0.0.1:$port/" | grep -o 'const TOKEN = "[0-9a-f]\{32\}"' | grep -o '[0-9a-f]\{32\}')"
[ -n "$tok" ] || fail "the installed page has no token"
note "the installed qvaudio.exe answers on port $port"

post() {  # path body
  curl -s -m 180 -X POST -H "x-token: $tok" -H 'Content-Type: application/json' -d "$2" \
       "http://127.0.0.1:$port$1"
}
ok_of() { "$py" -c 'import json,sys; d=json.load(sys.stdin); print("ok" if d.get("ok") is True else "FAIL: %s" % d.get("msg"))'; }

state="$(curl -s -m 60 "http://127.0.0.1:$port/api/state")"
out="$("$py" -c 'import json,sys; d=json.load(sys.stdin); print(d["state"].get("device") or "")' <<<"$state")"
[ -n "$out" ] || fail "no output device chosen: $state"
r="$(post /api/apply '{"active":true,"spatial_on":true,"hrir_head":"d1","hrir_room":"pequena","dyn_on":true,"preset":"equilibrado"}')"
[ "$(ok_of <<<"$r")" = ok ] || fail "apply: $(ok_of <<<"$r")"
r="$(post /api/voz '{"on":true,"preset":"comms"}')"
[ "$(ok_of <<<"$r")" = ok ] || fail "microphone filters: $(ok_of <<<"$r")"
note "applied spatial audio on $out and the microphone filters"

cfg="$eqapo/config"
[ -f "$cfg/qvaudio.txt" ] || fail "no qvaudio.txt in the fake Equalizer APO folder"
tr -d '\r' <"$cfg/qvaudio.txt" >"$work/inc.txt"
guid="$(grep -o '{[0-9A-Fa-f-]\{36\}}$' <<<"$out" | tail -1 | tr 'A-F' 'a-f')"
for needle in '# QV Audio v2.0.83' "Device: $guid" '# --- QV Dynamics: ' '# --- QV Voz ' \
              'qvaudio_dsp\qvdyn_' 'qvaudio_dsp\qvvoz_'; do
  grep -qF -- "$needle" "$work/inc.txt" || fail "qvaudio.txt lacks \"$needle\":
$(cat "$work/inc.txt")"
done
tr -d '\r' <"$cfg/config.txt" | grep -qx 'Include: qvaudio.txt' || fail "config.txt does not include qvaudio.txt"
tr -d '\r' <"$cfg/config.txt" | grep -qx '# (desactivado por QV Audio) Include: example.txt' \
  || fail "the factory example was not disabled"
channels="$(curl -s -m 60 "http://127.0.0.1:$port/api/state" | "$py" -c 'import json,sys; print(json.load(sys.stdin)["channels"])')"
spatial_checked=0
if [ "$channels" -ge 8 ]; then
  check_spatial "$cfg" "$work/inc.txt" "$inst"
  spatial_checked=1
fi
[ "$(ls "$cfg/qvaudio_dsp"/qvdyn_*.dll "$cfg/qvaudio_dsp"/qvvoz_*.dll | wc -l)" = 2 ] \
  || fail "qvaudio_dsp holds: $(ls "$cfg/qvaudio_dsp")"
note "config.txt, qvaudio.txt with its output, dynamics and microphone sections and both plug-in copies are in place"

# Each plug-in line, exactly as Equalizer APO reads it, loads its copy.
"$py" - "$work/in.wav" <<'PY'
import struct, sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b"".join(struct.pack("<hh", (i * 37) % 8000 - 4000, (i * 53) % 8000 - 4000) for i in range(9600)))
w.close()
PY
n=0
while IFS= read -r line; do
  "$wine" "$host" "$work/in.wav" "$work/out.wav" "$line" </dev/null >"$work/host.out" 2>&1 \
    || fail "the test host does not run: $line ($(cat "$work/host.out"))"
  n=$((n + 1))
done < <(grep '^VSTPlugin: Library "C:\\Program Files\\EqualizerAPO\\config\\qvaudio_dsp\\qv' "$work/inc.txt")
[ "$n" = 2 ] || fail "expected the qvdyn and qvvoz lines naming their copies, found $n"
note "both plug-in copies load in the test host from their qvaudio.txt lines"

r="$(curl -s -m 10 -X POST -H "x-token: $tok" "http://127.0.0.1:$port/api/quit")"
[ "$r" = '{"ok":true}' ] || fail "quit: $r"
for _ in $(seq 1 80); do kill -0 "$prog" 2>/dev/null || break; sleep 0.25; done
kill -0 "$prog" 2>/dev/null && fail "qvaudio.exe did not end"
prog=""
note "the installed program quit"

if [ "$spatial_checked" = 0 ]; then
  note "Wine's output has $channels channels: spatial audio is checked on the demo's 8-channel output"
  port="$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  ( cd "$inst" && exec "$wine" 'C:\Program Files\QVAudio\qvaudio.exe' --demo --no-window --port "$port" ) \
    </dev/null >"$work/demo.out" 2>&1 &
  prog=$!
  up=0
  for _ in $(seq 1 240); do
    if curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/"; then up=1; break; fi
    kill -0 "$prog" 2>/dev/null || break
    sleep 0.25
  done
  [ "$up" = 1 ] || fail "qvaudio.exe --demo does not answer ($(cat "$work/demo.out"))"
  tok="$(curl -s -m 5 "http://127.0.0.1:$port/" | grep -o 'const TOKEN = "[0-9a-f]\{32\}"' | grep -o '[0-9a-f]\{32\}')"
  out8='{0.0.0.00000000}.{9a8b7c6d-1111-4222-8333-444455556666}'
  r="$(post /api/apply "{\"device\":\"$out8\",\"active\":true,\"spatial_on\":true,\"hrir_head\":\"d1\",\"hrir_room\":\"pequena\"}")"
  [ "$(ok_of <<<"$r")" = ok ] || fail "demo apply: $(ok_of <<<"$r")"
  demo_cfg="$inst/data/demo/demo_equalizerapo/config"
  tr -d '\r' <"$demo_cfg/qvaudio.txt" >"$work/demo_inc.txt"
  check_spatial "$demo_cfg" "$work/demo_inc.txt" "$inst"
  r="$(curl -s -m 10 -X POST -H "x-token: $tok" "http://127.0.0.1:$port/api/quit")"
  [ "$r" = '{"ok":true}' ] || fail "demo quit: $r"
  for _ in $(seq 1 80); do kill -0 "$prog" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$prog" 2>/dev/null && fail "qvaudio.exe --demo did not end"
  prog=""
fi
note "the d1 set is copied and the room rendered by the Windows build"
note "installed package checks passed"

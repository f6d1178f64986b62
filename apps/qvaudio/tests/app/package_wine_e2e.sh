#!/usr/bin/env bash
# The Windows package installed and used under Wine (label e2e of the cross
# build):
#   package_wine_e2e.sh PACKAGE.zip QVVST_RUN.exe WORK ANSWER_BOX.exe
# In a Wine prefix of its own (WORK/wineprefix, so that the fake Equalizer
# APO seen here never shows in other tests): the package is unpacked into
# Program Files, a fake Equalizer APO is registered (registry keys and its
# config folder with the factory example), qvaudio.exe starts without window
# and tray, and a preset with spatial audio and the microphone filters on are
# applied through the API. config.txt, qvaudio.txt with its sections and the
# plug-in copies must then be in the fake Equalizer APO folder, and each
# plug-in line of qvaudio.txt must load its copy in the test host. Last, the
# uninstaller runs while the program runs, its two message boxes answered as a
# user would: the program ends, config.txt is again what it was before the
# installation, the product's files leave the Equalizer APO folder and the
# install folder is deleted.
# Wine's ALSA driver shows any device with more than six channels as stereo,
# so this test gives Wine a PulseAudio server of its own whose only output is
# an 8-channel (7.1) null sink: the spatial set is applied on Wine's real
# endpoint.
set -euo pipefail
zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
host="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="$3"
answer="$(cd "$(dirname "$4")" && pwd)/$(basename "$4")"
py=/usr/bin/python3
wine=/usr/lib/wine/wine64

fail() { echo "package_wine_e2e.sh: FAIL: $*" >&2; exit 1; }
note() { echo "package_wine_e2e.sh: $*"; }
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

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
pulse=""
cleanup() {
  [ -n "$prog" ] && kill "$prog" 2>/dev/null || true
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$pulse" ] && kill "$pulse" 2>/dev/null || true
}
trap cleanup EXIT
# A sound server of the test's own: one 7.1 null output at 48 kHz and one
# mono null microphone, reached through its socket only (nothing is spawned
# or shared).
export XDG_RUNTIME_DIR="$work/pulse-run"
rm -rf "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$work/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse.sock
load-module module-null-sink sink_name=qv71 rate=48000 channels=8 channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right
load-module module-null-source source_name=qvmic rate=48000 channels=1
set-default-sink qv71
set-default-source qvmic
PA
command -v pulseaudio >/dev/null || fail "pulseaudio is missing (scripts/install-deps.sh installs it)"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse.sock"
pulseaudio -n -F "$work/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disallow-exit=yes --log-target=stderr </dev/null >"$work/pulse.out" 2>&1 &
pulse=$!
for _ in $(seq 1 240); do [ -S "$XDG_RUNTIME_DIR/pulse.sock" ] && break; sleep 0.25; done
[ -S "$XDG_RUNTIME_DIR/pulse.sock" ] || fail "the sound server did not start: $(cat "$work/pulse.out")"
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

# Starts the installed program on a free port and waits until its page
# answers: sets prog, port and tok.
start_installed() {  # output-file
  local out="$1"
  port="$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  ( cd "$inst" && exec "$wine" 'C:\Program Files\QVAudio\qvaudio.exe' --no-window --port "$port" ) \
    </dev/null >"$out" 2>&1 &
  prog=$!
  wait_up "$port" "$prog" 240 || fail "qvaudio.exe does not answer ($(cat "$out"))"
  tok="$(token_of "$port")"
  [ -n "$tok" ] || fail "the installed page has no token"
}

start_installed "$work/qvaudio.out"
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
[ "$channels" = 8 ] || fail "Wine's output has $channels channels, not the 7.1 of the sound server"
check_spatial "$cfg" "$work/inc.txt" "$inst"
[ "$(ls "$cfg/qvaudio_dsp"/qvdyn_*.dll "$cfg/qvaudio_dsp"/qvvoz_*.dll | wc -l)" = 2 ] \
  || fail "qvaudio_dsp holds: $(ls "$cfg/qvaudio_dsp")"
note "config.txt, qvaudio.txt with its output, spatial, dynamics and microphone sections, the d1 set, the rendered room and both plug-in copies are in place"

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

quit_and_wait "$port" "$tok" "$prog"
prog=""
note "the installed program quit"


# The uninstaller, started as the user starts it while the program runs (in
# Wine every process is an administrator, so it runs in this process). Its
# working folder is outside the install folder, which it deletes.
start_installed "$work/qvaudio_again.out"
running="$prog"
rm -f "$drive/qva_boxes.txt"
"$wine" "$answer" 'Desinstalar QV Audio' 'C:\qva_boxes.txt' 6 1 </dev/null >"$work/answer.out" 2>&1 &
answering=$!
( cd "$drive" && exec "$wine" 'C:\Program Files\QVAudio\qvaudio.exe' --uninstall ) \
  </dev/null >"$work/uninstall.out" 2>&1 &
uninstalling=$!
wait "$answering" || fail "the uninstaller's boxes were not answered: $(cat "$work/answer.out")
$(cat "$drive/qva_boxes.txt" 2>/dev/null)"
for _ in $(seq 1 240); do kill -0 "$uninstalling" 2>/dev/null || break; sleep 0.25; done
kill -0 "$uninstalling" 2>/dev/null && fail "qvaudio.exe --uninstall did not end after its final message"
boxes="$(cat "$drive/qva_boxes.txt")"
for needle in '¿Desinstalar QV Audio de esta PC?' 'Carpeta: C:\Program Files\QVAudio' \
              'QV Audio se desinstaló.' \
              'Equalizer APO: se quitó la configuración de QV Audio (Equalizer APO se queda).'; do
  grep -qF -- "$needle" <<<"$boxes" || fail "the uninstaller's boxes lack \"$needle\":
$boxes"
done
for _ in $(seq 1 240); do kill -0 "$running" 2>/dev/null || break; sleep 0.25; done
kill -0 "$running" 2>/dev/null && fail "the uninstaller did not end the running program"
prog=""
cmp -s "$work/config_before.txt" "$cfg/config.txt" \
  || fail "config.txt is not what it was before the installation: $(od -c "$cfg/config.txt" | head -20)"
[ -f "$cfg/example.txt" ] || fail "the uninstaller removed Equalizer APO's own example.txt"
for gone in qvaudio.txt qvaudio_hrir qvaudio_dsp; do
  [ -e "$cfg/$gone" ] && fail "the uninstaller left $gone in the Equalizer APO folder"
done
# The command file waits about three seconds before it deletes the folder,
# and once more before its second try.
for _ in $(seq 1 360); do [ -e "$inst" ] || break; sleep 0.25; done
[ -e "$inst" ] && fail "the install folder is still there: $(ls -R "$inst" | head -20)"
note "the uninstaller ended the program, restored config.txt, removed its files and the install folder"
note "installed package checks passed"

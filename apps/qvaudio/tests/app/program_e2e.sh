#!/usr/bin/env bash
# End-to-end checks of the running program (ctest runs each mode as a test):
#   program_e2e.sh [EXE]         native demo program + curl, then the page in
#                                headless Chromium unless QV_WEB_SKIP_BROWSER=1
#                                (label e2e)
#   program_e2e.sh --browser EXE the page of a native demo program in headless
#                                Chromium (label browser)
#   program_e2e.sh --wine EXE    the Windows program under Wine, reached from
#                                Linux curl (label e2e of the cross build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
cd "$root"

fail() { echo "program_e2e.sh: FAIL: $*" >&2; exit 1; }
note() { echo "program_e2e.sh: $*"; }

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${tmp:-}" ] && rm -rf "$tmp"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

status_of() { curl -s -o /dev/null -w '%{http_code}' -m 60 "$@"; }

# A member of the top level of a JSON reply, printed as JSON.
member() { /usr/bin/python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.read()).get(sys.argv[1]), ensure_ascii=False))' "$1"; }

# playwright-core (the browser driver) in a node folder under build/, outside
# git; the browser is Debian's chromium.
web_node() {
  [ -x /usr/bin/chromium ] && command -v npm >/dev/null \
    || fail "browser test needs /usr/bin/chromium and npm (scripts/install-deps.sh installs them)"
  export QV_WEB_NODE_DIR="${QV_WEB_NODE_DIR:-$root/build/web-node}"
  if [ ! -d "$QV_WEB_NODE_DIR/node_modules/playwright-core" ]; then
    mkdir -p "$QV_WEB_NODE_DIR"
    npm install --silent --no-audit --no-fund --prefix "$QV_WEB_NODE_DIR" playwright-core >/dev/null
  fi
}

# ------------------------------------------------------------------ browser
# The page used as a player would (tests/web/web_page.mjs) against a demo
# program on a copy of the installed data, with seeded documents: user presets
# whose names are 10,000 characters of markup, an ordinary name and a name
# holding a right-to-left override; a measured head that is not installed
# (spatial audio on a 7.1 output then fails); an A/B hotkey of 10,000
# characters; and a history of 45 points. The page test reads the include
# file from the data folder it is given. The page ends the program with its
# quit button; it must exit with code 0.
if [ "${1:-}" = "--browser" ]; then
  exe="$2"
  web_node
  export ASAN_OPTIONS=detect_leaks=0
  tmp="$(mktemp -d)"
  cp -r runtime-data/. "$tmp/"
  rm -rf "$tmp/data"
  mkdir -p "$tmp/data/demo"
  /usr/bin/python3 - "$tmp/data/demo" <<'PY'
import json, sys
folder = sys.argv[1]
def save(name, doc):
    open(folder + "/" + name, "w", encoding="utf-8").write(json.dumps(doc))
name = '<b class="injected">x</b><img class="injected" src="/nada.png">' + "W" * 10000
preset = lambda n: {"name": n, "base": "plano", "intensity": 100, "eq": {}, "t": 1.0}
save("estado.json", {"hrir_head": "nadie", "user_presets": {
    "u_1": preset(name), "u_2": preset("Mis pasos favoritos"), "u_3": preset("Mi\u202eabc perfil")}})
save("preferencias.json", {"hotkeys": {"preset_next": "Ctrl+Alt+P", "ab": "Ctrl+" + "Q" * 10000}})
events = [{"id": i, "time": 1797500000.0 + 60 * i, "title": "Intensidad: %d %%" % (50 + i),
           "detail": ["Intensidad: %d → %d" % (49 + i, 50 + i)],
           "state": {"preset": "equilibrado", "intensity": 50 + i, "active": True}} for i in range(1, 46)]
save("historial.json", {"events": events, "next": 46, "initial": {"time": 1797500000.0}})
PY
  port="$(free_ports)"
  QVAUDIO_ROOT="$tmp" "$exe" --demo --no-window --port "$port" </dev/null >"$tmp/out.txt" 2>&1 &
  prog=$!; pids+=("$prog")
  wait_up "$port" "$prog" || fail "demo program does not answer GET / ($(cat "$tmp/out.txt"))"
  artifacts="${QV_WEB_ARTIFACTS:-$root/build/web-artifacts}"
  QV_WEB_DATA="$tmp/data/demo" node apps/qvaudio/tests/web/web_page.mjs "http://127.0.0.1:$port/" "$artifacts" || fail "page test"
  for _ in $(seq 1 240); do kill -0 "$prog" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$prog" 2>/dev/null && fail "the quit button of the page did not end the program"
  rc=0; wait "$prog" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit code after quitting from the page: $rc"
  note "screenshots in $artifacts"
  note "browser checks passed"
  exit 0
fi

# ------------------------------------------------------------------ Wine
if [ "${1:-}" = "--wine" ]; then
  exe="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
  if [ -z "${WINEPREFIX:-}" ]; then
    source "$root/scripts/wine-env.sh"
    qv_wine_setup "$(dirname "$exe")"
  fi
  wine=/usr/lib/wine/wine64
  line="$("$wine" "$exe" --version </dev/null | tr -d '\r')"
  [ "$line" = "QV Audio v2.0.83 (compilación 83, 2026-12-04)" ] || fail "--version printed: $line"
  note "wine --version: $line"
  tmp="$(mktemp -d)"
  mkdir -p "$tmp/ui"
  cp runtime-data/ui/index.html "$tmp/ui/"
  winroot="Z:${tmp//\//\\}"
  port="$(free_ports)"
  QVAUDIO_ROOT="$winroot" "$wine" "$exe" --demo --no-window --port "$port" </dev/null >"$tmp/demo.out" 2>&1 &
  demo=$!; pids+=("$demo")
  wait_up "$port" "$demo" || fail "demo program under Wine does not answer GET /"
  tok="$(token_of "$port")"
  [ -n "$tok" ] || fail "page from Wine has no token"
  [ "$(status_of "http://127.0.0.1:$port/api/state")" = 200 ] || fail "GET /api/state under Wine"
  note "wine demo answers GET / on port $port"
  quit_and_wait "$port" "$tok" "$demo"
  # A normal start writes instancia.json; a second start hands over and ends.
  port="$(free_ports)"
  QVAUDIO_ROOT="$winroot" "$wine" "$exe" --no-window --port "$port" </dev/null >"$tmp/first.out" 2>&1 &
  first=$!; pids+=("$first")
  wait_up "$port" "$first" || fail "normal start under Wine does not answer"
  for _ in $(seq 1 240); do [ -f "$tmp/data/instancia.json" ] && break; sleep 0.25; done
  grep -q "\"port\":$port," "$tmp/data/instancia.json" || fail "instancia.json: $(cat "$tmp/data/instancia.json" 2>&1)"
  rc=0
  QVAUDIO_ROOT="$winroot" timeout 180 "$wine" "$exe" --no-window </dev/null >"$tmp/second.out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "second start ended with $rc"
  kill -0 "$first" 2>/dev/null || fail "first instance ended when the second started"
  note "wine second start handed over to the first"
  quit_and_wait "$port" "$(token_of "$port")" "$first"
  [ ! -e "$tmp/data/instancia.json" ] || fail "instancia.json left after quit"
  note "wine checks passed"
  exit 0
fi

# ------------------------------------------------------------------ native
exe="${1:-${QV_WEB_EXE:-}}"
if [ -z "$exe" ]; then
  if [ -x build/native/apps/qvaudio/qvaudio ]; then
    exe=build/native/apps/qvaudio/qvaudio
  else
    cmake -S . -B build/web-e2e -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF >/dev/null
    cmake --build build/web-e2e --target qvaudio >/dev/null
    exe=build/web-e2e/apps/qvaudio/qvaudio
  fi
fi
export ASAN_OPTIONS=detect_leaks=0
tmp="$(mktemp -d)"
cp -r runtime-data/. "$tmp/"
rm -rf "$tmp/data"
port="$(free_ports)"
rc=0; QVAUDIO_ROOT="$tmp" "$exe" --no-window >/dev/null 2>"$tmp/nodemo.err" || rc=$?
[ "$rc" -ne 0 ] && grep -q -- "--demo" "$tmp/nodemo.err" || fail "a start without --demo on Linux must refuse and say so"
QVAUDIO_ROOT="$tmp" "$exe" --demo --no-window --port "$port" </dev/null >"$tmp/out.txt" 2>&1 &
prog=$!; pids+=("$prog")
wait_up "$port" "$prog" || fail "demo program does not answer GET / ($(cat "$tmp/out.txt"))"
grep -q "http://127.0.0.1:$port/" "$tmp/out.txt" || fail "the program does not print its address"
page="$(curl -s -m 60 "http://127.0.0.1:$port/")"
grep -q '<title>QV Audio' <<<"$page" || fail "page title"
grep -q '__TOKEN__\|__VERSION__' <<<"$page" && fail "placeholders left in the page"
tok="$(token_of "$port")"
[ -n "$tok" ] || fail "no token in the page"
note "GET / serves the page with its token"

[ "$(status_of -H 'Host: rebind.example' "http://127.0.0.1:$port/")" = 403 ] || fail "foreign Host header not refused"
body="$(curl -s -m 60 -X POST -d '{}' "http://127.0.0.1:$port/api/apply")"
[ "$body" = '{"ok":false,"msg":"token inválido"}' ] || fail "POST without token: $body"
[ "$(status_of -X POST -H "X-TOKEN: $tok" "http://127.0.0.1:$port/api/nothing")" = 404 ] || fail "unknown POST path"
[ "$(status_of -I "http://127.0.0.1:$port/")" = 501 ] || fail "HEAD must be 501"

eqtxt="$tmp/data/demo/demo_equalizerapo/config/qvaudio.txt"
apply() {
  curl -s -m 120 -X POST -H "x-token: $tok" -H 'Content-Type: application/json' \
       -d "{\"preset\":\"$1\",\"intensity\":100,\"active\":true}" "http://127.0.0.1:$port/api/apply"
}
reply="$(apply bass)"
[ "$(member ok <<<"$reply")" = true ] || fail "apply: $(member msg <<<"$reply")"
[ -f "$eqtxt" ] || fail "apply reported success but $eqtxt is missing"
first="$(cat "$eqtxt")"
reply="$(apply plano)"
[ "$(member ok <<<"$reply")" = true ] || fail "second apply: $(member msg <<<"$reply")"
[ "$(cat "$eqtxt")" != "$first" ] || fail "qvaudio.txt did not change with the preset"
curl -s "http://127.0.0.1:$port/api/state" | grep -q '"preset":"plano"' || fail "state does not show the new preset"
note "POST /api/apply changed the preset and qvaudio.txt"

# With all 20 ports of its range taken the program says so and ends.
busy="$tmp/busy"
/usr/bin/python3 - "$busy" <<'PY' &
import random, socket, sys, time
for _ in range(200):
    base = random.randint(33000, 39000)
    held = []
    try:
        for p in range(base, base + 20):
            s = socket.socket(); s.bind(("127.0.0.1", p)); s.listen(1); held.append(s)
    except OSError:
        for s in held: s.close()
        continue
    open(sys.argv[1], "w").write(str(base))
    time.sleep(3600)  # until the script ends it, however long the program takes
    break
PY
holder=$!; pids+=("$holder")
for _ in $(seq 1 600); do [ -s "$busy" ] && break; sleep 0.1; done
base="$(cat "$busy")"
rc=0; QVAUDIO_ROOT="$tmp" timeout 120 "$exe" --demo --no-window --port "$base" </dev/null >/dev/null 2>"$tmp/busy.err" || rc=$?
kill "$holder" 2>/dev/null || true
[ "$rc" -eq 0 ] || fail "with every port taken the program ended with $rc"
grep -q "puertos $base–$((base + 19)) ocupados" "$tmp/data/qvaudio.log" || fail "no log line for the taken ports"
grep -q "puertos ocupados" "$tmp/busy.err" || fail "no message for the taken ports"
note "with ports $base-$((base + 19)) taken the program logged it and ended with code 0"

# A second demo start runs beside the first on the next free port.
QVAUDIO_ROOT="$tmp" "$exe" --demo --no-window --port "$port" </dev/null >"$tmp/out2.txt" 2>&1 &
second=$!; pids+=("$second")
wait_up "$((port + 1))" "$second" || fail "second demo start did not take the next port"
quit_and_wait "$((port + 1))" "$(token_of "$((port + 1))")" "$second"
note "second demo start ran beside the first on port $((port + 1))"

# The page in a real browser, on a program of its own (the browser mode).
if [ "${QV_WEB_SKIP_BROWSER:-}" = 1 ]; then
  note "SKIP browser test (QV_WEB_SKIP_BROWSER=1)"
else
  bash "${BASH_SOURCE[0]}" --browser "$exe" || fail "browser test"
fi

quit_and_wait "$port" "$tok" "$prog"
note "POST /api/quit ended the program with code 0"
note "native checks passed"

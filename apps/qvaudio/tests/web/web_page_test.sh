#!/usr/bin/env bash
# Runs the page test (web_page.mjs) against a demo program: a copy of the
# installed data with a seeded settings document whose user preset has a
# 10,000-character name made of markup, and a measured head that is not
# installed. The page ends the program with its quit button; the program must
# then exit with code 0.
# Usage: web_page_test.sh QVAUDIO_EXE [ARTIFACT_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
artifacts="${2:-$root/build/web-artifacts}"
fail() { echo "web_page_test: FAIL: $*" >&2; exit 1; }
[ -x /usr/bin/chromium ] && command -v npm >/dev/null || fail "needs /usr/bin/chromium and npm (scripts/install-deps.sh installs them)"
export QV_WEB_NODE_DIR; QV_WEB_NODE_DIR="$(bash "$root/scripts/web-node.sh")"

tmp="$(mktemp -d)"
prog=""
cleanup() { [ -n "$prog" ] && kill "$prog" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
cp -r "$root/runtime-data/." "$tmp/"
rm -rf "$tmp/data"
mkdir -p "$tmp/data/demo"
/usr/bin/python3 - "$tmp/data/demo/estado.json" <<'PY'
import json, sys
name = '<b class="injected">x</b><img class="injected" src="/nada.png">' + "W" * 10000
# A head whose set is not installed: spatial audio on a 7.1 output then fails.
doc = {"hrir_head": "nadie", "user_presets": {"u_1": {"name": name, "base": "plano", "intensity": 100, "eq": {}, "t": 1.0}}}
open(sys.argv[1], "w", encoding="utf-8").write(json.dumps(doc))
PY
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
QVAUDIO_ROOT="$tmp" "$exe" --demo --no-window --port "$port" </dev/null >"$tmp/out.txt" 2>&1 &
prog=$!
for _ in $(seq 1 120); do
  curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && break
  kill -0 "$prog" 2>/dev/null || fail "demo program ended: $(cat "$tmp/out.txt")"
  sleep 0.25
done
node "$root/apps/qvaudio/tests/web/web_page.mjs" "http://127.0.0.1:$port/" "$artifacts" || fail "page test"
for _ in $(seq 1 80); do kill -0 "$prog" 2>/dev/null || break; sleep 0.25; done
kill -0 "$prog" 2>/dev/null && fail "the quit button did not end the program"
rc=0; wait "$prog" || rc=$?
prog=""
[ "$rc" -eq 0 ] || fail "exit code after quitting from the page: $rc"
echo "web_page_test: passed; screenshots in $artifacts"

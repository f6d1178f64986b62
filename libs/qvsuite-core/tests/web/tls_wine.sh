#!/usr/bin/env bash
# Runs the network client's Windows test program under Wine against the
# loopback servers of tls_server.py (usage: tls_wine.sh TEST.exe).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$1"
shift
tmp="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
/usr/bin/python3 "$here/tls_server.py" "$tmp" &
server=$!
for _ in $(seq 1 600); do
  [ -f "$tmp/ports.txt" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -f "$tmp/ports.txt" ] || { echo "tls_wine.sh: the test servers did not start" >&2; exit 1; }
QV_TLS_DIR="$tmp" /usr/lib/wine/wine64 "$exe" "$@"

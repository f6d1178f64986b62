#!/usr/bin/env bash
# The demo program opens its page through the UI window's Linux seam: a
# "chromium" on PATH (a wrapper that runs Debian's chromium headless and
# keeps its arguments) receives the 13 arguments and loads the page.
# Usage: chromium_demo.sh QVAUDIO_EXE. Exit 77 (skipped) without chromium.
set -euo pipefail
exe="$1"
real=/usr/bin/chromium
[ -x "$real" ] || { echo "chromium_demo.sh: no $real, skipped"; exit 77; }
tmp="$(mktemp -d)"
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "chromium_demo.sh: FAIL: $*" >&2; [ -f "$tmp/out.txt" ] && cat "$tmp/out.txt" >&2; exit 1; }

mkdir -p "$tmp/bin" "$tmp/root"
cat > "$tmp/bin/chromium" <<WRAP
#!/usr/bin/env bash
printf '%s\n' "\$@" > "$tmp/args.txt"
# Headless Chromium has no app window: the page address of --app= is loaded
# as the page whose document is printed; every other argument is kept.
url=""
keep=()
for a in "\$@"; do case "\$a" in --app=*) url="\${a#--app=}";; *) keep+=("\$a");; esac; done
timeout 120 "$real" --headless=new --no-sandbox --disable-gpu "\${keep[@]}" --dump-dom "\$url" >"$tmp/dom.tmp" 2>"$tmp/chromium.err" && mv "$tmp/dom.tmp" "$tmp/dom.html"
WRAP
chmod +x "$tmp/bin/chromium"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PATH="$tmp/bin:$PATH" QVAUDIO_ROOT="$tmp/root" "$exe" --demo --port "$port" </dev/null >"$tmp/out.txt" 2>&1 &
app=$!
for _ in $(seq 1 1500); do
  [ -s "$tmp/dom.html" ] && break
  kill -0 "$app" 2>/dev/null || fail "the demo program ended"
  sleep 0.1
done
[ -s "$tmp/dom.html" ] || fail "the page was not loaded by the browser ($(cat "$tmp/chromium.err" 2>/dev/null | tail -3))"
grep -q "QV Audio" "$tmp/dom.html" || fail "the loaded page is not the program's page"
mapfile -t args < "$tmp/args.txt"
[ "${#args[@]}" -eq 13 ] || fail "expected 13 arguments, got ${#args[@]}"
[ "${args[0]}" = "--app=http://127.0.0.1:$port/" ] || fail "first argument: ${args[0]}"
case "${args[2]}" in --user-data-dir=*/data/ventana_chromium) ;; *) fail "profile argument: ${args[2]}";; esac
[ "${args[12]}" = "--disable-features=Translate,msEdgeSidebarV2,CalculateNativeWinOcclusion" ] || fail "last argument: ${args[12]}"
echo "chromium_demo.sh: the page opened in app mode with the 13 arguments"

#!/bin/bash
# Runs the Windows flow test against the loopback update server of the
# fixture: the key, the package and the signed documents are made here
# (Python on Linux), the check and the dry-run installation run under Wine.
# Usage: update_flow_wine.sh FIXTURE.py TEST.exe
set -euo pipefail
fixture="$1"; exe="$2"
py=/usr/bin/python3
site="$(mktemp -d)"
trap 'kill "$srv" 2>/dev/null || true; rm -rf "$site"' EXIT
"$py" "$fixture" serve "$site" "$site/_port" & srv=$!
for _ in $(seq 6000); do [ -f "$site/_port" ] && break; sleep 0.01; done
port="$(cat "$site/_port")"
base="http://127.0.0.1:$port"
"$py" "$fixture" pack "$site/pkg.zip" "qvaudio.exe=new program" "ui/index.html=<p>"
sha="$("$py" -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],"rb").read()).hexdigest())' "$site/pkg.zip")"
size="$(stat -c %s "$site/pkg.zip")"
manifest() {  # $1 = sha256
  printf '{"app":"qvaudio","version":"2.0.84","url":"%s/pkg.zip","size":%s,"sha256":"%s"}' "$base" "$size" "$1"
}
manifest "$sha" > "$site/m_good.json"
manifest "$(printf '0%.0s' $(seq 64))" > "$site/m_wrong.json"
"$py" "$fixture" sign "$site" "$site/m_good.json" "$site/good.json"
"$py" "$fixture" sign "$site" "$site/m_good.json" "$site/tampered.json" tamper
"$py" "$fixture" sign "$site" "$site/m_wrong.json" "$site/wrong.json"
export QVA_FLOW_BASE="$base"
export QVA_FLOW_SITE="$(/usr/lib/wine/wine64 winepath -w "$site" 2>/dev/null | tr -d '\r')"
/usr/lib/wine/wine64 "$exe"

#!/usr/bin/env bash
# Puts playwright-core (the browser driver of the page tests) into a node
# folder under build/, outside git, and prints that folder. The browser
# itself is Debian's chromium (scripts/install-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${QV_WEB_NODE_DIR:-$root/build/web-node}"
if [ ! -d "$dir/node_modules/playwright-core" ]; then
  mkdir -p "$dir"
  npm install --silent --no-audit --no-fund --prefix "$dir" playwright-core >/dev/null
fi
echo "$dir"

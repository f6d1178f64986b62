#!/usr/bin/env bash
# Shows the party overlay of a party of three (one talking) under Wine and
# keeps a screenshot of the X display as artifacts/overlay_party.png; then
# checks that the panel's own colours are on screen.
# Usage: overlay_screenshot.sh TEST_EXE ARTIFACT_DIR   (needs DISPLAY and the Wine prefix)
set -euo pipefail
exe="$1"
out="$2"
mkdir -p "$out"
rm -f "$out/overlay.ready" "$out/overlay.done" "$out/overlay_party.png"
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 1; }
command -v import >/dev/null || { echo "ImageMagick's import is missing"; exit 1; }

QVA_OVERLAY_HOLD_DIR="$out" /usr/lib/wine/wine64 "$exe" --gtest_filter=OverlayScreenshot.* </dev/null &
pid=$!
trap 'touch "$out/overlay.done"; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  [ -f "$out/overlay.ready" ] && break
  kill -0 $pid 2>/dev/null || { echo "the test program ended before showing the panel"; exit 1; }
  sleep 0.1
done
[ -f "$out/overlay.ready" ] || { echo "the panel never showed"; exit 1; }

# The panel is opaque in this test: its background, accent and talking green
# appear as they are. The window shows before its first paint reaches the
# display, so pictures are taken until the colours are there (or a minute
# has passed).
count() { echo "$hist" | grep -i "#$1" | awk '{gsub(":","",$1); s+=$1} END {print s+0}'; }
deadline=$((SECONDS + 60))
while :; do
  import -window root "$out/overlay_party.png"
  hist=$(convert "$out/overlay_party.png" -format %c histogram:info:-)
  bg=$(count 101512)
  green=$(count 6BF59A)
  accent=$(count E0553A)
  { [ "$bg" -gt 2000 ] && [ "$green" -gt 20 ]; } && break
  [ "$SECONDS" -lt "$deadline" ] || break
  sleep 0.5
done
touch "$out/overlay.done"
wait $pid
trap - EXIT

echo "background $bg px, talking green $green px, accent $accent px"
[ "$bg" -gt 2000 ] || { echo "no panel background on screen"; exit 1; }
[ "$green" -gt 20 ] || { echo "no talking indicator on screen"; exit 1; }
echo "screenshot: $out/overlay_party.png"

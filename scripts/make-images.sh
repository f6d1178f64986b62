#!/usr/bin/env bash
# Makes the program's images under runtime-data/ui/img from the vector
# sources in data-sources/img: the page icon, the manual's logo, emblem and
# signature, and the tray and shortcut icon. Development-time tool: the
# results are committed, so a build or a run needs none of these programs.
#
#   bash scripts/make-images.sh [--out FOLDER]
#
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert (imagemagick) and
# cwebp (webp). Two runs give identical bytes: no time stamps are written.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$root/data-sources/img"
out="$root/runtime-data/ui/img"
if [ "${1:-}" = "--out" ] && [ -n "${2:-}" ]; then
  out="$2"
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--out FOLDER]" >&2
  exit 2
fi

# Debian's ImageMagick by path when it is there.
im=convert
[ -x /usr/bin/convert ] && im=/usr/bin/convert
for tool in rsvg-convert "$im" cwebp; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# rsvg-convert writes no time stamp; PNGs written by ImageMagick are stripped.
svg_png() {  # svg width height png
  rsvg-convert -w "$2" -h "$3" "$src/$1" -o "$4"
}
lossless_webp() {  # png webp
  cwebp -quiet -lossless -z 9 -exact -metadata none "$1" -o "$2"
}

# Page icon of the program's web pages.
svg_png emblema.svg 64 64 "$out/favicon.png"

# Manual cover logo (360 pixels wide) and the running head's emblem.
svg_png logo.svg 360 120 "$work/logo_360.png"
lossless_webp "$work/logo_360.png" "$out/logo_360.webp"
svg_png emblema.svg 96 96 "$work/emblema_96.png"
lossless_webp "$work/emblema_96.png" "$out/emblema_96.webp"

# Signature for the printed manual: twice the on-screen size so print stays sharp.
svg_png firma.svg 960 280 "$out/firma_print.png"

# Tray and shortcut icon: one image per standard size, the simpler drawing
# below 32 pixels where the inner V would blur into the ring.
frames=()
for size in 16 20 24 32 40 48 64 128 256; do
  drawing=emblema.svg
  [ "$size" -lt 32 ] && drawing=emblema_small.svg
  svg_png "$drawing" "$size" "$size" "$work/icon_$size.png"
  frames+=("$work/icon_$size.png")
done
"$im" "${frames[@]}" -strip -define png:exclude-chunks=date,time "$out/qvaudio_rojo.ico"

echo "images written to $out"

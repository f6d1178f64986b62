#!/usr/bin/env bash
# The committed images under runtime-data/ui/img are exactly what
# scripts/make-images.sh makes from the vector sources. Skipped (exit 77)
# where rsvg-convert, ImageMagick or cwebp are missing: a run needs none.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
for tool in rsvg-convert convert cwebp; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (librsvg2-bin, imagemagick, webp)"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash "$root/scripts/make-images.sh" --out "$work/img" >/dev/null
status=0
for f in "$work"/img/*; do
  name="$(basename "$f")"
  cmp -s "$f" "$root/runtime-data/ui/img/$name" || { echo "FAIL: ui/img/$name differs from the script's output"; status=1; }
done
[ "$status" -eq 0 ] && echo "images: committed files equal the script's output"
exit "$status"

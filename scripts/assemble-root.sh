#!/usr/bin/env bash
# Lays out a folder the way an installation of QV Audio looks, from the
# installed data in runtime-data and the built program and plug-ins:
#
#   assemble-root.sh OUT PROGRAM QVDYN QVVOZ [PUBLIC_KEY_HEX]
#
#   OUT/qvaudio(.exe)          the program, named as PROGRAM is
#   OUT/dsp/qvdyn.dll, qvvoz.dll
#   OUT/ui, manual, hrir, scripts, LICENSES.txt ... every entry of runtime-data
#   OUT/clave_actualizaciones.pub   only when a public update key is given
#
# With QV_STRIP naming a strip program, the copied program and plug-ins lose
# their debug information (the build tree keeps it).
#
# The program looks for its plug-ins as dsp/<name>.dll on every system, so a
# native build puts its shared libraries there under those names. The
# folder OUT/data (the user's documents, the demo's Equalizer APO folder) is
# never touched; every other entry named above is replaced as a whole, so a
# file dropped from runtime-data does not linger.
set -euo pipefail
[ $# -eq 4 ] || [ $# -eq 5 ] || { echo "usage: $0 OUT PROGRAM QVDYN QVVOZ [PUBLIC_KEY_HEX]" >&2; exit 2; }
out="$1"; program="$2"; dyn="$3"; voz="$4"; key="${5:-}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/runtime-data"

for f in "$program" "$dyn" "$voz"; do
  [ -f "$f" ] || { echo "assemble-root.sh: missing $f" >&2; exit 1; }
done
if [ -n "$key" ] && ! [[ "$key" =~ ^[0-9a-fA-F]{64}$ ]]; then
  echo "assemble-root.sh: the public update key must be 64 hexadecimal digits" >&2
  exit 1
fi

mkdir -p "$out"
# A fresh copy of everything but the user's data, written beside the old one
# and then moved in, so an interrupted run never leaves a half-copied folder.
stage="$out/.assemble.$$"
rm -rf "$stage"
mkdir -p "$stage/dsp"
trap 'rm -rf "$stage"' EXIT
for entry in "$src"/*; do
  name="$(basename "$entry")"
  [ "$name" = data ] && continue
  cp -R "$entry" "$stage/$name"
done
cp "$program" "$stage/$(basename "$program")"
cp "$dyn" "$stage/dsp/qvdyn.dll"
cp "$voz" "$stage/dsp/qvvoz.dll"
if [ -n "${QV_STRIP:-}" ]; then
  "$QV_STRIP" --strip-debug "$stage/$(basename "$program")" "$stage/dsp/qvdyn.dll" "$stage/dsp/qvvoz.dll"
fi
[ -n "$key" ] && printf '%s\n' "$key" | tr 'A-F' 'a-f' > "$stage/clave_actualizaciones.pub"

# Entries of an earlier layout that this one no longer holds go as well.
for entry in "$out"/* "$out"/.[!.]*; do
  [ -e "$entry" ] || continue
  name="$(basename "$entry")"
  case "$name" in data|.assemble.*) continue ;; esac
  [ -e "$stage/$name" ] || rm -rf "$entry"
done
for entry in "$stage"/*; do
  name="$(basename "$entry")"
  rm -rf "${out:?}/$name"
  mv "$entry" "$out/$name"
done

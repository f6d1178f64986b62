#!/usr/bin/env bash
# Builds the Windows program and plug-ins (mingw-w64, build/win) and packs
# them with the installed data as the update package
#   build/win/QVAudio_v<version>.zip
# with every file under QVAudio/ (qvaudio.exe, dsp/qvdyn.dll, dsp/qvvoz.dll,
# ui/, manual/, hrir/, scripts/, LICENSES.txt, and clave_actualizaciones.pub
# when the build is given -DQV_UPDATE_PUBLIC_KEY=<64 hex digits>). The
# package is then unpacked with the updater's own zip reader (a native build
# of it in build/tools) and compared with the laid-out folder, and tested
# with unzip -t.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/jobs.sh
bash scripts/install-deps.sh

cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build/win -j "$jobs" --target qva_package
zip="$(ls build/win/QVAudio_v*.zip)"

cmake -S . -B build/tools -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build build/tools -j "$jobs" --target qva_package_check >/dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
files="$(build/tools/apps/qvaudio/qva_package_check "$zip" build/win/qvaudio-root "$scratch/QVAudio")"
unzip -tq "$zip"
echo "make-package.sh: $root/$zip ($files, $(stat -c %s "$zip") bytes)"

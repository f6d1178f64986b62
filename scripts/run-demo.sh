#!/usr/bin/env bash
# Builds the program and its plug-ins natively, lays out the installation
# folder build/run/qvaudio-root (ui, manual, hrir, scripts, dsp, licences)
# and runs the demo on it. The demo keeps its documents and its simulated
# Equalizer APO folder in build/run/qvaudio-root/data/demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF
cmake --build build/run -j "${QV_JOBS:-$(nproc)}" --target qva_root
# The program finds its root in its own folder, as an installed one does;
# QVAUDIO_ROOT, when set, still points it elsewhere.
exec build/run/qvaudio-root/qvaudio --demo "$@"

#!/usr/bin/env bash
# Installs the Debian 12 packages that the builds and tests need (as root, or
# through sudo). Packages already present are left alone.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ git python3
  g++-mingw-w64-x86-64-posix wine64 xvfb xauth imagemagick pulseaudio
  nlohmann-json3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3-numpy python3-scipy python3-cryptography python3-cryptography-vectors python3-h5py
  libsodium-dev zlib1g-dev libssl-dev pkg-config unzip zip
  unicode-data sox libfftw3-dev valgrind
  librsvg2-bin imagemagick webp
  curl chromium wrk nodejs poppler-utils libxml2-utils
)
missing=()
# npm comes inside some builds of nodejs and as a package of its own in
# Debian's: ask for the package only when the command is absent.
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"

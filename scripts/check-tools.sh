#!/usr/bin/env bash
# Checks, before anything is built, that every outside program and library
# the builds and tests use is on this machine, and names the Debian package
# of each one missing. A missing line in scripts/install-deps.sh then fails
# here at once instead of as one test's odd error half an hour later.
set -uo pipefail

# What the tests and builds run or read, and the package that brings it.
# A leading / names a file; anything else is a command looked up on PATH.
needs=(
  "cmake cmake"
  "ninja ninja-build"
  "g++ g++"
  "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
  "clang clang"
  "clang++ clang"
  "/usr/lib/wine/wine64 wine64"
  "/usr/lib/wine/wineserver wine64"
  "xvfb-run xvfb"
  "Xvfb xvfb"
  "xauth xauth"
  "pulseaudio pulseaudio"
  "import imagemagick"
  "convert imagemagick"
  "rsvg-convert librsvg2-bin"
  "cwebp webp"
  "pdfinfo poppler-utils"
  "pdftotext poppler-utils"
  "xmllint libxml2-utils"
  "unzip unzip"
  "curl curl"
  "/usr/bin/chromium chromium"
  "node nodejs"
  "npm npm"
  "wrk wrk"
  "sox sox"
  "valgrind valgrind"
  "/usr/bin/python3 python3"
  "/usr/include/nlohmann/json.hpp nlohmann-json3-dev"
  "/usr/include/gtest/gtest.h libgtest-dev"
  "/usr/include/gmock/gmock.h libgmock-dev"
  "/usr/src/googletest/CMakeLists.txt googletest"
  "/usr/include/benchmark/benchmark.h libbenchmark-dev"
  "/usr/include/sodium.h libsodium-dev"
  "/usr/include/zlib.h zlib1g-dev"
  "/usr/include/openssl/evp.h libssl-dev"
  "/usr/include/fftw3.h libfftw3-dev"
  "/usr/share/unicode/UnicodeData.txt unicode-data"
)
# Debian's Python modules the oracles and data checks import.
modules=(
  "numpy python3-numpy"
  "scipy python3-scipy"
  "h5py python3-h5py"
  "cryptography python3-cryptography"
)

missing=()
for entry in "${needs[@]}"; do
  what="${entry% *}"
  pkg="${entry##* }"
  if [[ "$what" == /* ]]; then
    [ -e "$what" ] || missing+=("$what (package $pkg)")
  else
    command -v "$what" >/dev/null 2>&1 || missing+=("$what (package $pkg)")
  fi
done
if [ -x /usr/bin/python3 ]; then
  for entry in "${modules[@]}"; do
    mod="${entry% *}"
    pkg="${entry##* }"
    /usr/bin/python3 -c "import $mod" >/dev/null 2>&1 || missing+=("python module $mod (package $pkg)")
  done
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Missing on this machine (scripts/install-deps.sh must install them):" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "check-tools: every program and library the tests use is here"

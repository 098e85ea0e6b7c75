#!/usr/bin/env bash
# Builds build/windows/kestrune.exe on Debian 12, installing what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S "$root" -B "$root/build/windows" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  "$@" >/dev/null
cmake --build "$root/build/windows" -j"$(nproc)" --target kestrune
exe="$root/build/windows/kestrune.exe"
echo "built $exe ($(stat -c %s "$exe") bytes)"

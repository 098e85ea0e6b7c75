#!/usr/bin/env bash
# Builds build/windows/kestrune.exe on Debian 12, installing what is missing.
# With KESTRUNE_SIGN_PFX (a PKCS#12 file) and KESTRUNE_SIGN_PASSWORD_FILE (a file
# holding its password) set, and optionally KESTRUNE_SIGN_TIMESTAMP_URL, the exe
# is signed with Authenticode; otherwise it is left unsigned, and we say so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/sign.sh"
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S "$root" -B "$root/build/windows" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/lib/run-under-wine.sh" \
  "$@" >/dev/null
cmake --build "$root/build/windows" -j"$(nproc)" --target kestrune
exe="$root/build/windows/kestrune.exe"

if [ -n "${KESTRUNE_SIGN_PFX:-}" ] && [ -n "${KESTRUNE_SIGN_PASSWORD_FILE:-}" ]; then
  ensure_packages osslsigncode
  sign_exe "$exe" "$exe.signed" "$KESTRUNE_SIGN_PFX" "$KESTRUNE_SIGN_PASSWORD_FILE" \
    "${KESTRUNE_SIGN_TIMESTAMP_URL:-}"
  mv "$exe.signed" "$exe"
  echo "signed with the certificate in $KESTRUNE_SIGN_PFX"
else
  echo "UNSIGNED: set KESTRUNE_SIGN_PFX and KESTRUNE_SIGN_PASSWORD_FILE to sign the exe"
fi
echo "built $exe"
echo "size: $(stat -c %s "$exe") bytes"
echo "sha256: $(sha256sum "$exe" | cut -d' ' -f1)"

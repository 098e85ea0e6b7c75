#!/usr/bin/env bash
# Checks what a release promises: the exe is small (at most 768 KiB), two clean
# builds of this tree in two different folders are byte for byte the same, and
# signing with a certificate made here verifies with osslsigncode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/sign.sh"
ensure_packages "${BUILD_PACKAGES[@]}" osslsigncode openssl rsync

work=$(mktemp -d /tmp/kestrune-release.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0

# Two copies of the sources at different paths, each built from scratch.
for copy in a b-elsewhere; do
  mkdir -p "$work/$copy/src"
  rsync -a --exclude build --exclude .git "$root/" "$work/$copy/src/"
  cmake -S "$work/$copy/src" -B "$work/$copy/src/build/windows" \
    -DCMAKE_TOOLCHAIN_FILE="$work/$copy/src/cmake/mingw-w64-x86_64.cmake" -DKESTRUNE_TESTS=OFF \
    >/dev/null
  cmake --build "$work/$copy/src/build/windows" -j"$(nproc)" --target kestrune >/dev/null
done
a="$work/a/src/build/windows/kestrune.exe"
b="$work/b-elsewhere/src/build/windows/kestrune.exe"
if cmp -s "$a" "$b"; then
  echo "reproducible: yes ($(sha256sum "$a" | cut -d' ' -f1))"
else
  echo "reproducible: NO, the two builds differ"
  status=1
fi

size=$(stat -c %s "$a")
# About 730 KiB today (what is in it: docs/design.md, "A lean exe"); the
# rest is room for what is still to come.
limit=786432
if [ "$size" -le "$limit" ]; then
  echo "size: $size bytes (limit $limit)"
else
  echo "size: $size bytes, OVER the 768 KiB limit"
  status=1
fi
if compgen -G "$(dirname "$a")/*.dll" >/dev/null; then
  echo "a DLL lies beside the exe"
  status=1
fi

# A throwaway certificate, made here and thrown away with $work.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Kestrune test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" \
  >/dev/null 2>&1
head -c 24 /dev/urandom | base64 >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.pfx" \
  -passout "file:$work/password" >/dev/null 2>&1
sign_exe "$a" "$work/signed.exe" "$work/signer.pfx" "$work/password"
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >"$work/verify.log" 2>&1; then
  echo "signature: verified"
else
  echo "signature: verification FAILED"
  cat "$work/verify.log"
  status=1
fi
# The signature covers the file: one changed byte must break it.
cp "$work/signed.exe" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1; then
  echo "signature: a tampered copy still verified"
  status=1
fi
exit $status

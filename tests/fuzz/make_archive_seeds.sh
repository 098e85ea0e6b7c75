#!/usr/bin/env bash
# Makes the seeds of the archive readers' fuzz target with GNU tar and gzip,
# small and reproducible (fixed times, owners and order; no gzip name or time):
#   tests/fuzz/make_archive_seeds.sh [FOLDER]   (default: tests/fuzz/archive_seeds)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/tests/fuzz/archive_seeds}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
tarOptions=(--sort=name --mtime=2025-01-01T00:00:00Z --owner=0 --group=0 --numeric-owner)

mkdir -p src/package links/package/bin
printf '{"name":"@anthropic-ai/claude-code-win32-x64","version":"2.1.296"}\n' >src/package/package.json
printf 'MZ\x90\x00\x03\x00\x00\x00\x04\x00stand-in executable' >src/package/claude.exe
printf '# readme\n' >src/package/README.md
deep="package/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..50})"
mkdir -p "src/$deep" "src/package/ü目录"
printf 'deep file\n' >"src/$deep/claude.exe"
printf 'x' >"src/package/ü目录/文件.txt"
cp src/package/claude.exe links/package/bin/claude.exe
ln -s bin/claude.exe links/package/claude.exe
ln links/package/bin/claude.exe links/package/hard.exe

# An npm package as the mirror serves one.
tar -C src "${tarOptions[@]}" --format=ustar -cf - package/package.json package/README.md \
  package/claude.exe | gzip -n -9 >"$out/npm-package.tgz"
# pax 'x' records for long and non-ASCII paths.
tar -C src "${tarOptions[@]}" --format=pax \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
  -cf - "package/ü目录" "$deep" | gzip -n -9 >"$out/pax-long-names.tgz"
# A symbolic link under the member's name, a hard link and folders.
tar -C links "${tarOptions[@]}" --format=gnu -cf - package | gzip -n -9 >"$out/gnu-links.tgz"
# GNU long names, compressed as two gzip members one after the other.
tar -C src "${tarOptions[@]}" --format=gnu -cf long.tar "$deep"
{ head -c 1536 long.tar | gzip -n -9; tail -c +1537 long.tar | gzip -n -9; } >"$out/two-members.tgz"
# Plain tar files with 512-byte records: the ustar prefix field, a GNU long name.
tar -C src "${tarOptions[@]}" --format=ustar -b1 -cf "$out/plain-ustar.tar" "$deep/claude.exe" \
  package/claude.exe
tar -C src "${tarOptions[@]}" --format=gnu -b1 -cf "$out/plain-gnu-long-name.tar" "$deep/claude.exe"

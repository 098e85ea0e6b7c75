#!/usr/bin/env bash
# Runs every test on Debian 12, installing what is missing: the native tests
# (g++ and clang, AddressSanitizer and UBSan), the checks of the built exe, and
# the Windows tests under Wine on a private, headless display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/wine.sh"
. "$root/scripts/lib/test-ca.sh"
. "$root/scripts/lib/local-endpoints.sh"
. "$root/scripts/lib/claude-package.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

passed=0
failed=0
summary="$root/build/test-summary.txt"
mkdir -p "$root/build"
: >"$summary"

# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
  local dir=$1
  shift
  local log="$dir/ctest-output.log"
  local status=0
  (cd "$dir" && ctest --output-on-failure "$@") 2>&1 | tee "$log" || status=1
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local total bad
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    failed=$((failed + 1))
  fi
  echo "$dir: ${line:-no result}" >>"$summary"
  return $status
}

overall=0

# The real Claude Code package (cached outside the repository): the native
# tests compare the product's extractor with GNU tar on it, and under Wine its
# claude.exe must answer the product's version probe.
if tarball=$(claude_package_fetch); then
  export KESTRUNE_REAL_CLAUDE_TARBALL=$tarball
else
  failed=$((failed + 1))
  overall=1
  echo "real Claude Code package: could not be fetched" >>"$summary"
fi
# Its Windows on ARM build: the mirror serves it, and under Wine it must be
# the one downloaded, verified and unpacked for an ARM64 machine.
if tarball=$(claude_package_fetch arm64); then
  export KESTRUNE_REAL_CLAUDE_ARM64_TARBALL=$tarball
else
  failed=$((failed + 1))
  overall=1
  echo "real Claude Code package for Windows on ARM: could not be fetched" >>"$summary"
fi

# The Windows program and its tests.
"$root/scripts/build.sh"
cmake --build "$root/build/windows" -j"$(nproc)"
exe="$root/build/windows/kestrune.exe"

# Native builds, each toolchain with the sanitizers.
for cc in gcc clang; do
  if [ $cc = gcc ]; then cxx=g++; else cxx=clang++; fi
  dir="$root/build/native-$cc"
  CC=$cc CXX=$cxx cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON \
    -DKESTRUNE_EXE="$exe" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  run_ctest "$dir" -j"$(nproc)" || overall=1
done

# What a release promises: small, reproducible, signable.
if "$root/scripts/check-release.sh" >"$root/build/check-release.log" 2>&1; then
  passed=$((passed + 1))
  echo "release checks passed: $(tr '\n' ' ' <"$root/build/check-release.log")" >>"$summary"
else
  failed=$((failed + 1))
  overall=1
  cat "$root/build/check-release.log"
  echo "release checks FAILED" >>"$summary"
fi

# The JSON reader and the gzip and tar readers under libFuzzer, each for a
# bounded time: no crash, no sanitizer report, everything the JSON reader
# accepts must round-trip, and the archive readers must read the same however
# the bytes arrive.
fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -DKESTRUNE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
cmake --build "$fuzz" --target json_reader_fuzz archive_reader_fuzz -j"$(nproc)"
# Runs one fuzz target for 60 s with its dictionary and seeds; what it finds
# goes to a corpus folder of its own, never among the seeds.
run_fuzz() {
  local name=$1 what=$2 dict=$3 seeds=$4
  mkdir -p "$fuzz/corpus-$name"
  if "$fuzz/tests/$name" -max_total_time=60 -dict="$dict" "$fuzz/corpus-$name" "$seeds" \
    >"$fuzz/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "$fuzz: $what fuzzing passed" >>"$summary"
  else
    failed=$((failed + 1))
    overall=1
    tail -n 40 "$fuzz/$name.log"
    echo "$fuzz: $what fuzzing FAILED" >>"$summary"
  fi
}
run_fuzz json_reader_fuzz "json reader" "$root/tests/fuzz/json.dict" "$root/tests/fuzz/seeds"
run_fuzz archive_reader_fuzz "gzip and tar reader" "$root/tests/fuzz/tar.dict" \
  "$root/tests/fuzz/archive_seeds"

# The Windows tests under Wine, against local HTTPS servers whose throwaway CA
# the system store trusts for the length of the run.
cleanup() {
  local_endpoints_stop
  wine_session_stop
  test_ca_remove
}
trap cleanup EXIT
# The end-to-end runs use a kestrune.exe whose endpoints are the local relay
# and mirror.
local_endpoints_start "$root/build/test-servers"
wine_session_start
# Wine 8 lacks bcryptprimitives.dll, which the real claude.exe imports.
wine_install_test_dll "$root/build/windows/tests/win32/bcryptprimitives.dll"
wine_install_system_powershell "$root/build/windows/tests/win32/fake-powershell/powershell.exe"
run_ctest "$root/build/windows" || overall=1
cleanup
trap - EXIT

cat "$summary"
echo "all: $passed passed, $failed failed"
exit $overall

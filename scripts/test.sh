#!/usr/bin/env bash
# Runs every test on Debian 12, installing what is missing: the native tests
# (g++ and clang, AddressSanitizer and UBSan), the checks of the built exe, and
# the Windows tests under Wine on a private, headless display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/wine.sh"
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

# The Windows tests under Wine.
trap wine_session_stop EXIT
wine_session_start
run_ctest "$root/build/windows" || overall=1
wine_session_stop

cat "$summary"
echo "all: $passed passed, $failed failed"
exit $overall

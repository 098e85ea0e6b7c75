#!/usr/bin/env bash
# Runs only the Windows tests under Wine (the inner loop while working on the
# Windows layer); scripts/test.sh remains the one command that runs everything.
# Arguments go to ctest, e.g. scripts/test-windows.sh -R 'Files|Download'
# or -E EndToEnd to leave the end-to-end suite out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/wine.sh"
. "$root/scripts/lib/test-ca.sh"
. "$root/scripts/lib/local-endpoints.sh"
. "$root/scripts/lib/claude-package.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

if tarball=$(claude_package_fetch); then
  export KESTRUNE_REAL_CLAUDE_TARBALL=$tarball
fi
if tarball=$(claude_package_fetch arm64); then
  export KESTRUNE_REAL_CLAUDE_ARM64_TARBALL=$tarball
fi
"$root/scripts/build.sh" >/dev/null
cmake --build "$root/build/windows" -j"$(nproc)"

cleanup() {
  local_endpoints_stop
  wine_session_stop
  test_ca_remove
}
trap cleanup EXIT
local_endpoints_start "$root/build/test-servers"
wine_session_start
wine_install_test_dll "$root/build/windows/tests/win32/bcryptprimitives.dll"
wine_install_system_powershell "$root/build/windows/tests/win32/fake-powershell/powershell.exe"
cd "$root/build/windows"
ctest --output-on-failure "$@"

#!/usr/bin/env bash
# Times the announcement of a change to the user's environment under Wine
# with deliberately slow top-level windows about: how long the broadcast
# held the steps up when it was sent on their thread, how long it holds the
# caller now, and how long it takes to reach every window beside the run.
# Prints one line per case (see tests/win32/announce_bench.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/wine.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

windows="$root/build/windows"
"$root/scripts/build.sh" >/dev/null
cmake --build "$windows" --target announce_bench -j"$(nproc)" >/dev/null
trap wine_session_stop EXIT
wine_session_start
wine "$windows/tests/win32/announce_bench.exe" </dev/null

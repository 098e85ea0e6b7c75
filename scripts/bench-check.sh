#!/usr/bin/env bash
# Times the check before the completion dialog against one request, on the
# real Claude Code package under Wine, against the local relay stand-in: on
# fresh profiles, one request alone (a first start, as the check asked it
# before it asked two) and the whole check (the haiku tier's request, then the
# default one once Claude Code's first start is over), in alternating order,
# BENCH_CHECK_ROUNDS rounds (5 unless given). Prints each round and last
#   check time ratio vs one request: R
# the median of the rounds' ratios. Claude Code's start is mostly CPU work:
# on a machine whose CPUs are busy with other work, the two requests that run
# side by side slow each other, and the figure rises.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/wine.sh"
. "$root/scripts/lib/test-ca.sh"
. "$root/scripts/lib/claude-package.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

rounds=${BENCH_CHECK_ROUNDS:-5}
tarball=$(claude_package_fetch)
windows="$root/build/windows"
"$root/scripts/build.sh" >/dev/null
cmake --build "$windows" --target check_bench bcryptprimitives_shim -j"$(nproc)" >/dev/null

state=$(mktemp -d "$root/build/bench-check.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" >/dev/null 2>&1 || true
  wine_session_stop
  test_ca_remove
  rm -rf "$state"
}
trap cleanup EXIT
test_ca_install "$state"
python3 "$root/tests/servers/test_servers.py" --cert "$state/server.crt" --key "$state/server.key" \
  --untrusted-cert "$state/untrusted.crt" --untrusted-key "$state/untrusted.key" \
  --expired-cert "$state/expired.crt" --expired-key "$state/expired.key" \
  --wrongname-cert "$state/wrongname.crt" --wrongname-key "$state/wrongname.key" \
  --ports "$state/ports" --proxy-log "$state/proxy.log" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -f "$state/ports" ] && break
  sleep 0.1
done
. "$state/ports"
wine_session_start
wine_install_test_dll "$windows/tests/win32/bcryptprimitives.dll"
mkdir -p "$state/profiles"
wine "$windows/tests/win32/check_bench.exe" "Z:${tarball//\//\\}" "$KESTRUNE_TEST_HTTPS_PORT" "$rounds" \
  "Z:${state//\//\\}\\profiles" </dev/null

# The local stand-ins for the relay and the mirror, and a kestrune.exe built to
# talk to them (its endpoints are constants of its build, set here).
#   local_endpoints_start STATE_DIR [server options...]
#       starts tests/servers/test_servers.py with the throwaway CA of
#       test-ca.sh, exports KESTRUNE_TEST_*_PORT, builds build/windows-e2e and
#       exports KESTRUNE_E2E_EXE (its path as Wine sees it), and
#       KESTRUNE_E2E_DIRECT_EXE, the same built for the relay under this run's
#       own name KESTRUNE_TEST_DIRECT_HOST (in /etc/hosts until the stop)
#   local_endpoints_stop

# A kestrune.exe built in DIR whose relay is RELAY and whose console and
# mirror are at ORIGIN, pinning the stand-in Git GIT.
#   local_endpoints_build_exe ROOT DIR RELAY ORIGIN GIT
local_endpoints_build_exe() {
  local root=$1 dir=$2 relay=$3 origin=$4 git=$5
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKESTRUNE_TESTS=OFF \
    -DKESTRUNE_RELAY_BASE_URL="$relay" \
    -DKESTRUNE_CONSOLE_URL="$origin/tools/dashboard.html" \
    -DKESTRUNE_PACKAGE_MIRROR_URL="$origin" \
    -DKESTRUNE_PORTABLE_GIT_DIGEST="$(sha256sum "$git" | cut -d' ' -f1)" \
    -DKESTRUNE_PORTABLE_GIT_SIZE="$(stat -c %s "$git")" \
    >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target kestrune >/dev/null
}

local_endpoints_start() {
  local root state=$1
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # The stand-in the mirror serves as the portable Git: the e2e build pins its
  # digest and size in place of the real archive's.
  local git="$root/build/windows/tests/e2e/fake_portable_git.exe"
  rm -rf "$state"
  test_ca_install "$state"
  python3 "$root/tests/servers/test_servers.py" --cert "$state/server.crt" --key "$state/server.key" \
    --untrusted-cert "$state/untrusted.crt" --untrusted-key "$state/untrusted.key" \
    --expired-cert "$state/expired.crt" --expired-key "$state/expired.key" \
    --wrongname-cert "$state/wrongname.crt" --wrongname-key "$state/wrongname.key" \
    ${KESTRUNE_REAL_CLAUDE_TARBALL:+--claude-tarball "$KESTRUNE_REAL_CLAUDE_TARBALL"} \
    ${KESTRUNE_REAL_CLAUDE_ARM64_TARBALL:+--claude-arm64-tarball "$KESTRUNE_REAL_CLAUDE_ARM64_TARBALL"} \
    --portable-git "$git" \
    --ports "$state/ports" --proxy-log "$state/proxy.log" "$@" &
  LOCAL_ENDPOINTS_PID=$!
  local _
  for _ in $(seq 1 100); do
    [ -f "$state/ports" ] && break
    sleep 0.1
  done
  set -a
  . "$state/ports"
  set +a

  local e2e="$root/build/windows-e2e"
  local origin="https://localhost:$KESTRUNE_TEST_HTTPS_PORT"
  local_endpoints_build_exe "$root" "$e2e" "$origin" "$origin" "$git"
  export KESTRUNE_E2E_EXE="Z:${e2e//\//\\}\\kestrune.exe"

  # The same, with the relay under a name that is not loopback by name, so
  # that a proxy from the environment applies to it as to the real relay's.
  # The name is this run's own, in /etc/hosts while the servers run.
  local_endpoints_host_add
  local direct="$root/build/windows-e2e-direct"
  local_endpoints_build_exe "$root" "$direct" "https://$TEST_DIRECT_HOST:$KESTRUNE_TEST_HTTPS_PORT" "$origin" "$git"
  export KESTRUNE_E2E_DIRECT_EXE="Z:${direct//\//\\}\\kestrune.exe"
  export KESTRUNE_TEST_DIRECT_HOST=$TEST_DIRECT_HOST
}

# /etc/hosts is written in place (it may be a mount that cannot be renamed
# over), and only this run's own line is ever taken out again.
local_endpoints_host_add() {
  LOCAL_ENDPOINTS_HOST_LINE="127.0.0.1 $TEST_DIRECT_HOST"
  grep -qxF "$LOCAL_ENDPOINTS_HOST_LINE" /etc/hosts && return 0
  # On a line of its own, also after a last line without its line break.
  [ -z "$(tail -c1 /etc/hosts)" ] || echo >>/etc/hosts
  echo "$LOCAL_ENDPOINTS_HOST_LINE" >>/etc/hosts
}

local_endpoints_host_remove() {
  [ -n "${LOCAL_ENDPOINTS_HOST_LINE:-}" ] || return 0
  local kept
  kept=$(grep -vxF "$LOCAL_ENDPOINTS_HOST_LINE" /etc/hosts || true)
  printf '%s\n' "$kept" >/etc/hosts
  LOCAL_ENDPOINTS_HOST_LINE=""
}

local_endpoints_stop() {
  [ -n "${LOCAL_ENDPOINTS_PID:-}" ] && kill "$LOCAL_ENDPOINTS_PID" >/dev/null 2>&1 || true
  LOCAL_ENDPOINTS_PID=""
  local_endpoints_host_remove
}

# The real Claude Code packages for the tests and the benchmark, fetched once
# with npm into a cache folder outside the repository and reused; each must
# have the SHA-256 pinned in CMakeLists.txt.
#   claude_package_fetch [arm64]   prints the tarball's path (the x64 package,
#                                  or the Windows on ARM one); fails when it
#                                  cannot be had

claude_package_fetch() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # The cache variables of the package: KESTRUNE_CLAUDE_* or KESTRUNE_CLAUDE_ARM64_*.
  local prefix=KESTRUNE_CLAUDE
  [ "${1:-}" = arm64 ] && prefix=KESTRUNE_CLAUDE_ARM64
  local version digest platform
  version=$(sed -nE 's/^set\(KESTRUNE_TARGET_VERSION "([^"]+)".*/\1/p' "$root/CMakeLists.txt")
  platform=$(sed -nE "s/^set\(${prefix}_PLATFORM \"([^\"]+)\".*/\1/p" "$root/CMakeLists.txt")
  digest=$(grep -oE '"[0-9a-f]{64}"' <(grep -A1 "^set(${prefix}_TARBALL_DIGEST" "$root/CMakeLists.txt") |
    head -n 1 | tr -d '"')
  local cache="${XDG_CACHE_HOME:-$HOME/.cache}/kestrune"
  local tarball="$cache/anthropic-ai-claude-code-$platform-$version.tgz"
  mkdir -p "$cache"
  if ! echo "$digest  $tarball" | sha256sum -c --status 2>/dev/null; then
    rm -f "$tarball"
    if ! command -v npm >/dev/null; then
      echo "claude_package_fetch: npm is not installed" >&2
      return 1
    fi
    (cd "$cache" && npm pack "@anthropic-ai/claude-code-$platform@$version" --silent >/dev/null) || {
      echo "claude_package_fetch: npm pack failed" >&2
      return 1
    }
    if ! echo "$digest  $tarball" | sha256sum -c --status; then
      echo "claude_package_fetch: $tarball does not have the pinned SHA-256 $digest" >&2
      rm -f "$tarball"
      return 1
    fi
  fi
  echo "$tarball"
}

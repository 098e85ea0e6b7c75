#!/usr/bin/env bash
# Shows Kestrune's whole flow under Wine against a local relay and mirror.
#   scripts/demo.sh             on your display ($DISPLAY): you click through it;
#                               use any key that starts with sk-, e.g. sk-body-full
#   scripts/demo.sh --headless  (or with no display) drives itself on a private
#                               Xvfb display through three end-to-end runs (a
#                               complete one, one whose relay refuses the opus
#                               tier's model, one whose Git download fails) and
#                               saves a picture of each dialog to docs/screenshots/
# The exe it runs is built with local endpoints; nothing leaves this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/wine.sh"
. "$root/scripts/lib/test-ca.sh"
. "$root/scripts/lib/claude-package.sh"
. "$root/scripts/lib/local-endpoints.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" imagemagick

headless=0
[ "${1:-}" = "--headless" ] || [ -z "${DISPLAY:-}" ] && headless=1

"$root/scripts/build.sh" >/dev/null
cmake --build "$root/build/windows" -j"$(nproc)" \
  --target e2e_tests fake_portable_git fake_powershell bcryptprimitives_shim >/dev/null
KESTRUNE_REAL_CLAUDE_TARBALL=$(claude_package_fetch)
export KESTRUNE_REAL_CLAUDE_TARBALL

cleanup() {
  local_endpoints_stop
  wine_session_stop
  test_ca_remove
}
trap cleanup EXIT
# A slower relay, so the validation window stays up long enough to be seen.
local_endpoints_start "$root/build/demo-servers" --relay-delay 1.5
[ $headless = 1 ] || export WINE_SESSION_USE_DISPLAY=1
wine_session_start
wine_install_test_dll "$root/build/windows/tests/win32/bcryptprimitives.dll"
wine_install_system_powershell "$root/build/windows/tests/win32/fake-powershell/powershell.exe"
tests="$root/build/windows/tests/win32"

if [ $headless = 0 ]; then
  home='C:\kestrune-demo\用户'
  wine cmd /c mkdir "$home\\AppData\\Local\\Temp" "$home\\Desktop" "C:\\kestrune-demo\\ps" \
    >/dev/null 2>&1 || true
  # The shell reports the Desktop from the user's shell folders, not from
  # USERPROFILE: the demo user's Desktop is set there.
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v Desktop /t REG_SZ /d "$home\\Desktop" /f >/dev/null 2>&1
  echo "Kestrune is starting on $DISPLAY. Any key beginning with sk- is accepted, e.g. sk-body-full."
  wine cmd /c "set USERPROFILE=$home&& set LOCALAPPDATA=$home\\AppData\\Local&& \
set TEMP=$home\\AppData\\Local\\Temp&& set TMP=$home\\AppData\\Local\\Temp&& \
set KESTRUNE_TEST_PS_RECORD=C:\\kestrune-demo\\ps&& \
set PATH=Z:${tests//\//\\}\\fake-powershell;%PATH%&& $KESTRUNE_E2E_EXE"
  echo "Its log: $WINEPREFIX/drive_c/kestrune-demo/用户/AppData/Local/Temp/kestrune-debug.log"
  exit 0
fi

shots="$root/build/demo-shots"
rm -rf "$shots"
mkdir -p "$shots"
export KESTRUNE_E2E_SCREENSHOTS="Z:${shots//\//\\}"
(cd "$tests" && wine e2e_tests.exe \
  --gtest_filter='EndToEnd.CompleteRunFromAnEmptyProfile:EndToEnd.AModelTheRelayRefusesIsNamedInTheDialog:EndToEnd.GitFailureEndsInTheFailureDialogWithSettingsUntouched' \
  >"$shots/run.log" 2>&1) || { cat "$shots/run.log"; exit 1; }

# Pictures in the order the windows appeared. Each run opens two "Kestrune"
# windows, its welcome and its last dialog: the complete run's completion, the
# refused opus tier's completion that names it (the refused haiku tier's comes
# next and is left out), and the Git failure.
out="$root/docs/screenshots"
mkdir -p "$out"
kestrune=0
declare -A taken=()
while IFS= read -r file; do
  title=$(basename "$file" .bmp)
  title=${title#*-}
  case "$title" in
    Kestrune)
      kestrune=$((kestrune + 1))
      case $kestrune in
        1) name=welcome ;; 2) name=completion ;; 4) name=completion-unanswered ;; 8) name=failure ;;
        *) continue ;;
      esac ;;
    "获取 API Key") name=console ;;
    "输入 API Key") name=key-entry ;;
    "确认 API Key") name=confirmation ;;
    "正在验证 API Key") name=validation ;;
    "正在下载 Claude Code") name=download ;;
    "正在检查 Claude Code") name=check ;;
    *) continue ;;
  esac
  [ -n "${taken[$name]:-}" ] && continue
  taken[$name]=1
  convert "$file" -alpha off -strip "$out/$name.png"
  echo "saved docs/screenshots/$name.png"
done < <(ls "$shots"/*.bmp | sort -V)

# A window that was never taken would leave an old picture in the README.
missing=0
for name in welcome console key-entry confirmation validation download check completion \
  completion-unanswered failure; do
  [ -n "${taken[$name]:-}" ] || { echo "no picture of $name: see $shots" >&2; missing=1; }
done
[ $missing = 0 ] || exit 1

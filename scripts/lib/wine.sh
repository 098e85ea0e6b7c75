# A private Wine session for tests: its own prefix, its own Xvfb display, a
# persistent wineserver, Chinese locale and CJK fonts. Nothing from ~/.wine or
# from the caller's display is used.
#   wine_session_start   exports WINEPREFIX, DISPLAY, LANG, WINEDEBUG, ...
#                        (WINE_SESSION_USE_DISPLAY=1: the caller's display, no Xvfb)
#   wine_session_stop    ends the server and the display, removes the prefix
#   wine_install_test_dll DLL   puts a test-only DLL into the prefix's system32
#   wine_install_system_powershell EXE   a PowerShell double in the system's place
# When it runs as root, the session also has a small disk of its own: a 48 MB
# tmpfs as drive T:, named to the tests in KESTRUNE_TEST_SMALL_DRIVE, so that
# they can see what a full disk does. It also has a read-only drive R:, a
# read-only bind mount of a folder that stays writable under its own path
# (KESTRUNE_TEST_READONLY_SOURCE, as Wine sees it): what a test puts there
# is found on R: and nothing can be written to R:, as on a locked USB stick
# or a CD. Even Wine running as root cannot write to it.

ensure_chinese_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
    sed -i 's/^# *\(zh_CN\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN\.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
  fi
}

wine_session_start() {
  ensure_chinese_locale
  WINE_SESSION_DIR=$(mktemp -d /tmp/kestrune-wine.XXXXXX)
  export WINEPREFIX="$WINE_SESSION_DIR/prefix"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No network here: never try to fetch Mono or Gecko. A shortcut saved on a
  # Desktop makes Wine start winemenubuilder for a Linux menu entry; it
  # inherits the test's output and waits for the file, which a finished test
  # has removed, so ctest would wait for it: it is disabled.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export LANG=zh_CN.UTF-8

  local n
  if [ "${WINE_SESSION_USE_DISPLAY:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    # Shown on the caller's own display, under its window manager.
    WINE_SESSION_XVFB=""
  else
    for n in $(seq 91 150); do
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$WINE_SESSION_DIR/xvfb.log" 2>&1 &
    WINE_SESSION_XVFB=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
  fi

  # The first Wine command starts services that inherit its output: never
  # read it through a pipe.
  wineboot --init >"$WINE_SESSION_DIR/wineboot.log" 2>&1 </dev/null
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
  local face
  for face in "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Microsoft YaHei UI" "Microsoft YaHei" "SimSun" "Tahoma"; do
    wine reg add "$key" /v "$face" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1 </dev/null
  done
  # A new prefix says it is Windows 7 SP1, which the program turns away:
  # the prefix is Windows 10 (10.0.18362), and a test that needs an older one
  # sets it for kestrune.exe alone.
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1 </dev/null
  # Without a window manager, Wine waits 2 s for every destroyed window to be
  # withdrawn; unmanaged windows close at once, as on Windows.
  [ -n "$WINE_SESSION_XVFB" ] &&
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null
  wine_small_drive_start
  wine_readonly_drive_start
  wineserver -w
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null
}

wine_small_drive_start() {
  local dir="$WINE_SESSION_DIR/small-disk"
  unset KESTRUNE_TEST_SMALL_DRIVE
  [ "$(id -u)" -eq 0 ] || return 0
  mkdir -p "$dir"
  if mount -t tmpfs -o size=48m tmpfs "$dir" 2>/dev/null; then
    WINE_SESSION_SMALL_DISK=$dir
    ln -sfn "$dir" "$WINEPREFIX/dosdevices/t:"
    export KESTRUNE_TEST_SMALL_DRIVE=T:
  else
    echo "no small disk for the full-disk tests: tmpfs cannot be mounted here" >&2
  fi
}

wine_readonly_drive_start() {
  local source="$WINE_SESSION_DIR/readonly-source" dir="$WINE_SESSION_DIR/readonly"
  unset KESTRUNE_TEST_READONLY_DRIVE KESTRUNE_TEST_READONLY_SOURCE
  [ "$(id -u)" -eq 0 ] || return 0
  mkdir -p "$source" "$dir"
  if mount --bind "$source" "$dir" 2>/dev/null; then
    WINE_SESSION_READONLY=$dir
    if mount -o remount,bind,ro "$dir" 2>/dev/null; then
      ln -sfn "$dir" "$WINEPREFIX/dosdevices/r:"
      export KESTRUNE_TEST_READONLY_DRIVE=R:
      export KESTRUNE_TEST_READONLY_SOURCE="Z:${source//\//\\}"
      return 0
    fi
  fi
  echo "no read-only drive for the offline-folder test: a read-only bind mount cannot be made here" >&2
}

wine_install_test_dll() {
  cp "$1" "$WINEPREFIX/drive_c/windows/system32/"
}

# Puts a test's PowerShell double in the place of the system folder's
# PowerShell, which Wine fills with a stub of its own: the program starts
# that one by its full path. The override makes Wine run the file there
# instead of its built-in stub.
wine_install_system_powershell() {
  local dir="$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0"
  mkdir -p "$dir"
  cp "$1" "$dir/powershell.exe"
  wine reg add 'HKCU\Software\Wine\DllOverrides' /v powershell.exe /t REG_SZ /d native /f >/dev/null 2>&1 </dev/null
}

wine_session_stop() {
  [ -n "${WINE_SESSION_DIR:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${WINE_SESSION_XVFB:-}" ] && kill "$WINE_SESSION_XVFB" >/dev/null 2>&1 || true
  if [ -n "${WINE_SESSION_SMALL_DISK:-}" ]; then
    umount "$WINE_SESSION_SMALL_DISK" >/dev/null 2>&1 || umount -l "$WINE_SESSION_SMALL_DISK" >/dev/null 2>&1 || true
    WINE_SESSION_SMALL_DISK=""
  fi
  if [ -n "${WINE_SESSION_READONLY:-}" ]; then
    umount "$WINE_SESSION_READONLY" >/dev/null 2>&1 || umount -l "$WINE_SESSION_READONLY" >/dev/null 2>&1 || true
    WINE_SESSION_READONLY=""
  fi
  rm -rf "$WINE_SESSION_DIR"
  WINE_SESSION_DIR=""
}

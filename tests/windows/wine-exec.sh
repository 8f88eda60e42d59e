#!/bin/sh
# Runs a cross-built Windows program under wine, in a private prefix of the build tree:
#
#   wine-exec.sh PROGRAM.exe [ARGS...]
#   wine-exec.sh --prepare          (only make the prefix and start the server)
#
# The prefix is $WINEPREFIX when set, otherwise <build>/wineprefix, where <build> is the nearest
# folder at or above the current one that holds a CMakeCache.txt (ctest and the test discovery
# both run inside the build tree). The prefix is made on first use: crash dialogs off; the bridges
# from wine to the host's browser and desktop menus switched off, so that no test can open
# anything outside wine; and the desktop is a virtual one of 2560 x 1600 (room for the window at
# 150 %), so that what programs see of the screen does not depend on the X server, its window
# manager (there is none under Xvfb) or the display of whichever program started the session.
set -eu

find_build_dir() {
  d=$(pwd)
  while [ "$d" != / ]; do
    [ -f "$d/CMakeCache.txt" ] && { echo "$d"; return 0; }
    d=$(dirname "$d")
  done
  return 1
}

if [ -z "${WINEPREFIX:-}" ]; then
  build=$(find_build_dir) || { echo "wine-exec.sh: not inside a CMake build tree; set WINEPREFIX" >&2; exit 2; }
  WINEPREFIX="$build/wineprefix"
fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# winebrowser would hand URLs to the host's browser, winemenubuilder writes host desktop entries;
# mscoree/mshtml would offer to download Mono and Gecko.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winebrowser.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d}"

reg_add() { wine reg add "$@" /f </dev/null >/dev/null 2>&1 9>&-; }

if [ ! -f "$WINEPREFIX/.movra-prefix-2" ]; then
  mkdir -p "$WINEPREFIX"
  (
    # One creator at a time when tests start in parallel.
    flock 9
    if [ ! -f "$WINEPREFIX/.movra-prefix-2" ]; then
      wineboot -i </dev/null >/dev/null 2>&1 9>&-
      reg_add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
      reg_add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
      reg_add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 2560x1600
      wineserver -w
      touch "$WINEPREFIX/.movra-prefix-2"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# Keep one wineserver up for a minute past the last program, so that a run of many tests does not
# start a server for each (about 3 s apiece); "wineserver -p60" exits 2 when one is already up.
# A new server also means new background services (services.exe and friends), which keep the
# standard streams of the program that started them: start them here, on /dev/null, or whoever
# reads our output (ctest) would wait for them to end.
(
  flock 9
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

[ "${1:-}" = --prepare ] && exit 0
exec wine "$@"

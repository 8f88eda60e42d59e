#!/bin/sh
# Runs a command with wine's screen scale set to DPI (96 is 100 %, 144 is 150 %) in the build's
# wine prefix, and puts the default back afterwards. The command sees the DPI in MOVRA_TEST_DPI.
#
#   run-at-dpi.sh DPI COMMAND [ARGS...]
set -eu
dpi=$1
shift
wine_exec="$(dirname "$0")/wine-exec.sh"
"$wine_exec" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
trap '"$wine_exec" reg delete "HKCU\\Control Panel\\Desktop" /v LogPixels /f >/dev/null 2>&1' EXIT
MOVRA_TEST_DPI=$dpi "$@"

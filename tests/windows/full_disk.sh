#!/bin/sh
# The start-up's free-space check under wine, on a small disk: the prefix's local application-data
# folder is a tmpfs of 8 MiB, filled to 1 MiB free, in a private mount namespace with a wine
# server of its own (the prefix's running server, which opens the files, would see the real
# folder: it is ended first). The program must end with 101,
# name the profile folder and both sizes, and write nothing on that disk. The program runs beside
# the stand-in loader that finds a runtime, so that nothing but the disk stops it.
#
#   full_disk.sh WINE_EXEC PREFIX MOVRA_EXE LOADER_DLL    (needs root: the mount namespace)
set -eu
wine_exec=$1 prefix=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$3" "$work/movra.exe"
cp "$4" "$work/WebView2Loader.dll"
exe=$work/movra.exe
WINEPREFIX=$prefix "$wine_exec" --prepare
local_data="$prefix/drive_c/users/$(id -un)/AppData/Local"
[ -d "$local_data" ] || { echo "no folder $local_data in the prefix" >&2; exit 1; }

WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
unshare -m --propagation private sh -c '
set -u
wine_exec=$1 prefix=$2 exe=$3 local_data=$4
mount -t tmpfs -o size=8m tmpfs "$local_data" || exit 1
dd if=/dev/zero of="$local_data/filler" bs=1M count=7 2>/dev/null
err=$(WINEPREFIX=$prefix "$wine_exec" "$exe" 2>&1 >/dev/null); status=$?
left=$(ls -A "$local_data")
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
printf "status %s; stderr: %s\n" "$status" "$err"
fail=0
[ "$status" = 101 ] || { echo "FAIL: status $status, not 101"; fail=1; }
case $err in
  *"not enough free disk space for the web profile C:\\users\\"*"\\AppData\\Local\\com.orvane.movra: 1.0 MiB free, 64.0 MiB needed"*) ;;
  *) echo "FAIL: the text does not name the folder and both sizes"; fail=1 ;;
esac
[ "$left" = filler ] || { printf "FAIL: the disk now holds: %s\n" "$left"; fail=1; }
exit $fail
' sh "$wine_exec" "$prefix" "$exe" "$local_data"

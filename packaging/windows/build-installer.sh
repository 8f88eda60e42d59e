#!/bin/sh
# Makes the Windows installer from a cross-built movra.exe with makensis (Debian's nsis):
#
#   packaging/windows/build-installer.sh MOVRA_EXE VERSION OUTPUT
#
# VERSION is the project's version, three numbers ("0.1.0"). scripts/package.sh and the
# installer's test (tests/windows) both make the installer through this script.
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 MOVRA_EXE VERSION OUTPUT" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath -e -- "$1") || { echo "$0: no program at $1" >&2; exit 2; }
version=$2
output=$(realpath -m -- "$3")
case $version in
  *[!0-9.]* | .* | *. | *..*) echo "$0: the version must be three numbers, not '$version'" >&2; exit 2 ;;
esac
[ "$(printf '%s' "$version" | tr -cd . | wc -c)" -eq 2 ] ||
  { echo "$0: the version must be three numbers, not '$version'" >&2; exit 2; }
command -v makensis >/dev/null ||
  { echo "$0: makensis is missing (Debian package nsis; scripts/install-deps.sh --package)" >&2; exit 2; }
# The paths become quoted strings of the script, where $ starts a variable and a quote ends
# the string: a path holding one is refused rather than read differently.
for path in "$exe" "$output" "$here"; do
  case $path in
    *[\$\"\'\`]*) echo "$0: a path with \$ or a quote cannot be given to makensis: $path" >&2; exit 2 ;;
  esac
done
mkdir -p "$(dirname "$output")"
makensis -V2 -INPUTCHARSET UTF8 -WX \
  "-DVERSION=$version" "-DMOVRA_EXE=$exe" "-DICON=$here/../../native/icons/icon.ico" \
  "-DOUTFILE=$output" "$here/movra.nsi"

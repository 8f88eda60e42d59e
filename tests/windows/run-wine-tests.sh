#!/bin/sh
# Builds the Windows cross build and runs all of its tests under wine: the core's unit tests, the
# Win32 parts, the PE and resource checks and the start-up smoke test.
#
#   tests/windows/run-wine-tests.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/win, which is configured with the "win" preset when it is not yet
# (that preset wants the native build's tools and the brotli sources; scripts/test.sh makes both).
# The tests run in a private wine prefix, BUILD_DIR/wineprefix, made on first use with crash
# dialogs off and WINEDEBUG=-all, and one wineserver stays up while they run (wine-exec.sh).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/win}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset win)
fi
cmake --build "$build" -j 2
# A warm wine session before ctest starts: GoogleTest's test discovery runs each test program
# under wine with a time limit of a few seconds, which a cold start can exceed.
cd "$build"
"$root/tests/windows/wine-exec.sh" --prepare
ctest --test-dir "$build" --output-on-failure --no-tests=error

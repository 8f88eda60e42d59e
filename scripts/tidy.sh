#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's own C++ sources of a configured build folder;
# any finding fails.
#
#   scripts/tidy.sh [BUILD_DIR]     (default build/ci, which must hold compile_commands.json)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/ci}")
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build" >&2; exit 2; }
# Sources below the tree's own folders; generated files in the build folder are not ours to lint.
exec run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  "^$root/(shell|native|tools|tests|bench)/.*\.cc$"

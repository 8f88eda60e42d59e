#!/usr/bin/env bash
# Builds everything (Linux and the Windows cross build) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# C++ sources follow .clang-format.
find native shell tools tests bench \( -name '*.cc' -o -name '*.hh' -o -name '*.c' -o -name '*.h' \) \
  -print0 | xargs -0 clang-format --dry-run --Werror

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

# Windows: cross-build, then the PE checker and the tests under wine (one at a time: they share
# one wine session).
scripts/fetch-brotli-source.sh build/third_party
cmake --preset win
tests/windows/run-wine-tests.sh build/win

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

# clang-tidy (.clang-tidy) over the project's sources of that build; any finding fails.
scripts/tidy.sh build/ci

# The core and its unit tests again, built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target from its committed starting inputs.
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

# Windows: cross-build (its configure step builds the host tools and fetches the brotli decoder's
# source), then the PE checker and the tests under wine (one at a time: they share one wine
# session).
cmake --preset win
tests/windows/run-wine-tests.sh build/win

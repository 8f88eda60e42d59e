#!/usr/bin/env bash
# Builds everything (Linux and the Windows cross build) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

scripts/fetch-brotli-source.sh build/third_party
cmake --preset win
cmake --build --preset win -j "$jobs"
ctest --preset win

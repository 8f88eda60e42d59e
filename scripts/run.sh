#!/usr/bin/env bash
# Builds Movra for this machine and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run-only
cmake --preset dev
cmake --build --preset dev --target movra
exec build/dev/native/movra

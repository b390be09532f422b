#!/usr/bin/env bash
# Configures and builds Vorlen with its tests into build/ (or $VORLEN_BUILD_DIR), with as many
# parallel jobs as there are processors (or $VORLEN_BUILD_JOBS).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR=${VORLEN_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"${VORLEN_BUILD_JOBS:-$(nproc)}"

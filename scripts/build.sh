#!/usr/bin/env bash
# Configures and builds Vorlen with its tests through a preset of CMakePresets.json (default:
# "default", into build/), with as many parallel jobs as there are processors (or
# $VORLEN_BUILD_JOBS). $VORLEN_BUILD_DIR puts the build into another folder.
#
#   scripts/build.sh [PRESET [TARGET...]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PRESET=${1:-default}
shift || true
JOBS=${VORLEN_BUILD_JOBS:-$(nproc)}
if [ -n "${VORLEN_BUILD_DIR:-}" ]; then
    cmake --preset "$PRESET" -B "$VORLEN_BUILD_DIR" >/dev/null
    cmake --build "$VORLEN_BUILD_DIR" -j"$JOBS" ${1:+--target "$@"}
else
    cmake --preset "$PRESET" >/dev/null
    cmake --build --preset "$PRESET" -j"$JOBS" ${1:+--target "$@"}
fi

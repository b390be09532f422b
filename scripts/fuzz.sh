#!/usr/bin/env bash
# Fuzzes the datagram logic and the listener's per-datagram path with libFuzzer (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) for a bounded time, starting from the committed
# seed corpus. A crash, a sanitizer report or a broken invariant fails the run.
#
#   scripts/fuzz.sh [SECONDS]      (default 60; a long run: scripts/fuzz.sh 3600)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
SECONDS_TO_RUN=${1:-60}
BUILD_DIR=build-fuzz # the preset's

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${VORLEN_BUILD_JOBS:-$(nproc)}" >/dev/null

# The committed seeds stay as they are; what the fuzzer finds goes to a working copy.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/* "$work/"
"$BUILD_DIR/tests/fuzz/alarm_packet_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=9000 \
    -print_final_stats=1 -artifact_prefix="$BUILD_DIR/" "$work" 2>&1 | tail -n 20
echo "fuzz: ${SECONDS_TO_RUN} s without a finding"

#!/usr/bin/env bash
# Fuzzes the datagram logic and the listener's per-datagram path, and beside it the DC-09
# receiver's reading of a frame, with libFuzzer (clang, with AddressSanitizer and UndefinedBehaviorSanitizer)
# for a bounded time each, starting from the committed seed corpora. A crash, a sanitizer report
# or a broken invariant fails the run.
#
#   scripts/fuzz.sh [SECONDS]      (each target; default 60; a long run: scripts/fuzz.sh 3600)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
SECONDS_TO_RUN=${1:-60}
BUILD_DIR=build-fuzz # the preset's

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${VORLEN_BUILD_JOBS:-$(nproc)}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzz TARGET CORPUS: the committed seeds stay as they are; what the fuzzer finds goes to a
# working copy.
fuzz() {
    local target=$1 corpus=$2
    mkdir -p "$work/$target"
    cp "$corpus"/* "$work/$target/"
    "$BUILD_DIR/tests/fuzz/$target" -max_total_time="$SECONDS_TO_RUN" -max_len=9000 \
        -print_final_stats=1 -artifact_prefix="$BUILD_DIR/$target-" "$work/$target" 2>&1 |
        tail -n 20
    echo "fuzz: $target: ${SECONDS_TO_RUN} s without a finding"
}

# The two targets side by side, a core each; their outputs one after the other.
fuzz alarm_packet_fuzzer tests/fuzz/corpus >"$work/alarm.log" 2>&1 &
alarm=$!
fuzz dc09_frame_fuzzer tests/fuzz/dc09-corpus >"$work/dc09.log" 2>&1 &
dc09=$!
rc=0
wait "$alarm" || rc=$?
cat "$work/alarm.log"
wait "$dc09" || rc=$?
cat "$work/dc09.log"
exit "$rc"

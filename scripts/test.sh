#!/usr/bin/env bash
# The same set-up as scripts/run.sh, then the whole test suite on the test rig: a private virtual
# desktop (Xvfb, openbox, trayer), a PulseAudio null sink, the real Firebird server with scratch
# databases, and panic buttons in network namespaces of the tests' own. Runs as root: the
# namespaces and the server fault tests need it. Without arguments (which go to ctest) it then
# checks the Debian package with scripts/test-package.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=VORLEN_BUILD_DIR bash "$0" "$@"
fi

BUILD_DIR=${VORLEN_BUILD_DIR:-build}
scripts/install-deps.sh
scripts/build.sh
admin/setup-database.sh
scripts/test-database-account.sh "$BUILD_DIR/test-db.conf"

# Always a private desktop, so that the tests neither show windows on an operator's screen nor
# depend on what runs there.
export VORLEN_RIG_DIR=/tmp/vorlen-test-rig VORLEN_RIG_DISPLAY=98
RIG=$PWD/scripts/rig.sh
eval "$("$RIG" start)"
trap '"$RIG" stop || true' EXIT

export VORLEN_TEST_DB_CONF=$PWD/$BUILD_DIR/test-db.conf
export VORLEN_ARTIFACTS=$PWD/$BUILD_DIR/artifacts
rm -rf "$VORLEN_ARTIFACTS"
mkdir -p "$VORLEN_ARTIFACTS"

# Each stage's whole output also goes to $VORLEN_ARTIFACTS/<stage>.log. A failed stage does not
# stop the later ones; the end of the output says which failed and shows their failure lines, so
# that the tail of a CI log is enough to see what broke.
status=0
passed=()
failed=()
stage() { # name, command...
    local name=$1 rc=0
    shift
    echo "test: --- $name: $*"
    "$@" 2>&1 | tee "$VORLEN_ARTIFACTS/$name.log" || rc=$?
    if [ "$rc" -eq 0 ]; then
        passed+=("$name")
    else
        failed+=("$name")
        status=$rc
    fi
}

# A bounded fuzzing run of the datagram path; a longer one: scripts/fuzz.sh 3600.
stage fuzz scripts/fuzz.sh "${VORLEN_FUZZ_SECONDS:-60}"

if [ $# -eq 0 ]; then
    # The Debian package too: built, validated, installed and run end to end.
    stage package scripts/test-package.sh
    # The suite under AddressSanitizer + UBSan, the threaded parts under ThreadSanitizer, and a
    # full run of the program under LeakSanitizer.
    stage asan scripts/sanitize.sh asan
    stage tsan scripts/sanitize.sh tsan
    stage leaks scripts/sanitize.sh leaks
fi

echo "test: screenshots and other artefacts go to $VORLEN_ARTIFACTS"
stage ctest ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 "$@"

echo "test: passed: ${passed[*]:-none}"
if [ ${#failed[@]} -ne 0 ]; then
    echo "test: FAILED: ${failed[*]} (whole logs in $VORLEN_ARTIFACTS)"
    for name in "${failed[@]}"; do
        echo "test: --- what failed in $name:"
        grep -E -a 'FAILED|Failed|Failure|failed|Expected|Which is|Value of|Actual|ERROR|Assertion|Aborted|Segmentation|SUMMARY|Exception|timed out|Timeout|leak-run|sanitize:' \
            "$VORLEN_ARTIFACTS/$name.log" | grep -v -E '^ *Start [0-9]+:|tests passed' | cut -c1-240 | tail -n 20 || true
    done
fi
exit $status

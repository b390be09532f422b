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
scripts/setup-database.sh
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

# A bounded fuzzing run of the datagram path; a longer one: scripts/fuzz.sh 3600.
scripts/fuzz.sh "${VORLEN_FUZZ_SECONDS:-60}"

status=0
if [ $# -eq 0 ]; then
    # The Debian package too: built, validated, installed and run end to end.
    scripts/test-package.sh || status=$?
    # The suite under AddressSanitizer + UBSan, the threaded parts under ThreadSanitizer, and a
    # full run of the program under LeakSanitizer.
    scripts/sanitize.sh all || status=$?
fi

echo "test: screenshots and other artefacts go to $VORLEN_ARTIFACTS"
cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 "$@" || status=$?
exit $status

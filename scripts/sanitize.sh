#!/usr/bin/env bash
# The test suite under the sanitizers, on the test rig:
#   asan   the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan   the receiver, journal, Firebird layer, event log and log writer tests built with
#          ThreadSanitizer
#   leaks  a full run of the ASan-built program (start, 100 alarms, "Fechar", "Sair") under
#          LeakSanitizer, driven by the end-to-end test helpers
#   all    the three, in this order (default)
# Expects what scripts/test.sh sets up (database, test account, rig); runs as root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
JOBS=${VORLEN_BUILD_JOBS:-$(nproc)}
export VORLEN_TEST_DB_CONF=${VORLEN_TEST_DB_CONF:-$ROOT/build/test-db.conf}

build() { # preset, targets...
    local preset=$1
    shift
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$JOBS" ${1:+--target "$@"} >/dev/null
}

asan() {
    build asan
    echo "sanitize: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer"
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure --timeout 900 -LE flood
}

tsan() {
    build tsan intake_unit_tests intake_tests journal_unit_tests eventlog_unit_tests eventlog_tests history_tests firebird_tests
    echo "sanitize: listener, hand-over and event log under ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/sanitizers/tsan.supp" \
        ctest --test-dir build-tsan --output-on-failure --timeout 900 -R 'Listener|LocalAddress|DatagramTest|AlarmDatagram|LogEvent|EventLogWriter|Journal|ServerLost|ServerDown|FbLayer|History'
}

leaks() {
    build asan vorlen vorlen-send e2e_tests
    echo "sanitize: a full run of the program under LeakSanitizer"
    # The end-to-end helpers drive it (tests/e2e/LeakRunTest.cpp); the test process, built with
    # ASan too, is checked as well.
    VORLEN_EXECUTABLE_UNDER_TEST=$ROOT/build-asan/vorlen \
        VORLEN_SEND_UNDER_TEST=$ROOT/build-asan/vorlen-send \
        ASAN_OPTIONS=detect_leaks=1:exitcode=23 \
        LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0" \
        build-asan/tests/e2e/e2e_tests --gtest_also_run_disabled_tests \
        --gtest_filter='LeakRun.*' || {
        echo "sanitize: leak-run: leaks found, or the run failed"
        return 1
    }
    echo "sanitize: no leak in our code"
}

case ${1:-all} in
asan) asan ;;
tsan) tsan ;;
leaks) leaks ;;
all) asan && tsan && leaks ;;
*) echo "usage: $0 [asan|tsan|leaks|all]" >&2; exit 2 ;;
esac

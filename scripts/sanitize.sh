#!/usr/bin/env bash
# The test suite under the sanitizers, on the test rig:
#   asan   the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer, with
#          LeakSanitizer checking each test process and each program the tests start (the
#          end-to-end tests run the sanitized vorlen) when it ends; then a full run of the program
#          under LeakSanitizer (start, 100 alarms, "Fechar", "Sair"), driven by the end-to-end test
#          helpers. The flood runs on the plain build (scripts/test.sh's stage "flood").
#   leaks  that full run of the program only
#   tsan   the tests of the parts that start threads built with ThreadSanitizer: the listener and
#          the hand-over, the DC-09 listener and intake, the journal, the event log and its writer,
#          the Firebird layer, the site's feed and the history's thread
#   all    asan and tsan, in this order (default)
# Expects what scripts/test.sh sets up (database, test account, rig); runs as root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
JOBS=${VORLEN_BUILD_JOBS:-$(nproc)}
export VORLEN_TEST_DB_CONF=${VORLEN_TEST_DB_CONF:-$ROOT/build/test-db.conf}

build() { # preset, targets...
    local preset=$1
    shift
    # Also where a caller's || turns off set -e.
    cmake --preset "$preset" >/dev/null || return
    cmake --build --preset "$preset" -j"$JOBS" ${1:+--target "$@"} >/dev/null || return
}

# The unit tests share nothing (no server, display, root or port) and run $JOBS at a time; every
# other test waits for a resource the tests share and runs alone, as the locks in tests/ assume.
run_tests() { # build dir, ctest arguments...
    local dir=$1 rc=0
    shift
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -j"$JOBS" -L '^unit$' "$@" || rc=$?
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -LE '^(unit|flood)$' "$@" || rc=$?
    return $rc
}

# Leaks reported inside third-party libraries only are suppressed, each with its reason.
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"

asan() {
    build asan || return
    echo "sanitize: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer"
    local rc=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests build-asan || rc=$?
    leak_run || rc=$?
    return $rc
}

leaks() {
    build asan vorlen vorlen-send e2e_tests || return
    leak_run
}

leak_run() {
    echo "sanitize: a full run of the program under LeakSanitizer"
    # The end-to-end helpers drive it (tests/e2e/LeakRunTest.cpp); the test process, built with
    # ASan too, is checked as well.
    VORLEN_EXECUTABLE_UNDER_TEST=$ROOT/build-asan/vorlen \
        VORLEN_SEND_UNDER_TEST=$ROOT/build-asan/vorlen-send \
        ASAN_OPTIONS=detect_leaks=1:exitcode=23 \
        build-asan/tests/e2e/e2e_tests --gtest_also_run_disabled_tests \
        --gtest_filter='LeakRun.*' || {
        echo "sanitize: leak-run: leaks found, or the run failed"
        return 1
    }
    echo "sanitize: no leak in our code"
}

# The test programs of the parts that start threads, and every test of theirs, by its suite's
# name (a parameterised suite's name follows its cases' prefix): the listener and the hand-over
# with the datagram's unit tests, the DC-09 listener and intake, the journal, the event log's writer and settings, the Firebird
# layer and its events, the history's data set on its thread, its events and server faults, and
# the site's feed and the central log. The window's tests stay out: they would build the whole
# window layer again for Qt Widgets, which ThreadSanitizer cannot see into.
tsan_targets=(intake_unit_tests intake_tests dc09_listener_tests journal_unit_tests
    eventlog_unit_tests eventlog_tests firebird_unit_tests firebird_tests history_tests site_tests)
tsan_suites=(AlarmDatagram DatagramTest ReceivedBurst Listener ListenerBound LocalAddress
    Dc09Port Dc09PortTimeouts Dc09Taking
    JournalRecord JournalRecordDamage JournalTornTail JournalBound JournalFile
    LoopbackLogin InstallationSettings SecureWire ServerSetting ServerSettingFile
    EventLogWriter JournalWriterFile JournalLog 'LogEvent[A-Za-z]*' 'LogState[A-Za-z]*' StartFailure
    ServerDownAtStart ServerLost FbEventsTest FbLayer 'NamedParameters[A-Za-z]*'
    History HistoryEnd HistoryLargeTable HistoryNeverConnected HistoryRefused DelimitedField
    HistoryCsv HistoryEventSpool HistoryEvents HistoryServerLost
    CentralHistory CentralLog CentralSite SiteFeedServerLost SiteFeedOnce SiteFeedAttendanceAgain
    SiteFeedOwnJournal)
tsan_tests="^([A-Za-z]+/)?($(IFS='|'; echo "${tsan_suites[*]}"))\\."

tsan() {
    build tsan "${tsan_targets[@]}" || return
    echo "sanitize: listeners, hand-over, journal, event log, Firebird layer, site feed and history under ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/sanitizers/tsan.supp" \
        run_tests build-tsan --no-tests=error -R "$tsan_tests"
}

case ${1:-all} in
asan) asan ;;
tsan) tsan ;;
leaks) leaks ;;
all)
    rc=0
    asan || rc=$?
    tsan || rc=$?
    exit $rc
    ;;
*) echo "usage: $0 [asan|tsan|leaks|all]" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# The same set-up as scripts/run.sh, then the whole test suite on the test rig: a private virtual
# desktop (Xvfb, openbox, trayer), a PulseAudio null sink, the real Firebird server with scratch
# databases, and panic buttons in network namespaces of the tests' own. Runs as root: the
# namespaces and the server fault tests need it.
#
# Without arguments it runs the whole suite as CI does, each test once, in the stages that find
# the most: the formatting; a bounded fuzzing run of the datagram path; the Debian package built,
# validated, installed and its end-to-end tests run against the installed program; the flood on
# the plain build; every other test under AddressSanitizer + UBSan + LeakSanitizer, with a full
# leak run of the program; the tests of the parts that start threads under ThreadSanitizer again.
# VORLEN_TEST_STAGES="tsan flood" runs only the stages it names.
#
# With arguments it builds everything plainly and runs only ctest with them, the quick loop
# (scripts/test.sh -L server, scripts/test.sh -R Journal).
#
# The programs under test log into an event log of the tests' own (VORLEN_TEST_LOG, see
# scripts/test-database-account.sh), never into the operator's VORLEN; the last stage checks
# that VORLEN holds exactly the rows it held at the start.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=VORLEN_BUILD_DIR,VORLEN_TEST_STAGES,VORLEN_FUZZ_SECONDS bash "$0" "$@"
fi

BUILD_DIR=${VORLEN_BUILD_DIR:-build}
scripts/install-deps.sh --tests
# The quick loop's tests are built here; the whole suite's stages build what each of them runs.
[ $# -eq 0 ] || scripts/build.sh
admin/setup-database.sh
scripts/test-database-account.sh "$BUILD_DIR/test-db.conf"

# shellcheck source=admin/firebird-admin.sh
source admin/firebird-admin.sh
read_sysdba_password
# What the operator's event log holds: its rows, the newest, and a checksum over every column.
operator_log() {
    as_sysdba <<SQL 2>&1 | awk 'NF { $1 = $1; print }'
SET HEADING OFF;
CONNECT '127.0.0.1:VORLEN';
SELECT COUNT(*) || ' rows, newest ' || COALESCE(CAST(MAX(DATA) AS VARCHAR(24)), 'none')
    || ', checksum ' || COALESCE(SUM(MOD(HASH(COALESCE(CAST(DATA AS VARCHAR(24)), '')
    || '|' || COALESCE(LOCAL, '') || '|' || COALESCE(MENSAGEM, '')), 1000000007)
    + MOD(COALESCE(HASH(COMENTARIO), 0), 1000000007)), 0)
FROM HISTORICO;
SQL
}
operator_log_at_start=$(operator_log)
operator_log_unchanged() {
    local now
    now=$(operator_log)
    if [ "$now" != "$operator_log_at_start" ]; then
        echo "test: FAILED: the run changed the operator's event log 127.0.0.1:VORLEN"
        echo "test:   at the start: $operator_log_at_start"
        echo "test:   now:          $now"
        return 1
    fi
    echo "test: the operator's event log 127.0.0.1:VORLEN is as it was ($now)"
}

# Each .cpp, .h and .c of the tree as .clang-format lays it out (clang-format -i FILE mends one).
formatted() {
    local files=() unformatted=() file
    if git -c safe.directory="$PWD" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git -c safe.directory="$PWD" ls-files -- '*.cpp' '*.h' '*.c')
    else
        mapfile -t files < <(find src tests bench tools resources -name '*.cpp' -o -name '*.h' -o -name '*.c')
    fi
    for file in "${files[@]}"; do
        clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
    done
    if [ ${#unformatted[@]} -ne 0 ]; then
        echo "format: FAILED: ${#unformatted[@]} of ${#files[@]} files differ from .clang-format:"
        printf 'format:   %s\n' "${unformatted[@]}"
        return 1
    fi
    echo "format: all ${#files[@]} files as .clang-format lays them out"
}

# Always a private desktop of this run's own, on a display number that the X server finds free,
# so that the tests neither show windows on an operator's screen nor depend on what runs there.
VORLEN_RIG_DIR=$(mktemp -d /tmp/vorlen-test-rig.XXXXXX)
export VORLEN_RIG_DIR
RIG=$PWD/scripts/rig.sh
trap '"$RIG" stop || true; rm -rf "$VORLEN_RIG_DIR"' EXIT
rig_env=$("$RIG" start) # a rig that does not come up ends the run here
eval "$rig_env"

export VORLEN_TEST_DB_CONF=$PWD/$BUILD_DIR/test-db.conf
export VORLEN_ARTIFACTS=$PWD/$BUILD_DIR/artifacts
rm -rf "$VORLEN_ARTIFACTS"
mkdir -p "$VORLEN_ARTIFACTS"

# What a stage leaves running would trip the stages after it: a receiver on UDP port 4000 makes
# every later receiver fail to bind. After each stage the processes that the stages started
# (they carry VORLEN_TEST_RUN) and that still run, other than this rig's, each process holding
# port 4000 that did not hold it before the run, and the tests' network namespaces are named
# and ended. The end of the output names the stages that left something.
export VORLEN_TEST_RUN=$$
port_4000_holders() { ss -Hlunp 'sport = :4000' | { grep -o 'pid=[0-9]*' || true; } | cut -d= -f2 | sort -u; }
test_namespaces() { ip netns list | awk '$1 ~ /^vorlen-/ { print $1 }'; }
holders_at_start=$(port_4000_holders)
namespaces_at_start=$(test_namespaces)
left_running=()
end_leftovers() { # stage
    local name=$1 dir pid comm rig_pids namespace
    local pids=()
    # A test that stops the database server's process to hang it lets it go on at its end; one
    # that was killed first cannot.
    pkill -CONT -x firebird 2>/dev/null || true
    rig_pids=$(cat "$VORLEN_RIG_DIR"/*.pid 2>/dev/null || true)
    for pid in $(port_4000_holders); do
        grep -qx "$pid" <<<"$holders_at_start" || pids+=("$pid")
    done
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        comm=$(cat "$dir/comm" 2>/dev/null) || continue
        case $comm in
        vorlen | vorlen-send | Xvfb | Xwayland | weston | openbox | trayer | xfce4-panel | \
            wrapper-2.0 | xfconfd | xfsettingsd | dbus-daemon | pulseaudio | parec | xmessage) ;;
        *) continue ;;
        esac
        tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qx "VORLEN_TEST_RUN=$$" || continue
        grep -qx "$pid" <<<"$rig_pids" && continue
        tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | grep -qF -- "$VORLEN_RIG_DIR" && continue
        pids+=("$pid")
    done
    for pid in $(printf '%s\n' "${pids[@]}" | sort -un); do
        echo "test: left running after $name: $(ps -o pid=,ppid=,etime=,args= -p "$pid" | cut -c1-200)"
        kill -9 "$pid" 2>/dev/null || true
    done
    for namespace in $(test_namespaces); do
        grep -qx "$namespace" <<<"$namespaces_at_start" && continue
        echo "test: left behind by $name: network namespace $namespace"
        ip netns pids "$namespace" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
        scripts/netns.sh del "$namespace"
    done
}

# Each stage's whole output also goes to $VORLEN_ARTIFACTS/<stage>.log. A failed stage does not
# stop the later ones; the end of the output says which failed and shows their failure lines, so
# that the tail of a CI log is enough to see what broke.
status=0
passed=()
failed=()
times=()
stage() { # name, command...
    local name=$1 rc=0 start=$SECONDS
    shift
    echo "test: --- $name: $*"
    "$@" 2>&1 | tee "$VORLEN_ARTIFACTS/$name.log" || rc=$?
    times+=("$name $((SECONDS - start)) s")
    echo "test: --- $name: $((SECONDS - start)) s, $([ "$rc" -eq 0 ] && echo passed || echo "FAILED ($rc)")"
    if [ "$rc" -eq 0 ]; then
        passed+=("$name")
    else
        failed+=("$name")
        status=$rc
    fi
    local left
    left=$(end_leftovers "$name" 2>&1) || true
    if [ -n "$left" ]; then
        echo "$left" | tee -a "$VORLEN_ARTIFACTS/$name.log"
        left_running+=("$name")
    fi
}

# The stages of the whole suite, in this order, or those that VORLEN_TEST_STAGES names.
wanted() { [ -z "${VORLEN_TEST_STAGES:-}" ] || grep -qw -- "$1" <<<"$VORLEN_TEST_STAGES"; }
# The flood, on the plain build beside the package's: the sanitized suite leaves it out (-LE flood).
flood() {
    scripts/build.sh package alarm_window_tests >/dev/null || return
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 --no-tests=error -L flood
}

echo "test: screenshots and other artefacts go to $VORLEN_ARTIFACTS"
if [ $# -eq 0 ]; then
    # Plain builds only where no sanitizer goes: the formatting, the fuzzer (clang's libFuzzer,
    # with ASan + UBSan of its own; a longer run: scripts/fuzz.sh 3600), the Debian package as
    # an administrator installs it (its build in build/ holds the programs and the end-to-end
    # tests only), and the flood in the same build.
    if wanted format; then stage format formatted; fi
    if wanted fuzz; then stage fuzz scripts/fuzz.sh "${VORLEN_FUZZ_SECONDS:-60}"; fi
    if wanted package; then stage package scripts/test-package.sh; fi
    if wanted flood; then stage flood flood; fi
    # Every other test once under AddressSanitizer + UBSan + LeakSanitizer, then a full run of
    # the program under LeakSanitizer; the threaded parts' tests under ThreadSanitizer too.
    if wanted asan; then stage asan scripts/sanitize.sh asan; fi
    if wanted tsan; then stage tsan scripts/sanitize.sh tsan; fi
else
    stage ctest ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 "$@"
fi
stage operator-log operator_log_unchanged

echo "test: times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'), in all $SECONDS s"
echo "test: passed: ${passed[*]:-none}"
if [ ${#left_running[@]} -ne 0 ]; then
    echo "test: left processes or namespaces behind (ended; named in their logs): ${left_running[*]}"
fi
if [ ${#failed[@]} -ne 0 ]; then
    echo "test: FAILED: ${failed[*]} (whole logs in $VORLEN_ARTIFACTS)"
    for name in "${failed[@]}"; do
        echo "test: --- what failed in $name:"
        grep -E -a 'FAILED|Failed|Failure|failed|Expected|Which is|Value of|Actual|ERROR|Assertion|Aborted|Segmentation|SUMMARY|Exception|timed out|Timeout|leak-run|sanitize:' \
            "$VORLEN_ARTIFACTS/$name.log" | grep -v -E '^ *Start [0-9]+:|tests passed' | cut -c1-240 | tail -n 20 || true
    done
fi
exit $status

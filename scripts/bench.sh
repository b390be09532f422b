#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ and prints the table (BENCHMARKS.md explains it).
#
#   scripts/bench.sh            all of them, BENCH_RUNS (3) runs of each repeated figure
#   BENCH_ONLY="ack burst" scripts/bench.sh     some of them: history ack screen burst flood crash
#                                               outage export idle growth central
#
# Runs as root (it re-runs itself through sudo): the receiver runs in a network namespace of its
# own, joined by a veth pair to a second one that plays the panic button (10.231.250.0/30), so
# the benchmark never touches this host's UDP port 4000. It also brings its own desktop (Xvfb,
# openbox, trayer, PulseAudio null sink on a free display), so nothing shows up on, or sounds
# into, the test rig. The receiver reaches the database server on the host's loopback through
# bench-relay. It is built with the preset "bench" (build-bench/). Scratch databases use the
# test account of VORLEN_TEST_DB_CONF (or build/test-db.conf, written by scripts/test.sh), and
# the program runs with those settings: the alarms sent by the benchmark go into the tests' event
# log (VORLEN_TEST_LOG), never into the operator's VORLEN; the flood's go into a scratch database.
# The program's journal is a folder of this run's own (XDG_STATE_HOME).
#
# The outage stops the shared database server for 60 s, so it takes the suite's lock
# (/tmp/vorlen-suite.lock) exclusively for that time only, and starts the server again whatever
# happens; it waits BENCH_LOCK_WAIT seconds (600) for the lock, else it is left out. The burst
# runs under two caps of the receive queue, the kernel's default net.core.rmem_max and 8 MiB,
# set for the receiver alone (bench-rmem-cap), never for the machine.
#
# Benchmarks never fail on a number; the exit status says only whether they could run.
set -euo pipefail

if [[ $EUID -ne 0 ]]; then
    exec sudo --preserve-env=VORLEN_TEST_DB_CONF,BENCH_RUNS,BENCH_ONLY,BENCH_LOCK_WAIT \
        bash "$0" "$@"
fi

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=$ROOT/build-bench # the preset's
RUNS=${BENCH_RUNS:-3}
ONLY=${BENCH_ONLY:-history ack screen burst flood crash outage export idle growth central}
RESULTS=$BUILD/bench-results
BENCH=$BUILD/bench
RX=vorlen-bench-rx
BTN=vorlen-bench-btn
RECEIVER=10.231.250.1
RIG_DIR=$(mktemp -d /tmp/vorlen-bench-rig.XXXXXX)
RIG=(env VORLEN_RIG_DIR="$RIG_DIR" "$ROOT/scripts/rig.sh")
NETNS=$ROOT/scripts/netns.sh
SUITE_LOCK=/tmp/vorlen-suite.lock
# The receive-queue caps of the burst: the kernel's default and what the program asks for.
RMEM_CAPS=(212992 8388608)
export VORLEN_TEST_DB_CONF=${VORLEN_TEST_DB_CONF:-$ROOT/build/test-db.conf}

log() { echo "bench: $*" >&2; }
die() { log "$*"; exit 1; }
wanted() { [[ " $ONLY " == *" $1 "* ]]; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }
field() { # name, line: the value after "name" in a "name value name value" line
    awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) { print $(i + 1); exit } }' <<<"$2"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-") printf "%.2f", a / b; else print "-" }'; }

started=$(date +%s)
rm -rf "$RESULTS"
mkdir -p "$RESULTS"
[[ -r $VORLEN_TEST_DB_CONF ]] ||
    die "no test database account in $VORLEN_TEST_DB_CONF: run scripts/test.sh once, or point VORLEN_TEST_DB_CONF at its test-db.conf"
LOG_ALIAS=$(sed -n 's/^database=//p' "$VORLEN_TEST_DB_CONF")
[[ -n $LOG_ALIAS && ${LOG_ALIAS^^} != VORLEN ]] ||
    die "$VORLEN_TEST_DB_CONF names no event log of the tests: run scripts/test-database-account.sh $VORLEN_TEST_DB_CONF"
# The program and bench-eventlog read ~/.config/vorlen/vorlen.conf from here.
export XDG_CONFIG_HOME=$RESULTS/settings
mkdir -p "$XDG_CONFIG_HOME/vorlen"
install -m 0600 "$VORLEN_TEST_DB_CONF" "$XDG_CONFIG_HOME/vorlen/vorlen.conf"
# The program's journal ($XDG_STATE_HOME/vorlen/journal); each scenario takes a folder of its own.
STATE=$RESULTS/state
export XDG_STATE_HOME=$STATE/other

log "building (-j1)"
cmake --preset bench >"$RESULTS/cmake.log"
cmake --build --preset bench -j1 >"$RESULTS/build.log" || die "build failed, see $RESULTS/build.log"

# --- the bench's own desktop, namespaces and relay; all removed again at the end -------------
RELAY_PID=
VORLEN_PID=
OTHER_PIDS=()
LOCKED=
SERVER_STOPPED=
cleanup() {
    set +e
    [[ -n $SERVER_STOPPED ]] && start_server
    [[ -n $LOCKED ]] && unlock_suite
    [[ -n $VORLEN_PID ]] && stop_vorlen
    for pid in "${OTHER_PIDS[@]}" $RELAY_PID; do kill "$pid" 2>/dev/null; done
    "$NETNS" del $RX "" $BTN
    "${RIG[@]}" stop
    rm -rf "$RIG_DIR"
}
trap cleanup EXIT

rig_env=$("${RIG[@]}" start) || die "the rig did not come up"
eval "$rig_env"
"$NETNS" del $RX "" $BTN
"$NETNS" add $RX $RECEIVER vbench0 10.231.250.2 $BTN

start_relay() {
    "$BENCH/bench-relay" $RX 3050 3050 13050 &
    RELAY_PID=$!
    sleep 0.2
}
start_relay

# Fd 9 holds the suite's lock; nothing started meanwhile may inherit it (it would keep the lock
# for as long as it lives), hence the "9>&-" on every program started below.
lock_suite() {
    log "waiting for the exclusive suite lock ($1), at most ${BENCH_LOCK_WAIT:-600} s"
    exec 9>>"$SUITE_LOCK"
    if flock -w "${BENCH_LOCK_WAIT:-600}" -x 9; then
        LOCKED=1
        return 0
    fi
    exec 9>&-
    return 1
}
unlock_suite() {
    flock -u 9
    exec 9>&-
    LOCKED=
}
start_server() {
    "$ROOT/admin/firebird-server.sh" start 9>&- >&2 || log "the database server did not start: run admin/firebird-server.sh start"
    SERVER_STOPPED=
}

in_rx() { ip netns exec $RX "$@"; }
button() { ip netns exec $BTN "$BENCH/bench-button" "$@"; }

wait_database() {
    # Tests that stop the shared server may be running; wait for it (at most 5 min).
    for _ in $(seq 300); do
        if ss -tln | grep -q '127.0.0.1:3050 '; then return 0; fi
        sleep 1
    done
    die "the database server on 127.0.0.1:3050 did not come back"
}

# Starts vorlen in the receiver's namespace; sets VORLEN_PID and ALARM_WINDOW.
start_vorlen() {
    # The receiver of another run (the e2e tests) may be up; ours never runs beside one.
    for _ in $(seq 600); do
        if ! pgrep -x vorlen >/dev/null; then break; fi
        sleep 1
    done
    pgrep -x vorlen >/dev/null && die "another vorlen keeps running"
    wait_database
    mkdir -p "$XDG_STATE_HOME"
    ip netns exec $RX "$BUILD/vorlen" >>"$RESULTS/vorlen.log" 2>&1 9>&- &
    VORLEN_PID=$!
    ALARM_WINDOW=
    for _ in $(seq 150); do
        ALARM_WINDOW=$(xdotool search --name '^Vorlen 1.00$' 2>/dev/null | head -n 1 || true)
        [[ -n $ALARM_WINDOW ]] && break
        kill -0 "$VORLEN_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z $ALARM_WINDOW ]]; then
        stop_vorlen
        die "vorlen did not come up, see $RESULTS/vorlen.log"
    fi
    sleep 1
}

stop_vorlen() {
    kill "$VORLEN_PID" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$VORLEN_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$VORLEN_PID" 2>/dev/null || true
    wait "$VORLEN_PID" 2>/dev/null || true
    VORLEN_PID=
}

close_alarm_window() {
    xdotool mousemove --window "$ALARM_WINDOW" 361 332 click 1 mousemove 5 5
}

visible_alarm_window() { xdotool search --onlyvisible --name '^Vorlen 1.00$' 2>/dev/null | head -n 1 || true; }
journal_bytes() { stat -c %s "$XDG_STATE_HOME/vorlen/journal" 2>/dev/null || echo -; }
# The receive buffer the kernel gave the receiver's socket (bytes, as "ss -m" shows it).
socket_rb() { in_rx ss -uamn 'sport = :4000' | grep -o 'rb[0-9]*' | head -n 1 | tr -d rb; }
# Waits (at most $1 s) until the journal has nothing waiting: everything logged and shown.
wait_journal_empty() {
    for _ in $(seq $(($1 * 10))); do
        [[ $(journal_bytes) == 0 ]] && return 0
        sleep 0.1
    done
    return 1
}

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
# Seconds since the process started.
age_s() { awk -v hz="$(getconf CLK_TCK)" -v up="$(cut -d' ' -f1 /proc/uptime)" '{ print up - $22 / hz }' "/proc/$1/stat"; }
switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }'; }
# One line per thread: its name and its context switches so far.
thread_switches() {
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" '/^Name:/ { name = $2 } /ctxt_switches/ { n += $2 } END { print tid, name, n }' "$task/status"
    done
}
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }
udp_drops() { in_rx awk '/^Udp:/ { if (h) { print $6 } else h = 1 }' /proc/net/snmp; }

declare -A R

# --- 4. history at scale ----------------------------------------------------------------------
if wanted history; then
    log "history: 1,000,000 rows over two years in a scratch database"
    wait_database
    # The test account's password changes when the test command runs from another build
    # folder; then this figure is left out rather than the whole run.
    "$BENCH/bench-eventlog" history 1000000 "$RUNS" | tee "$RESULTS/history.txt" >&2 ||
        log "history left out: no scratch database under the account of $VORLEN_TEST_DB_CONF"
    while read -r _ range _ index _ shown _ open _ isql; do
        R[history-$range-$index]="$open $isql $shown"
    done <"$RESULTS/history.txt"
fi

# --- 4b. export of the history -----------------------------------------------------------------
if wanted export; then
    log "export: 1,000,000 rows to CSV, against isql-fb writing them to a file"
    wait_database
    line=$("$BENCH/bench-eventlog" export 1000000 "$RUNS" | tee "$RESULTS/export.txt") ||
        log "export left out: no scratch database under the account of $VORLEN_TEST_DB_CONF"
    for k in export_ms isql_ms rss_before_kb peak_kb isql_peak_kb; do
        R[export-$k]=$(field $k "$line")
    done
fi

# --- 4c. a central event log -------------------------------------------------------------------
if wanted central; then
    log "central: 1, 4 and 16 desks logging at once across a veth link; 1,000,000 rows from 16 desks"
    wait_database
    "$BENCH/bench-eventlog" central 200 "$RUNS" | tee "$RESULTS/central.txt" >&2 ||
        log "central: not every row was kept, or no scratch database (see above)"
    "$BENCH/bench-eventlog" central-history 1000000 "$RUNS" | tee "$RESULTS/central-history.txt" >&2 ||
        log "central history left out: no scratch database under the account of $VORLEN_TEST_DB_CONF"
    while read -r _ _ desks _ wire _ rate; do
        [[ $desks =~ ^[0-9]+$ ]] && R[central-$desks-$wire]=$rate
    done <"$RESULTS/central.txt"
    R[central-kept]=$(awk '/rows_kept/ { print $3 " of " $5 }' "$RESULTS/central.txt")
    while read -r _ range _ wire _ shown _ open; do
        R[central-history-$range-$wire]="$open $shown"
    done <"$RESULTS/central-history.txt"
fi

# --- 1. ACK latency ---------------------------------------------------------------------------
if wanted ack; then
    log "ACK latency: $RUNS runs of 2,000 alarms, floor and vorlen"
    for run in $(seq "$RUNS"); do
        ip netns exec $RX "$BENCH/bench-ack-responder" &
        responder=$!
        sleep 0.2
        line=$(button ack $RECEIVER 2000 15)
        kill $responder; wait $responder 2>/dev/null || true
        echo "floor $line" >>"$RESULTS/ack.txt"
        field p50_us "$line" >>"$RESULTS/ack-floor-p50"
        field p99_us "$line" >>"$RESULTS/ack-floor-p99"
        start_vorlen
        line=$(button ack $RECEIVER 2000 15)
        stop_vorlen
        echo "vorlen $line" >>"$RESULTS/ack.txt"
        field p50_us "$line" >>"$RESULTS/ack-vorlen-p50"
        field p99_us "$line" >>"$RESULTS/ack-vorlen-p99"
        field acked "$line" >>"$RESULTS/ack-vorlen-acked"
    done
    for k in floor-p50 floor-p99 vorlen-p50 vorlen-p99 vorlen-acked; do
        R[ack-$k]=$(median <"$RESULTS/ack-$k")
    done
fi

# --- 2. alarm to screen and to sound ---------------------------------------------------------
if wanted screen; then
    log "alarm to screen: 20 alarms with the event log, 20 with its connection cut"
    start_vorlen
    line=$(BENCH_DEBUG=1 button screen $RECEIVER 20 "$ALARM_WINDOW" "$VORLEN_RIG_SINK" 2>>"$RESULTS/screen-detail.txt")
    echo "logged $line" >>"$RESULTS/screen.txt"
    R[screen-window]=$(field window_p50_us "$line")
    R[screen-sound]=$(field sound_p50_us "$line")
    R[screen-heard]="$(field sound_n "$line")/$(field window_n "$line")"
    # Without the relay the connection is gone: LogEvent makes its one attempt to attach again,
    # which the namespace's loopback refuses at once, and the entry is lost. What remains of
    # the path is everything but the insert and its commit.
    kill $RELAY_PID; wait $RELAY_PID 2>/dev/null || true
    line=$(BENCH_DEBUG=1 button screen $RECEIVER 20 "$ALARM_WINDOW" "$VORLEN_RIG_SINK" 2>>"$RESULTS/screen-detail.txt")
    echo "unlogged $line" >>"$RESULTS/screen.txt"
    R[screen-window-nolog]=$(field window_p50_us "$line")
    R[screen-sound-nolog]=$(field sound_p50_us "$line")
    R[screen-heard-nolog]="$(field sound_n "$line")/$(field window_n "$line")"
    stop_vorlen
    start_relay
fi

# --- 3. burst ---------------------------------------------------------------------------------
if wanted burst; then
    log "burst: $RUNS runs of 1,000 alarms back to back for each receive-queue cap (${RMEM_CAPS[*]}); floor: 1,000 insert-and-commit"
    export XDG_STATE_HOME=$STATE/burst
    for cap in "${RMEM_CAPS[@]}"; do
        for _ in $(seq "$RUNS"); do
            LD_PRELOAD=$BENCH/libbench-rmem-cap.so BENCH_RMEM_MAX=$cap start_vorlen
            rb=$(socket_rb)
            location="Bench burst $(date +%s%N)"
            drops=$(udp_drops)
            "$BENCH/bench-eventlog" burst-rows "$location" 1000 "$(date +%s%6N)" >"$RESULTS/rows.tmp" &
            poller=$!
            line=$(button burst $RECEIVER 1000 "$location")
            wait $poller
            rows=$(cat "$RESULTS/rows.tmp")
            drops=$(($(udp_drops) - drops))
            stop_vorlen
            start_wall=$(field start_wall_us "$line")
            end_wall=$(field last_change_wall_us "$rows")
            logged=$(field logged "$rows")
            rate=$(awk -v n="$logged" -v a="$start_wall" -v b="$end_wall" 'BEGIN { printf "%.0f", n / ((b - a) / 1e6) }')
            echo "cap $cap rb $rb vorlen $line | $rows | socket_drops $drops | rate $rate" >>"$RESULTS/burst.txt"
            echo "$rate" >>"$RESULTS/burst-$cap-rate"
            field acked "$line" >>"$RESULTS/burst-$cap-acked"
            echo "$logged" >>"$RESULTS/burst-$cap-logged"
            echo "$drops" >>"$RESULTS/burst-$cap-drops"
            echo "$rb" >>"$RESULTS/burst-$cap-rb"
            field in_order "$rows" >>"$RESULTS/burst-$cap-order"
            wait_database
            floor=$("$BENCH/bench-eventlog" insert "127.0.0.1/13050:$LOG_ALIAS" 1000)
            echo "floor $floor" >>"$RESULTS/burst.txt"
            field floor_per_s "$floor" >>"$RESULTS/burst-floor"
            field logevent_per_s "$floor" >>"$RESULTS/burst-logevent"
            field logevent_p50_ms "$floor" >>"$RESULTS/burst-logevent-ms"
        done
        for k in rate acked logged drops rb; do
            R[burst-$cap-$k]=$(median <"$RESULTS/burst-$cap-$k")
        done
        R[burst-$cap-order]=$(sort -u "$RESULTS/burst-$cap-order" | paste -sd/)
    done
    for k in floor logevent logevent-ms; do
        R[burst-$k]=$(median <"$RESULTS/burst-$k")
    done
fi

# --- flood ------------------------------------------------------------------------------------
if wanted flood; then
    log "flood: the flood test's 100,000 datagrams, into the C responder and into vorlen"
    ip netns exec $RX "$BENCH/bench-ack-responder" &
    responder=$!
    sleep 0.2
    line=$(button flood $RECEIVER 100000)
    kill $responder; wait $responder 2>/dev/null || true
    echo "floor $line" >>"$RESULTS/flood.txt"
    R[flood-floor]=$(field acked "$line")
    R[flood-alarms]=$(field alarms "$line")

    # Into a scratch database of its own: its alarms' locations are random bytes, which only
    # an event log of their own can count.
    flood_settings=$RESULTS/flood-settings
    mkdir -p "$flood_settings/vorlen"
    wait_database
    coproc SCRATCH { "$BENCH/bench-eventlog" scratch "$flood_settings/vorlen/vorlen.conf" 2>>"$RESULTS/flood.txt"; }
    read -r ready <&"${SCRATCH[0]}"
    [[ $ready == ready ]] || die "no scratch database for the flood"
    scratch_rows() {
        echo >&"${SCRATCH[1]}"
        local answer
        read -r answer <&"${SCRATCH[0]}"
        echo "$answer"
    }
    export XDG_STATE_HOME=$STATE/flood
    XDG_CONFIG_HOME=$flood_settings start_vorlen
    drops=$(udp_drops)
    line=$(button flood $RECEIVER 100000)
    drops=$(($(udp_drops) - drops))
    # Then until everything is logged and shown (the journal empties), at most 3 min.
    wait_journal_empty 180 || log "flood: the journal still holds $(journal_bytes) bytes"
    journal=$(journal_bytes)
    rows=$(scratch_rows)
    stop_vorlen
    eval "exec ${SCRATCH[1]}>&-"
    wait "$SCRATCH_PID" 2>/dev/null || true
    echo "vorlen $line | $rows | socket_drops $drops | journal_bytes $journal" >>"$RESULTS/flood.txt"
    R[flood-acked]=$(field acked "$line")
    R[flood-logged]=$(($(field rows "$rows") - $(field program "$rows")))
    R[flood-journal]=$journal
    R[flood-drops]=$drops
fi

# --- crash ------------------------------------------------------------------------------------
if wanted crash; then
    log "crash: SIGKILL at the 20th ACK of a burst of 200, then a new start on the same journal"
    export XDG_STATE_HOME=$STATE/crash
    start_vorlen
    location="Bench crash $(date +%s%N)"
    drops=$(udp_drops)
    button crash $RECEIVER 200 "$location" 20 "$VORLEN_PID" >"$RESULTS/crash-sent.txt"
    drops=$(($(udp_drops) - drops))
    # Gone (or a zombie not yet reaped): the button's SIGKILL took it.
    killed=no
    case $(awk '{ print $3 }' "/proc/$VORLEN_PID/stat" 2>/dev/null || echo gone) in Z | gone | "") killed=yes ;; esac
    kill -9 "$VORLEN_PID" 2>/dev/null || true
    wait "$VORLEN_PID" 2>/dev/null || true
    VORLEN_PID=
    acked=$(awk '$3 == 1' "$RESULTS/crash-sent.txt" | wc -l)
    cp "$XDG_STATE_HOME/vorlen/journal" "$RESULTS/crash-journal"
    pending=$("$BENCH/bench-eventlog" journal "$RESULTS/crash-journal" 2>>"$RESULTS/crash.txt")
    start_vorlen
    shown=no
    for _ in $(seq 100); do
        [[ -n $(visible_alarm_window) ]] && shown=yes && break
        sleep 0.1
    done
    emptied=no
    wait_journal_empty 60 && emptied=yes
    import -display "$DISPLAY" -window root "$RESULTS/crash-after-restart.png" 2>/dev/null || true
    rows=$("$BENCH/bench-eventlog" check-rows "$location" "$RESULTS/crash-sent.txt")
    stop_vorlen
    echo "killed_by_button $killed acked $acked socket_drops $drops | at kill: $pending | after start: window_visible $shown journal_emptied $emptied | $rows" \
        >>"$RESULTS/crash.txt"
    R[crash-acked]=$acked
    R[crash-drops]=$drops
    R[crash-unlogged]=$(field unlogged "$pending")
    R[crash-unshown]=$(field unshown "$pending")
    R[crash-shown]=$shown
    R[crash-emptied]=$emptied
    R[crash-once]=$(field rows_once "$rows")
    R[crash-missing]=$(field missing "$rows")
    R[crash-duplicated]=$(field duplicated "$rows")
    R[crash-order]=$(field in_order "$rows")
fi

# --- outage -----------------------------------------------------------------------------------
# The server stopped while alarms come in, under the suite's lock; started again at once after.
outage() {
    local location=$1 down up acked journal_down
    SERVER_STOPPED=1
    "$ROOT/admin/firebird-server.sh" stop 9>&- >&2
    down=$(date +%s%N)
    button paced $RECEIVER 100 450 "$location" >"$RESULTS/outage-sent.txt"
    sleep "$(awk -v d="$down" -v n="$(date +%s%N)" 'BEGIN { s = 60 - (n - d) / 1e9; print (s > 0 ? s : 0) }')"
    journal_down=$(journal_bytes)
    start_server
    up=$(date +%s%N)
    unlock_suite
    acked=$(awk '$3 == 1' "$RESULTS/outage-sent.txt" | wc -l)
    # The program writes what waited on its next attempt (a timer while entries wait).
    "$BENCH/bench-eventlog" burst-rows "$location" "$acked" "$(date +%s%6N)" >"$RESULTS/rows.tmp"
    last=$(field last_change_wall_us "$(cat "$RESULTS/rows.tmp")")
    written=$(((${last:-0} * 1000 - up) / 1000000))
    rows=$("$BENCH/bench-eventlog" check-rows "$location" "$RESULTS/outage-sent.txt")
    echo "down_s $(((up - down) / 1000000000)) acked $acked journal_bytes_while_down $journal_down written_ms_after_up $written | $rows" \
        >>"$RESULTS/outage.txt"
    R[outage-down]=$(((up - down) / 1000000000))
    R[outage-acked]=$acked
    R[outage-once]=$(field rows_once "$rows")
    R[outage-missing]=$(field missing "$rows")
    R[outage-duplicated]=$(field duplicated "$rows")
    R[outage-order]=$(field in_order "$rows")
    R[outage-skew]=$(field data_minus_sent_ms "$rows")
    R[outage-after]=$written
}

if wanted outage; then
    log "outage: the database server stopped for 60 s while 100 alarms arrive"
    export XDG_STATE_HOME=$STATE/outage
    start_vorlen
    if lock_suite "the database server stopped for 60 s"; then
        outage "Bench outage $(date +%s%N)"
    else
        log "outage left out: the suite lock stayed taken"
    fi
    stop_vorlen
fi

# --- 5. idle cost -----------------------------------------------------------------------------
if wanted idle; then
    log "idle: 60 s after start, vorlen and a minimal Qt tray program side by side"
    start_vorlen
    ip netns exec $RX "$BENCH/bench-idle-tray" 9>&- &
    tray=$!
    OTHER_PIDS+=("$tray")
    # Each at its own 10 s (the end of start-up) and 60 s: CPU ms and, for vorlen, the context
    # switches of all its threads (a wake-up is one).
    declare -A at
    while [[ -z ${at[tray-60]:-} || -z ${at[vorlen-60]:-} ]]; do
        for who in vorlen tray; do
            pid=$VORLEN_PID
            [[ $who == tray ]] && pid=$tray
            age=$(age_s "$pid")
            for mark in 10 60; do
                if [[ -z ${at[$who-$mark]:-} ]] && awk -v a="$age" -v m=$mark 'BEGIN { exit !(a >= m) }'; then
                    at[$who-$mark]=$(cpu_ms "$pid")
                    at[$who-$mark-switches]=$(switches "$pid")
                    [[ $who == vorlen ]] && thread_switches "$pid" >"$RESULTS/idle-threads-$mark.txt"
                fi
            done
        done
        sleep 0.1
    done
    R[idle-start-cpu]=${at[vorlen-10]}
    R[idle-floor-start-cpu]=${at[tray-10]}
    R[idle-cpu]=$(awk -v a="${at[vorlen-60]}" -v b="${at[vorlen-10]}" 'BEGIN { print a - b }')
    R[idle-floor-cpu]=$(awk -v a="${at[tray-60]}" -v b="${at[tray-10]}" 'BEGIN { print a - b }')
    R[idle-switches]=$((${at[vorlen-60-switches]} - ${at[vorlen-10-switches]}))
    R[idle-floor-switches]=$((${at[tray-60-switches]} - ${at[tray-10-switches]}))
    R[idle-rss]=$(hwm_kb "$VORLEN_PID")
    R[idle-floor-rss]=$(hwm_kb $tray)
    stop_vorlen
    kill $tray; wait $tray 2>/dev/null || true
    echo "vorlen start_cpu_ms ${R[idle-start-cpu]} idle_cpu_ms ${R[idle-cpu]} switches ${R[idle-switches]} hwm_kb ${R[idle-rss]} floor start_cpu_ms ${R[idle-floor-start-cpu]} idle_cpu_ms ${R[idle-floor-cpu]} switches ${R[idle-floor-switches]} hwm_kb ${R[idle-floor-rss]}" \
        >>"$RESULTS/idle.txt"
fi

# --- 6. growth --------------------------------------------------------------------------------
if wanted growth; then
    log "growth: 10,000 alarms in batches of 100, the window closed after each batch"
    start_vorlen
    for batch in $(seq 100); do
        button ack $RECEIVER 100 0 >/dev/null
        close_alarm_window
        case $batch in
        1 | 10 | 100)
            sleep 1
            R[growth-$batch]=$(rss_kb "$VORLEN_PID")
            ;;
        esac
    done
    stop_vorlen
    R[growth-design]=$("$BENCH/bench-row-cost" 10000)
    echo "row cost by design: ${R[growth-design]}" >>"$RESULTS/growth.txt"
    echo "rss_kb after 100: ${R[growth-1]} after 1000: ${R[growth-10]} after 10000: ${R[growth-100]}" \
        >>"$RESULTS/growth.txt"
fi

# --- the table --------------------------------------------------------------------------------
v() { echo "${R[$1]:--}"; }
ms() { awk -v u="$1" 'BEGIN { if (u == "-" || u < 0) print "-"; else printf "%.2f", u / 1000 }'; }
{
    echo
    echo "| figure | vorlen | floor | ratio | goal |"
    echo "|---|---|---|---|---|"
    if wanted ack; then
        echo "| ACK latency p50 (ms) | $(ms "$(v ack-vorlen-p50)") | $(ms "$(v ack-floor-p50)") | $(ratio "$(v ack-vorlen-p50)" "$(v ack-floor-p50)") | ≤ 2× |"
        echo "| ACK latency p99 (ms) | $(ms "$(v ack-vorlen-p99)") | $(ms "$(v ack-floor-p99)") | $(ratio "$(v ack-vorlen-p99)" "$(v ack-floor-p99)") | ≤ 1 ms |"
    fi
    if wanted screen; then
        echo "| alarm to window p50 (ms) | $(ms "$(v screen-window)") | $(ms "$(v screen-window-nolog)") (no insert) | $(ratio "$(v screen-window)" "$(v screen-window-nolog)") | ≤ 50 ms |"
        echo "| alarm to sound p50 (ms) | $(ms "$(v screen-sound)") | $(ms "$(v screen-sound-nolog)") (no insert) | $(ratio "$(v screen-sound)" "$(v screen-sound-nolog)") | ≤ 200 ms |"
        echo "| alarms that sounded within 2 s (of those shown) | $(v screen-heard) | $(v screen-heard-nolog) (no insert) | | all |"
    fi
    if wanted burst; then
        for cap in "${RMEM_CAPS[@]}"; do
            echo "| burst (rmem_max $cap, socket buffer $(v "burst-$cap-rb") B): alarms/s end to end | $(v "burst-$cap-rate") | $(v burst-floor) insert+commit/s | $(ratio "$(v "burst-$cap-rate")" "$(v burst-floor)") | ≥ 1× |"
            echo "| burst (rmem_max $cap): ACKed / logged / socket drops / in order | $(v "burst-$cap-acked") / $(v "burst-$cap-logged") / $(v "burst-$cap-drops") / $(v "burst-$cap-order") | 1000 sent | | ≥ 999 ACKed, all logged in order |"
        done
        echo "| LogEvent alone (per s; p50 ms) | $(v burst-logevent); $(v burst-logevent-ms) | $(v burst-floor) | $(ratio "$(v burst-logevent)" "$(v burst-floor)") | |"
    fi
    if wanted flood; then
        echo "| flood: alarms ACKed (of $(v flood-alarms) alarm datagrams in 100,000) | $(v flood-acked) | $(v flood-floor) (C responder) | $(ratio "$(v flood-acked)" "$(v flood-floor)") | ≥ 0.5× |"
        echo "| flood: ACKed / logged / journal left (bytes) / socket drops | $(v flood-acked) / $(v flood-logged) / $(v flood-journal) / $(v flood-drops) | | | ACKed = logged, journal 0 (all shown) |"
    fi
    if wanted crash; then
        echo "| crash: ACKed / socket drops / at the kill unlogged, unshown | $(v crash-acked) / $(v crash-drops) / $(v crash-unlogged), $(v crash-unshown) | 200 sent | | |"
        echo "| crash: after the new start: window up / journal emptied / ACKed rows once, missing, twice / in order | $(v crash-shown) / $(v crash-emptied) / $(v crash-once), $(v crash-missing), $(v crash-duplicated) / $(v crash-order) | | | every ACKed alarm once, presented |"
    fi
    if wanted outage; then
        echo "| outage $(v outage-down) s: ACKed / rows once, missing, twice / in order / DATA − sent (ms) | $(v outage-acked) / $(v outage-once), $(v outage-missing), $(v outage-duplicated) / $(v outage-order) / $(v outage-skew) | 100 sent | | all 100 once, own times, in order |"
        echo "| outage: last row written after the server was back (ms) | $(v outage-after) | | | |"
    fi
    if wanted history; then
        for range in week all; do
            for index in yes no; do
                read -r open isql shown <<<"$(v "history-$range-$index")"
                echo "| OpenHistory $range, index $index (ms; $shown rows shown) | $open | $isql (isql first 100) | $(ratio "$open" "$isql") | ≤ 2× |"
            done
        done
    fi
    if wanted export; then
        echo "| export of 1,000,000 rows to CSV (ms) | $(v export-export_ms) | $(v export-isql_ms) (isql-fb to a file) | $(ratio "$(v export-export_ms)" "$(v export-isql_ms)") | ≤ 2× |"
        echo "| export: resident before / peak (MiB) | $(awk -v a="$(v export-rss_before_kb)" -v b="$(v export-peak_kb)" 'BEGIN { printf "%.1f / %.1f", a / 1024, b / 1024 }') | $(awk -v k="$(v export-isql_peak_kb)" 'BEGIN { printf "%.1f", k / 1024 }') (isql-fb peak) | | flat |"
    fi
    if wanted central; then
        for desks in 1 4 16; do
            echo "| central log: rows/s from $desks desk(s) at once, encrypted across a link | $(v "central-$desks-encrypted") | $(v central-1-local) (1 desk, local) | $(ratio "$(v "central-$desks-encrypted")" "$(v central-1-local)") | |"
        done
        echo "| central log: rows kept | $(v central-kept) | | | all |"
        for range in week all; do
            read -r remote shown <<<"$(v "central-history-$range-encrypted")"
            read -r local _ <<<"$(v "central-history-$range-local")"
            echo "| central OpenHistory $range, 1,000,000 rows from 16 desks (ms; $shown rows shown) | $remote (desk across the link) | $local (on the server's machine) | $(ratio "$remote" "$local") | |"
        done
    fi
    if wanted idle; then
        echo "| idle 10–60 s: CPU (ms) | $(v idle-cpu) | $(v idle-floor-cpu) | $(ratio "$(v idle-cpu)" "$(v idle-floor-cpu)") | ≤ 1.5× |"
        echo "| start-up, first 10 s: CPU (ms) | $(v idle-start-cpu) | $(v idle-floor-start-cpu) | $(ratio "$(v idle-start-cpu)" "$(v idle-floor-start-cpu)") | |"
        echo "| idle 10–60 s: context switches, all threads | $(v idle-switches) | $(v idle-floor-switches) | | |"
        echo "| idle 60 s: peak RSS (MiB) | $(awk -v k="$(v idle-rss)" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="$(v idle-floor-rss)" 'BEGIN { printf "%.1f", k / 1024 }') | $(ratio "$(v idle-rss)" "$(v idle-floor-rss)") | ≤ 1.5× |"
    fi
    if wanted growth; then
        per=$(awk -v a="$(v growth-1)" -v b="$(v growth-100)" 'BEGIN { printf "%.0f", (b - a) * 1024 / 9900 }')
        echo "| growth: RSS after 100 / 1,000 / 10,000 alarms (MiB) | $(awk -v a="$(v growth-1)" -v b="$(v growth-10)" -v c="$(v growth-100)" 'BEGIN { printf "%.1f / %.1f / %.1f", a / 1024, b / 1024, c / 1024 }') | | $per bytes per alarm; by design: $(field row_bytes "$(v growth-design)") per listaAtivos row (heap) | ≤ 1 KiB per alarm |"
    fi
    echo
    echo "$(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); $((($(date +%s) - started) / 60)) min; raw figures in $RESULTS"
} | tee "$RESULTS/table.md"

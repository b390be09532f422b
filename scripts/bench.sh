#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ and prints the table (BENCHMARKS.md explains it).
#
#   scripts/bench.sh            all of them, BENCH_RUNS (3) runs of each repeated figure
#   BENCH_ONLY="ack burst" scripts/bench.sh     some of them: ack screen burst history export idle
#                                               growth
#
# Runs as root (it re-runs itself through sudo): the receiver runs in a network namespace of its
# own, joined by a veth pair to a second one that plays the panic button (10.231.250.0/30), so
# the benchmark never touches this host's UDP port 4000. It also brings its own desktop (Xvfb,
# openbox, trayer, PulseAudio null sink on a free display), so nothing shows up on, or sounds
# into, the test rig. The receiver reaches the database server on the host's loopback through
# bench-relay. It is built with the preset "bench" (build-bench/). Scratch databases use the
# test account of VORLEN_TEST_DB_CONF (or build/test-db.conf, written by scripts/test.sh), and
# the program runs with those settings: the alarms sent by the benchmark go into the tests' event
# log (VORLEN_TEST_LOG), never into the operator's VORLEN.
#
# Benchmarks never fail on a number; the exit status says only whether they could run.
set -euo pipefail

if [[ $EUID -ne 0 ]]; then
    exec sudo --preserve-env=VORLEN_TEST_DB_CONF,BENCH_RUNS,BENCH_ONLY \
        bash "$0" "$@"
fi

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=$ROOT/build-bench # the preset's
RUNS=${BENCH_RUNS:-3}
ONLY=${BENCH_ONLY:-ack screen burst history export idle growth}
RESULTS=$BUILD/bench-results
BENCH=$BUILD/bench
RX=vorlen-bench-rx
BTN=vorlen-bench-btn
RECEIVER=10.231.250.1
RIG_DIR=$(mktemp -d /tmp/vorlen-bench-rig.XXXXXX)
RIG=(env VORLEN_RIG_DIR="$RIG_DIR" "$ROOT/scripts/rig.sh")
NETNS=$ROOT/scripts/netns.sh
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

log "building (-j1)"
cmake --preset bench >"$RESULTS/cmake.log"
cmake --build --preset bench -j1 >"$RESULTS/build.log" || die "build failed, see $RESULTS/build.log"

# --- the bench's own desktop, namespaces and relay; all removed again at the end -------------
RELAY_PID=
VORLEN_PID=
OTHER_PIDS=()
cleanup() {
    set +e
    [[ -n $VORLEN_PID ]] && stop_vorlen
    for pid in "${OTHER_PIDS[@]}" $RELAY_PID; do kill "$pid" 2>/dev/null; done
    "$NETNS" del $RX "" $BTN
    "${RIG[@]}" stop
    rm -rf "$RIG_DIR"
}
trap cleanup EXIT

eval "$("${RIG[@]}" start)"
"$NETNS" del $RX "" $BTN
"$NETNS" add $RX $RECEIVER vbench0 10.231.250.2 $BTN

start_relay() {
    "$BENCH/bench-relay" $RX 3050 3050 13050 &
    RELAY_PID=$!
    sleep 0.2
}
start_relay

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
    ip netns exec $RX "$BUILD/vorlen" >>"$RESULTS/vorlen.log" 2>&1 &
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

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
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
    log "burst: $RUNS runs of 1,000 alarms back to back; floor: 1,000 insert-and-commit"
    for run in $(seq "$RUNS"); do
        start_vorlen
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
        echo "vorlen $line | $rows | socket_drops $drops | rate $rate" >>"$RESULTS/burst.txt"
        echo "$rate" >>"$RESULTS/burst-rate"
        field acked "$line" >>"$RESULTS/burst-acked"
        echo "$logged" >>"$RESULTS/burst-logged"
        echo "$drops" >>"$RESULTS/burst-drops"
        field in_order "$rows" >>"$RESULTS/burst-order"
        wait_database
        floor=$("$BENCH/bench-eventlog" insert "127.0.0.1/13050:$LOG_ALIAS" 1000)
        echo "floor $floor" >>"$RESULTS/burst.txt"
        field floor_per_s "$floor" >>"$RESULTS/burst-floor"
        field logevent_per_s "$floor" >>"$RESULTS/burst-logevent"
        field logevent_p50_ms "$floor" >>"$RESULTS/burst-logevent-ms"
    done
    for k in rate acked logged drops floor logevent logevent-ms; do
        R[burst-$k]=$(median <"$RESULTS/burst-$k")
    done
    R[burst-order]=$(sort -u "$RESULTS/burst-order" | paste -sd/)
fi

# --- 5. idle cost -----------------------------------------------------------------------------
if wanted idle; then
    log "idle: 60 s after start, vorlen and a minimal Qt tray program side by side"
    ip netns exec $RX "$BENCH/bench-idle-tray" &
    tray=$!
    OTHER_PIDS+=("$tray")
    start_vorlen
    sleep 59
    R[idle-cpu]=$(cpu_ms "$VORLEN_PID")
    R[idle-rss]=$(hwm_kb "$VORLEN_PID")
    R[idle-floor-cpu]=$(cpu_ms $tray)
    R[idle-floor-rss]=$(hwm_kb $tray)
    stop_vorlen
    kill $tray; wait $tray 2>/dev/null || true
    echo "vorlen cpu_ms ${R[idle-cpu]} hwm_kb ${R[idle-rss]} floor cpu_ms ${R[idle-floor-cpu]} hwm_kb ${R[idle-floor-rss]}" \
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
        echo "| burst, alarms/s end to end | $(v burst-rate) | $(v burst-floor) insert+commit/s | $(ratio "$(v burst-rate)" "$(v burst-floor)") | ≥ 0.5× |"
        echo "| burst: ACKed / logged / socket drops / in order | $(v burst-acked) / $(v burst-logged) / $(v burst-drops) / $(v burst-order) | 1000 sent | | nothing lost |"
        echo "| LogEvent alone (per s; p50 ms) | $(v burst-logevent); $(v burst-logevent-ms) | $(v burst-floor) | $(ratio "$(v burst-logevent)" "$(v burst-floor)") | |"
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
    if wanted idle; then
        echo "| idle 60 s: CPU (ms) | $(v idle-cpu) | $(v idle-floor-cpu) | $(ratio "$(v idle-cpu)" "$(v idle-floor-cpu)") | ≤ 1.5× |"
        echo "| idle 60 s: peak RSS (MiB) | $(awk -v k="$(v idle-rss)" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="$(v idle-floor-rss)" 'BEGIN { printf "%.1f", k / 1024 }') | $(ratio "$(v idle-rss)" "$(v idle-floor-rss)") | ≤ 1.5× |"
    fi
    if wanted growth; then
        per=$(awk -v a="$(v growth-1)" -v b="$(v growth-100)" 'BEGIN { printf "%.0f", (b - a) * 1024 / 9900 }')
        echo "| growth: RSS after 100 / 1,000 / 10,000 alarms (MiB) | $(awk -v a="$(v growth-1)" -v b="$(v growth-10)" -v c="$(v growth-100)" 'BEGIN { printf "%.1f / %.1f / %.1f", a / 1024, b / 1024, c / 1024 }') | | $per bytes per alarm; by design: $(field row_bytes "$(v growth-design)") per listaAtivos row (heap) | rows of listaAtivos only |"
    fi
    echo
    echo "$(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); $((($(date +%s) - started) / 60)) min; raw figures in $RESULTS"
} | tee "$RESULTS/table.md"

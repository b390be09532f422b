#!/usr/bin/env bash
# A central event log and a desk, each provisioned by the set-up tool as an administrator runs it
# on two machines: this host plays the central server, a network namespace of the test's own
# joined to it by a veth pair plays the desk. The desk's receiver gets an alarm from a panic
# button; its row lands in the central log over a connection that is encrypted on the wire and
# authenticated by SRP; every desk's history would list it. A second desk in a namespace of its own
# hears of the alarm through the server's events and brings it up, naming the first desk; its
# "Silenciar" is recorded for the whole site. Each desk has its own account, which the central
# set-up made and handed over in a file; with it a desk may add to the site's feed and read it,
# but change and remove nothing in it, and write nothing in another desk's name
# (site_attacks.py, from the first desk's network); after those attacks the second desk still
# brings up the first desk's next alarm at once.
#
#   central-desk-test.sh SETUP VORLEN VORLEN_SEND NETNS
#
# Runs as root on the test rig's display. The log is an alias of its own (--database), never the
# operator's VORLEN. Puts firebird.conf, databases.conf and the system-wide settings back, drops
# its database, the desks' accounts and their files, removes its users and its namespace, and
# restarts the server as it was, whatever happens. The desks' accounts are the server's
# VORLEN_RECEPCAO and VORLEN_SEGURANCA, which a run killed before its end may have left: they go
# at the start too.
# shellcheck disable=SC2016,SC2317 # the checks run their own shells; cleanup runs from the trap
set -Eeuo pipefail
# A step that ends the test early says which.
trap 'echo "central-desk-test: FAILED at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

[[ $# -eq 4 ]] || { echo "usage: $0 SETUP VORLEN VORLEN_SEND NETNS" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "central-desk-test.sh: run as root" >&2; exit 2; }
readonly SETUP=$1 VORLEN=$2 SEND=$3 NETNS=$4
readonly ALIAS=VORLEN_CENTRAL_TEST
readonly DATABASE_FILE=/var/lib/firebird/3.0/data/vorlen_central_test.fdb
readonly FIREBIRD_DIR=/etc/firebird/3.0
readonly SYSTEM_FILE=/etc/xdg/vorlen/vorlen.conf
readonly DESK_NS=vorlen-cdesk-$$ LINK=vcd$$ CENTRAL_ADDRESS=10.231.252.1 DESK_ADDRESS=10.231.252.2
readonly DESK2_NS=vorlen-cdesk2-$$ LINK2=vce$$ CENTRAL2_ADDRESS=10.231.253.1 DESK2_ADDRESS=10.231.253.2
readonly CENTRAL_ADMIN=vcen$$ DESK_OPERATOR=vdsk$$ DESK2_OPERATOR=vdsl$$
# The central machine's own desk, under a name of this run's.
readonly CENTRAL_DESK=CT$$
readonly DESK_ACCOUNTS="VORLEN_RECEPCAO VORLEN_SEGURANCA VORLEN_${CENTRAL_DESK}"
readonly DESK_FILES=/var/lib/vorlen/desks/$ALIAS
SETUP_DIR=$(cd "$(dirname "$SETUP")" && pwd)
readonly SETUP_DIR
# shellcheck source=admin/firebird-admin.sh
source "$SETUP_DIR/firebird-admin.sh"
readonly TEST_NAME=central-desk-test
# shellcheck source=tests/setup/throwaway.sh
source "$(dirname "${BASH_SOURCE[0]}")/throwaway.sh"

WORK=$(mktemp -d)
readonly WORK
VORLEN_PID=
VORLEN2_PID=
cleanup() {
    set +e
    trap - ERR
    [[ -n $VORLEN_PID ]] && kill "$VORLEN_PID" 2>/dev/null && wait "$VORLEN_PID" 2>/dev/null
    [[ -n $VORLEN2_PID ]] && kill "$VORLEN2_PID" 2>/dev/null && wait "$VORLEN2_PID" 2>/dev/null
    # Whatever still runs in the desks' networks ends with them.
    ip netns pids "$DESK_NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns pids "$DESK2_NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
    "$NETNS" del "$DESK_NS" "$LINK"
    "$NETNS" del "$DESK2_NS" "$LINK2"
    remove_throwaway_users "$CENTRAL_ADMIN" "$DESK_OPERATOR" "$DESK2_OPERATOR"
    # shellcheck disable=SC2086 # a list of names
    remove_server_accounts $DESK_ACCOUNTS
    rm -rf "$DESK_FILES"
    restore_server "$WORK" "$DATABASE_FILE"
    rm -rf "$WORK"
}
keep_server_settings "$WORK"
trap cleanup EXIT

add_throwaway_users "vorlen central test" "$CENTRAL_ADMIN" "$DESK_OPERATOR" "$DESK2_OPERATOR"
# shellcheck disable=SC2086 # a list of names
remove_server_accounts $DESK_ACCOUNTS

firebird_option() { # the last uncommented KEY line's value
    sed -n -E "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*(.*[^[:space:]]|)[[:space:]]*$/\1/p" "$FIREBIRD_DIR/firebird.conf" | tail -n 1
}

central_sql() { # SQL; as SYSDBA on the central server
    read_sysdba_password >/dev/null
    as_sysdba <<SQL 2>&1 | awk 'NF { $1 = $1; print }'
SET HEADING OFF;
CONNECT '127.0.0.1:${ALIAS}';
$1
SQL
}

# --- the central server --------------------------------------------------------------------------
# The central machine's desk is named in its administrator's settings.
central_settings=$(getent passwd "$CENTRAL_ADMIN" | cut -d: -f6)/.config/vorlen/vorlen.conf
runuser -u "$CENTRAL_ADMIN" -- sh -c 'mkdir -p "$(dirname "$1")" && printf "[General]\ndesk=%s\n" "$2" >"$1"' \
    sh "$central_settings" "$CENTRAL_DESK"
echo "central-desk-test: setup --central --database ${ALIAS} --desk RECEPCAO --desk SEGURANCA"
SUDO_USER=$CENTRAL_ADMIN "$SETUP" --central --database "$ALIAS" --desk RECEPCAO --desk SEGURANCA |
    tee "$WORK/central.out"
check "the server listens on every interface" \
    bash -c 'ss -H -t -l -n "sport = :3050" | awk "{ print \$4 }" | grep -q -E "^(0\.0\.0\.0|\*|\[::\]):3050$"'
check "WireCrypt = Required" test "$(firebird_option WireCrypt)" = Required
check "SRP is the only login" test "$(firebird_option AuthServer)" = "Srp256, Srp"
check "the events' connection has a port of its own" test "$(firebird_option RemoteAuxPort)" = 3051
check "the system-wide settings name the log" test "$(ini_value database "$SYSTEM_FILE")" = "$ALIAS"
check "the central machine logs as its own desk" \
    test "$(ini_value user_name "$SYSTEM_FILE")/$(ini_value desk "$SYSTEM_FILE")" = "VORLEN_${CENTRAL_DESK}/${CENTRAL_DESK}"
for desk in RECEPCAO SEGURANCA "$CENTRAL_DESK"; do
    check "desk ${desk}'s account is handed over in a file only root reads" \
        test "$(stat -c '%U %a' "$DESK_FILES/${desk}.conf")/$(ini_value user_name "$DESK_FILES/${desk}.conf")" = "root 600/VORLEN_${desk}"
    check "the set-up names desk ${desk} and its file" \
        grep -q "${desk}: account VORLEN_${desk}, handed over in $DESK_FILES/${desk}.conf" "$WORK/central.out"
done
check "the desks' folder is root's alone" test "$(stat -c '%U %a' "$(dirname "$DESK_FILES")")" = "root 700"
check "every desk is a desk of the log" \
    test "$(central_sql "SELECT COUNT(*) FROM MESAS WHERE CONTA = 'VORLEN_' || MESA;")" = 3
# As an administrator copies them to the desks.
(
    umask 077
    cp "$DESK_FILES/RECEPCAO.conf" "$WORK/recepcao.conf"
    cp "$DESK_FILES/SEGURANCA.conf" "$WORK/seguranca.conf"
    sed 's/^password=.*/password=WrongPassword123/' "$WORK/recepcao.conf" >"$WORK/wrong"
)

# --- the desk ------------------------------------------------------------------------------------
"$NETNS" del "$DESK_NS" "$LINK"
"$NETNS" add "$DESK_NS" "$DESK_ADDRESS" "$LINK" "$CENTRAL_ADDRESS"
at_desk() { ip netns exec "$DESK_NS" "$@"; }
desk_settings=$(getent passwd "$DESK_OPERATOR" | cut -d: -f6)/.config/vorlen/vorlen.conf

echo "central-desk-test: setup --server with a wrong password"
check "a wrong password is refused and nothing is written" \
    bash -c '! SUDO_USER=$1 ip netns exec $2 $3 --server $4 --database $5 --password-file $6 && [[ ! -e $7 ]]' \
    check "$DESK_OPERATOR" "$DESK_NS" "$SETUP" "$CENTRAL_ADDRESS" "$ALIAS" "$WORK/wrong" "$desk_settings"

echo "central-desk-test: setup --server ${CENTRAL_ADDRESS} --database ${ALIAS}"
SUDO_USER=$DESK_OPERATOR at_desk "$SETUP" --server "$CENTRAL_ADDRESS" --database "$ALIAS" \
    --password-file "$WORK/recepcao.conf"
check "the desk's settings name the server" test "$(ini_value server "$desk_settings")" = "$CENTRAL_ADDRESS"
check "the desk's settings name the log" test "$(ini_value database "$desk_settings")" = "$ALIAS"
check "the desk's settings name the desk and its own account" \
    test "$(ini_value desk "$desk_settings")/$(ini_value user_name "$desk_settings")" = RECEPCAO/VORLEN_RECEPCAO
check "the desk's settings are the operator's alone" test "$(stat -c %a "$desk_settings")" = 600

# The desk's receiver with the operator's settings, on the rig's display, in the desk's network.
# Its host name there is "localhost", so that it listens on every address of the desk (the host's
# own name may resolve to an address that the desk does not have).
mkdir -p "$WORK/state"
ip netns exec "$DESK_NS" unshare --uts sh -c 'hostname localhost && exec "$@"' desk env XDG_CONFIG_HOME="$(dirname "$(dirname "$desk_settings")")" XDG_STATE_HOME="$WORK/state" \
    "$VORLEN" >"$WORK/vorlen.log" 2>&1 &
VORLEN_PID=$!
for _ in $(seq 100); do
    at_desk ss -H -u -l -n 'sport = :4000' | grep -q . && break
    sleep 0.1
done

echo "central-desk-test: an alarm to the desk"
check "the desk acknowledges the alarm" "$SEND" "$DESK_ADDRESS" "Mesa remota" "Alarme central $$"

rows=0
for _ in $(seq 100); do
    rows=$(central_sql "SELECT COUNT(*) FROM HISTORICO WHERE MENSAGEM = 'Alarme central $$';")
    [[ $rows == 1 ]] && break
    sleep 0.1
done
check "the alarm's row is in the central log" test "$rows" = 1
check "the desk's start is in the central log" \
    test "$(central_sql "SELECT COUNT(*) FROM HISTORICO WHERE MENSAGEM = 'Sistema inicializado';")" = 1
# The desk's connection as the server sees it: from the desk's address, by SRP (and encrypted:
# the server takes nothing else now).
attachment=$(central_sql "SELECT DISTINCT TRIM(MON\$AUTH_METHOD) FROM MON\$ATTACHMENTS
    WHERE MON\$REMOTE_ADDRESS STARTING WITH '${DESK_ADDRESS}' AND TRIM(MON\$USER) = 'VORLEN_RECEPCAO';")
[[ -n $attachment ]] || central_sql "SELECT MON\$USER, MON\$REMOTE_ADDRESS, MON\$AUTH_METHOD FROM MON\$ATTACHMENTS;" 
echo "central-desk-test: the desk's connection: ${attachment:-none}"
check "the desk's connection comes from its address, authenticated by SRP" \
    bash -c '[[ $1 =~ ^Srp(256)?$ ]]' check "$attachment"

# --- the site's feed ---------------------------------------------------------------------------
# The second desk, in a network of its own, with its own account.
mkdir -p "$WORK/state2"
"$NETNS" del "$DESK2_NS" "$LINK2"
"$NETNS" add "$DESK2_NS" "$DESK2_ADDRESS" "$LINK2" "$CENTRAL2_ADDRESS"
desk2_settings=$(getent passwd "$DESK2_OPERATOR" | cut -d: -f6)/.config/vorlen/vorlen.conf
echo "central-desk-test: setup --server ${CENTRAL2_ADDRESS}, the desk's file naming the log"
SUDO_USER=$DESK2_OPERATOR ip netns exec "$DESK2_NS" "$SETUP" --server "$CENTRAL2_ADDRESS" \
    --password-file "$WORK/seguranca.conf"
check "the second desk's settings name its log, its desk and its own account" \
    test "$(ini_value database "$desk2_settings")/$(ini_value desk "$desk2_settings")/$(ini_value user_name "$desk2_settings")" = "${ALIAS}/SEGURANCA/VORLEN_SEGURANCA"
# The first desk again, under its name.
kill "$VORLEN_PID"
wait "$VORLEN_PID" || true
# WIDTHxHEIGHT+X+Y of a window on the screen, as import's -crop takes it.
window_geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d", w, h, x, y }'
}
start_desk() { # namespace, config home, state home, log
    ip netns exec "$1" unshare --uts sh -c 'hostname localhost && exec "$@"' desk env \
        XDG_CONFIG_HOME="$2" XDG_STATE_HOME="$3" "$VORLEN" >"$4" 2>&1 &
}
start_desk "$DESK_NS" "$(dirname "$(dirname "$desk_settings")")" "$WORK/state" "$WORK/vorlen.log"
VORLEN_PID=$!
start_desk "$DESK2_NS" "$(dirname "$(dirname "$desk2_settings")")" "$WORK/state2" "$WORK/vorlen2.log"
VORLEN2_PID=$!
for _ in $(seq 100); do
    at_desk ss -H -u -l -n 'sport = :4000' | grep -q . &&
        ip netns exec "$DESK2_NS" ss -H -u -l -n 'sport = :4000' | grep -q . && break
    sleep 0.1
done
# Both hear the site: each has the events' connection to the central server's port.
# ss writes an IPv4 peer of the server's dual-stack socket as [::ffff:ADDRESS]:PORT.
events_peers() {
    ss -H -t -n state established '( sport = :3051 )' | awk '{ print $4 }' |
        sed -E 's/^\[(::ffff:)?([0-9.]+)\]:/\2:/' | sort -u | tr '\n' ' '
}
for _ in $(seq 100); do
    [[ $(events_peers) == *"${DESK_ADDRESS}:"*"${DESK2_ADDRESS}:"* ]] && break
    sleep 0.1
done
echo "central-desk-test: events' connections from: $(events_peers)"
check "both desks hear the server's events on port 3051" \
    bash -c '[[ $1 == *"$2:"*"$3:"* ]]' check "$(events_peers)" "$DESK_ADDRESS" "$DESK2_ADDRESS"

# The second desk's alarm window, once it is up (10 s at most), or nothing.
second_desk_window() {
    local window=
    for _ in $(seq 100); do
        window=$(xdotool search --all --onlyvisible --pid "$VORLEN2_PID" --name '^Vorlen 1\.00$' 2>/dev/null | head -n 1 || true)
        [[ -n $window ]] && break
        sleep 0.1
    done
    echo "$window"
}
# Both desks share this one display, and the first desk's own window comes to the front at the
# same moment and may keep the keyboard: it is put aside (minimized, as the first desk's operator
# would not be at this screen), and the second desk's brought forward.
put_first_desk_aside() { # the second desk's window
    local window1
    for window1 in $(xdotool search --all --onlyvisible --pid "$VORLEN_PID" --name '^Vorlen 1\.00$' 2>/dev/null || true); do
        xdotool windowminimize --sync "$window1" 2>/dev/null || true
    done
    xdotool windowactivate --sync "$1" 2>/dev/null || true
}
# The second desk's operator silences until the site has its attendance of the first desk's alarm
# with this message; prints how many the site has.
attend_at_second_desk() { # the second desk's window, the alarm's message
    local attended=0 try
    for try in $(seq 100); do
        if [[ -n $1 ]] && ((try % 20 == 1)); then
            put_first_desk_aside "$1"
            xdotool key --window "$1" alt+s
        fi
        attended=$(central_sql "SELECT COUNT(*) FROM ATENDIMENTOS A JOIN ENTRADAS E
            ON E.DIARIO = A.DIARIO AND E.SEQUENCIA = A.SEQUENCIA
            WHERE A.MESA = 'SEGURANCA' AND E.MESA = 'RECEPCAO' AND E.MENSAGEM = '$2';")
        [[ $attended == 1 ]] && break
        sleep 0.1
    done
    echo "$attended"
}

echo "central-desk-test: an alarm to the first desk comes up at the second"
check "the first desk acknowledges the alarm" "$SEND" "$DESK_ADDRESS" "Sala 12" "Alarme de toda a mesa $$"
window2=$(second_desk_window)
check "the second desk brings the first desk's alarm up" test -n "$window2"
if [[ -n $window2 ]]; then
    # The picture of the second desk's window as its operator sees it: the first desk's window,
    # of the same size at the same place, is put aside first. The screen is grabbed where the
    # window is, as it is shown: a grab of the window by its id came out black.
    put_first_desk_aside "$window2"
    sleep 0.5
    if [[ -n ${VORLEN_ARTIFACTS:-} ]]; then
        mkdir -p "$VORLEN_ARTIFACTS"
        import -window root -crop "$(window_geometry "$window2")" +repage \
            "$VORLEN_ARTIFACTS/site-alarm-other-desk.png" || true
    fi
fi
# Its operator silences: the site learns who attends.
attended=$(attend_at_second_desk "$window2" "Alarme de toda a mesa $$")
check "the second desk's Silenciar is recorded for the site" test "$attended" = 1
if [[ $attended != 1 ]]; then
    echo "central-desk-test: the feed as the server has it:"
    central_sql "SELECT MESA, DIARIO, SEQUENCIA, TIPO, LOCAL, MENSAGEM FROM ENTRADAS;
        SELECT MESA, DIARIO, SEQUENCIA, ATENDIDO FROM ATENDIMENTOS;" | sed 's/^/  /'
    if [[ -n ${VORLEN_ARTIFACTS:-} ]]; then
        import -window root "$VORLEN_ARTIFACTS/central-desk-silenciar-missed.png" || true
    fi
    echo "central-desk-test: windows on the screen: $(xdotool search --onlyvisible --name . 2>/dev/null |
        while read -r w; do printf '%s(%s) ' "$(xdotool getwindowname "$w")" "$(xdotool getwindowpid "$w" 2>/dev/null)"; done)"
    echo "central-desk-test: the desks: $VORLEN_PID $VORLEN2_PID, active $(xdotool getactivewindow 2>/dev/null) second $window2"
    echo "central-desk-test: what the second desk wrote:"
    sed 's/^/  /' "$WORK/vorlen2.log"
fi
check "the first desk logged the alarm once, the second not at all" \
    test "$(central_sql "SELECT COUNT(*) FROM HISTORICO WHERE MENSAGEM = 'Alarme de toda a mesa $$';")" = 1

# --- what the program's account may do in the feed -----------------------------------------------
as_vorlen() { # SQL; as the first desk's account, from the desk's network
    ISC_USER=VORLEN_RECEPCAO ISC_PASSWORD=$(ini_value password "$WORK/recepcao.conf") \
        ip netns exec "$DESK_NS" isql-fb -q <<SQL 2>&1
SET HEADING OFF;
CONNECT '${CENTRAL_ADDRESS}:${ALIAS}';
$1
SQL
}
refused() { # SQL; the account is denied it (what it got instead is shown)
    local answer
    answer=$(as_vorlen "$1")
    [[ $answer == *"no permission"* ]] && return 0
    printf '%s\n' "$answer" | sed 's/^/    /'
    return 1
}
central_sql "INSERT INTO ENTRADAS (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM)
    VALUES ('OUTRA', 7, 1, CURRENT_TIMESTAMP, 1, 'Sala 1', 'De outra mesa');
INSERT INTO ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, ATENDIDO) VALUES (7, 1, 'OUTRA', CURRENT_TIMESTAMP);
COMMIT;" >/dev/null
reads_feed() { [[ $(as_vorlen "SELECT COUNT(*) FROM ATENDIMENTOS WHERE MESA = 'OUTRA';") == *1* ]]; }
check "the account reads the feed" reads_feed
check "the account cannot change another desk's entry" refused "UPDATE ENTRADAS SET MENSAGEM = 'x' WHERE MESA = 'OUTRA';"
check "the account cannot remove another desk's entry" refused "DELETE FROM ENTRADAS WHERE MESA = 'OUTRA';"
check "the account cannot change another desk's attendance" refused "UPDATE ATENDIMENTOS SET MESA = 'x' WHERE MESA = 'OUTRA';"
check "the account cannot remove another desk's attendance" refused "DELETE FROM ATENDIMENTOS WHERE MESA = 'OUTRA';"
check "the account cannot change a trigger" refused "DROP TRIGGER ENTRADAS_AVISO;"
check "another desk's rows are as they were" \
    test "$(central_sql "SELECT COUNT(*) FROM ATENDIMENTOS WHERE MESA = 'OUTRA';")$(central_sql "SELECT COUNT(*) FROM ENTRADAS WHERE MESA = 'OUTRA' AND MENSAGEM = 'De outra mesa';")" = 11

# --- one desk's attacks, and the site's next alarm ------------------------------------------------
echo "central-desk-test: the first desk's account attacks the log from the desk's network"
check "each attack of the first desk's account is refused or neutralised" \
    at_desk python3 "$(dirname "${BASH_SOURCE[0]}")/site_attacks.py" "${CENTRAL_ADDRESS}:${ALIAS}" \
    "$WORK/recepcao.conf" SEGURANCA
check "the attacks' rows carry the first desk's name and the server's numbers" \
    test "$(central_sql "SELECT COUNT(*) FROM ENTRADAS WHERE MENSAGEM IN ('Em nome de outra',
        'Alarme em nome de outra', 'Numero enorme') AND MESA = 'RECEPCAO' AND ID < 1000000;")" = 3
# What came up at the second desk meanwhile (the attacks' own alarm, under the first desk's name,
# and the other desk's) is put away, as its operator would.
window2=$(second_desk_window)
if [[ -n $window2 ]]; then
    put_first_desk_aside "$window2"
    xdotool key --window "$window2" alt+f
fi
for _ in $(seq 100); do
    [[ -z $(xdotool search --all --onlyvisible --pid "$VORLEN2_PID" --name '^Vorlen 1\.00$' 2>/dev/null) ]] && break
    sleep 0.1
done
echo "central-desk-test: the first desk's next alarm"
sent=$(date +%s%N)
check "the first desk acknowledges its next alarm" "$SEND" "$DESK_ADDRESS" "Sala 13" "Depois dos ataques $$"
window2=$(second_desk_window)
echo "central-desk-test: the second desk brought it up $((($(date +%s%N) - sent) / 1000000)) ms after it was sent"
check "the second desk brings the first desk's next alarm up at once" test -n "$window2"
check "the second desk's Silenciar of it is recorded for the site" \
    test "$(attend_at_second_desk "$window2" "Depois dos ataques $$")" = 1

kill "$VORLEN2_PID"
wait "$VORLEN2_PID" || true
VORLEN2_PID=
kill "$VORLEN_PID"
wait "$VORLEN_PID" || true
VORLEN_PID=
check "the desk's receiver has ended" bash -c '[[ -z $(ip netns pids "$1") ]]' check "$DESK_NS"
if [[ $failed -ne 0 ]]; then
    echo "central-desk-test: the desks' output:"
    sed 's/^/  /' "$WORK/vorlen.log" "$WORK/vorlen2.log" 2>/dev/null
fi
exit $failed

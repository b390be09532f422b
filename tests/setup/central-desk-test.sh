#!/usr/bin/env bash
# A central event log and a desk, each provisioned by the set-up tool as an administrator runs it
# on two machines: this host plays the central server, a network namespace of the test's own
# joined to it by a veth pair plays the desk. The desk's receiver gets an alarm from a panic
# button; its row lands in the central log over a connection that is encrypted on the wire and
# authenticated by SRP; every desk's history would list it.
#
#   central-desk-test.sh SETUP VORLEN VORLEN_SEND NETNS
#
# Runs as root on the test rig's display. The log is an alias of its own (--database), never the
# operator's VORLEN. Puts firebird.conf, databases.conf and the system-wide settings back, drops
# its database, removes its users and its namespace, and restarts the server as it was, whatever
# happens.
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
readonly CENTRAL_ADMIN=vcen$$ DESK_OPERATOR=vdsk$$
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
cleanup() {
    set +e
    trap - ERR
    [[ -n $VORLEN_PID ]] && kill "$VORLEN_PID" 2>/dev/null && wait "$VORLEN_PID" 2>/dev/null
    # Whatever still runs in the desk's network ends with it.
    ip netns pids "$DESK_NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
    "$NETNS" del "$DESK_NS" "$LINK"
    remove_throwaway_users "$CENTRAL_ADMIN" "$DESK_OPERATOR"
    # The server as it was: its settings first, then a restart that reads them.
    "$SETUP_DIR/firebird-server.sh" stop >/dev/null
    rm -f "$DATABASE_FILE"
    cp -p "$WORK/firebird.conf" "$FIREBIRD_DIR/firebird.conf"
    cp -p "$WORK/databases.conf" "$FIREBIRD_DIR/databases.conf"
    restore_system_settings "$WORK"
    "$SETUP_DIR/firebird-server.sh" start >/dev/null
    rm -rf "$WORK"
}
cp -p "$FIREBIRD_DIR/firebird.conf" "$FIREBIRD_DIR/databases.conf" "$WORK/"
keep_system_settings "$WORK"
trap cleanup EXIT

add_throwaway_users "vorlen central test" "$CENTRAL_ADMIN" "$DESK_OPERATOR"

firebird_option() { # the last uncommented KEY line's value
    sed -n -E "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*(.*[^[:space:]]|)[[:space:]]*$/\1/p" "$FIREBIRD_DIR/firebird.conf" | tail -n 1
}

# --- the central server --------------------------------------------------------------------------
echo "central-desk-test: setup --central --database ${ALIAS}"
SUDO_USER=$CENTRAL_ADMIN "$SETUP" --central --database "$ALIAS"
check "the server listens on every interface" \
    bash -c 'ss -H -t -l -n "sport = :3050" | awk "{ print \$4 }" | grep -q -E "^(0\.0\.0\.0|\*|\[::\]):3050$"'
check "WireCrypt = Required" test "$(firebird_option WireCrypt)" = Required
check "SRP is the only login" test "$(firebird_option AuthServer)" = "Srp256, Srp"
check "the system-wide settings name the log" test "$(ini_value database "$SYSTEM_FILE")" = "$ALIAS"
PASSWORD=$(ini_value password "$SYSTEM_FILE")
(
    umask 077
    printf '%s\n' "$PASSWORD" >"$WORK/password"
    printf 'WrongPassword123\n' >"$WORK/wrong"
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
    --password-file "$WORK/password"
check "the desk's settings name the server" test "$(ini_value server "$desk_settings")" = "$CENTRAL_ADDRESS"
check "the desk's settings name the log" test "$(ini_value database "$desk_settings")" = "$ALIAS"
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

central_sql() { # SQL; as SYSDBA on the central server
    read_sysdba_password >/dev/null
    as_sysdba <<SQL 2>&1 | awk 'NF { $1 = $1; print }'
SET HEADING OFF;
CONNECT '127.0.0.1:${ALIAS}';
$1
SQL
}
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
    WHERE MON\$REMOTE_ADDRESS STARTING WITH '${DESK_ADDRESS}' AND TRIM(MON\$USER) = 'VORLEN';")
[[ -n $attachment ]] || central_sql "SELECT MON\$USER, MON\$REMOTE_ADDRESS, MON\$AUTH_METHOD FROM MON\$ATTACHMENTS;" 
echo "central-desk-test: the desk's connection: ${attachment:-none}"
check "the desk's connection comes from its address, authenticated by SRP" \
    bash -c '[[ $1 =~ ^Srp(256)?$ ]]' check "$attachment"

kill "$VORLEN_PID"
wait "$VORLEN_PID" || true
VORLEN_PID=
check "the desk's receiver has ended" bash -c '[[ -z $(ip netns pids "$1") ]]' check "$DESK_NS"
if [[ $failed -ne 0 ]]; then
    echo "central-desk-test: the desk's output:"
    sed 's/^/  /' "$WORK/vorlen.log"
fi
exit $failed

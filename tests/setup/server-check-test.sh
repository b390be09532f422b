#!/usr/bin/env bash
# vorlen-setup-database --server demands of a central server what a desk's vorlen demands: wire
# encryption and SRP. A server that does without either is refused before anything is written,
# with a message that names what is missing and what to set in the server's firebird.conf. This
# host plays the server, reconfigured for each case; a network namespace of the test's own plays
# the desk, so that the connection counts as one from another machine.
#
#   server-check-test.sh SETUP CHECK_SERVER NETNS
#
# Runs as root. Logs in as the account VORLEN to the alias VORLEN, reading nothing there. Puts
# firebird.conf and the system-wide settings back, removes its user and its namespace, and
# restarts the server as it was, whatever happens.
# shellcheck disable=SC2317 # the checks are functions that check() calls
set -Eeuo pipefail
# A step that ends the test early says which.
trap 'echo "server-check-test: FAILED at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

[[ $# -eq 3 ]] || { echo "usage: $0 SETUP CHECK_SERVER NETNS" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "server-check-test.sh: run as root" >&2; exit 2; }
readonly SETUP=$1 NETNS=$3
export VORLEN_CHECK_SERVER=$2
readonly FIREBIRD_DIR=/etc/firebird/3.0
readonly SYSTEM_FILE=/etc/xdg/vorlen/vorlen.conf
readonly DESK_NS=vorlen-sdesk-$$ LINK=vsd$$ CENTRAL_ADDRESS=10.231.253.1 DESK_ADDRESS=10.231.253.2
readonly DESK_OPERATOR=vchk$$
SETUP_DIR=$(cd "$(dirname "$SETUP")" && pwd)
readonly SETUP_DIR
# shellcheck source=admin/firebird-admin.sh
source "$SETUP_DIR/firebird-admin.sh"
readonly TEST_NAME=server-check-test
# shellcheck source=tests/setup/throwaway.sh
source "$(dirname "${BASH_SOURCE[0]}")/throwaway.sh"

WORK=$(mktemp -d)
readonly WORK
cleanup() {
    set +e
    trap - ERR
    "$NETNS" del "$DESK_NS" "$LINK"
    remove_throwaway_users "$DESK_OPERATOR"
    "$SETUP_DIR/firebird-server.sh" stop >/dev/null
    cp -p "$WORK/firebird.conf" "$FIREBIRD_DIR/firebird.conf"
    restore_system_settings "$WORK"
    "$SETUP_DIR/firebird-server.sh" start >/dev/null
    rm -rf "$WORK"
}
cp -p "$FIREBIRD_DIR/firebird.conf" "$WORK/"
keep_system_settings "$WORK"
trap cleanup EXIT

add_throwaway_users "vorlen server check test" "$DESK_OPERATOR"
desk_settings=$(getent passwd "$DESK_OPERATOR" | cut -d: -f6)/.config/vorlen/vorlen.conf
(
    umask 077
    ini_value password "$SYSTEM_FILE" >"$WORK/password"
)
[[ -s $WORK/password ]] || { echo "server-check-test: no password of VORLEN in ${SYSTEM_FILE}" >&2; exit 1; }

"$NETNS" del "$DESK_NS" "$LINK"
"$NETNS" add "$DESK_NS" "$DESK_ADDRESS" "$LINK" "$CENTRAL_ADDRESS"

# The server on every interface with WIRE_CRYPT and AUTH_SERVER, started afresh to read them.
configure_server() { # WireCrypt, AuthServer
    "$SETUP_DIR/firebird-server.sh" stop >/dev/null
    cp -p "$WORK/firebird.conf" "$FIREBIRD_DIR/firebird.conf"
    {
        set_firebird_option RemoteBindAddress ""
        set_firebird_option WireCrypt "$1"
        set_firebird_option AuthServer "$2"
    } >/dev/null
    "$SETUP_DIR/firebird-server.sh" start >/dev/null
}

# Each case: the server's WireCrypt, its AuthServer, and what the refusal has to name.
while IFS='|' read -r wire_crypt auth_server named; do
    echo "server-check-test: a server with WireCrypt = ${wire_crypt}, AuthServer = ${auth_server}"
    rm -f "$desk_settings"
    configure_server "$wire_crypt" "$auth_server"
    said=$(SUDO_USER=$DESK_OPERATOR ip netns exec "$DESK_NS" "$SETUP" --server "$CENTRAL_ADDRESS" \
        --password-file "$WORK/password" 2>&1 </dev/null) && refused=no || refused=yes
    echo "    ${said//$'\n'/$'\n'    }"
    check "WireCrypt = ${wire_crypt}, AuthServer = ${auth_server}: refused" test "$refused" = yes
    check "WireCrypt = ${wire_crypt}, AuthServer = ${auth_server}: the refusal says what to set (${named})" \
        grep -q -F "$named" <<<"$said"
    check "WireCrypt = ${wire_crypt}, AuthServer = ${auth_server}: the desk's settings are not written" \
        test ! -e "$desk_settings"
done <<'CASES'
Disabled|Srp256, Srp|WireCrypt = Required
Enabled|Legacy_Auth|AuthServer = Srp256, Srp
CASES

exit $failed

#!/bin/bash
# Provisions the event log: the Firebird server, the alias VORLEN, the database with table
# HISTORICO, a dedicated account with a random password, and the settings file that tells vorlen
# how to log in.
#
# Run as root (for example with sudo). The settings file goes to the invoking user:
# $SUDO_USER when set, otherwise the current user. The system-wide copy is readable by the group
# vorlen, into which the setup puts the invoking user (unless root) and every user named with
# --operator USER, so that each operator of the machine starts with the account.
#
# Safe to run again: what exists is left alone, no row is touched, and an account whose password
# is already in the settings file keeps it.
#
# Several desks, one event log: --central does all of this on the machine that keeps the log and
# makes its server listen on the network, with wire encryption required and SRP the only login;
# --server HOST points a desk at that machine: it writes the desk's settings (server, account and
# password) and touches no local server. The password is typed once at the terminal or read from
# --password-file FILE, never taken from the command line, where ps would show it. Before it
# writes anything, --server tries the connection as the desk's vorlen will make it (encrypted on
# the wire, SRP the only login) and refuses a server that does not do both.

set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly SCRIPT_DIR
readonly DEFAULT_ALIAS=VORLEN
readonly ACCOUNT=VORLEN
# The port of the events' connection on a central server.
readonly CENTRAL_AUX_PORT=3051

# The same script runs from the source tree and installed as vorlen-setup-database.
NAME=$(basename "$0")
readonly NAME

die() {
    echo "${NAME}: $*" >&2
    exit 1
}

say() { echo "${NAME}: $*"; }

readonly USAGE="usage: ${NAME} [--central | --server HOST[:PORT] [--password-file FILE]] [--database ALIAS] [--operator USER]..."

# Room for a burst of alarms in the listener's receive queue. The package installs the drop-in
# itself; from the source tree it is copied from beside this script.
readonly SYSCTL_DROP_IN=/etc/sysctl.d/60-vorlen.conf

# The system-wide copy, readable by root and the operators: it lets an operator without settings
# of their own start with the account, and it keeps the account's password when the setup runs
# again for another user, so that an earlier user's settings stay valid.
readonly SYSTEM_SETTINGS_FILE=/etc/xdg/vorlen/vorlen.conf
readonly OPERATOR_GROUP=vorlen

# --- the command line ----------------------------------------------------------------------------
# Sets MODE (local, central or desk), ALIAS, SERVER, PASSWORD_FILE and OPERATORS, and refuses
# what cannot work before anything changes.
parse_arguments() {
    OPERATORS=()
    MODE=local
    ALIAS=$DEFAULT_ALIAS
    SERVER=
    PASSWORD_FILE=
    while [[ $# -gt 0 ]]; do
        case $1 in
        --operator)
            [[ $# -ge 2 ]] || die "--operator needs a user name"
            OPERATORS+=("$2")
            shift 2
            ;;
        --operator=*)
            OPERATORS+=("${1#*=}")
            shift
            ;;
        --central)
            MODE=central
            shift
            ;;
        --server)
            [[ $# -ge 2 ]] || die "--server needs the central server's host name or address"
            MODE=desk SERVER=$2
            shift 2
            ;;
        --server=*)
            MODE=desk SERVER=${1#*=}
            shift
            ;;
        --password-file)
            [[ $# -ge 2 ]] || die "--password-file needs a file"
            PASSWORD_FILE=$2
            shift 2
            ;;
        --password-file=*)
            PASSWORD_FILE=${1#*=}
            shift
            ;;
        --database)
            [[ $# -ge 2 ]] || die "--database needs an alias"
            ALIAS=$2
            shift 2
            ;;
        --database=*)
            ALIAS=${1#*=}
            shift
            ;;
        -h | --help)
            echo "$USAGE"
            exit 0
            ;;
        *) die "unknown argument $1 (${USAGE})" ;;
        esac
    done
    [[ $MODE != desk || -n $SERVER ]] || die "--server needs the central server's host name or address"
    # An alias is a name in databases.conf and part of a file name: letters, digits and "_" only.
    [[ $ALIAS =~ ^[A-Za-z][A-Za-z0-9_]{0,30}$ ]] ||
        die "--database ${ALIAS}: an alias is a letter, then letters, digits or _ (31 at most)"
    ALIAS=${ALIAS^^}
    readonly ALIAS MODE SERVER PASSWORD_FILE
    readonly DEFAULT_DATABASE_FILE="/var/lib/firebird/3.0/data/${ALIAS,,}.fdb"
    readonly CONNECTION="127.0.0.1:${ALIAS}"
    [[ -z $PASSWORD_FILE || $MODE == desk ]] || die "--password-file goes with --server"
    # The program reads the same forms; anything else would only fail later, at the desk.
    if [[ $MODE == desk ]] &&
        ! [[ $SERVER =~ ^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$ ]]; then
        die "--server ${SERVER}: not a host name or address, optionally with :PORT"
    fi

    [[ $EUID -eq 0 ]] || die "run as root (sudo $0)"
    # A misspelt name is said before anything changes.
    local operator
    for operator in "${OPERATORS[@]}"; do
        getent passwd "$operator" >/dev/null || die "no user ${operator} on this machine"
    done
}

# Next to this script in the source tree; where it is installed into sbin, its helpers are in the
# libexec and share folders beside it. Sets FIREBIRD_SERVER and sources the shared functions.
load_helpers() {
    if [[ -x $SCRIPT_DIR/firebird-server.sh && -r $SCRIPT_DIR/firebird-admin.sh ]]; then
        FIREBIRD_SERVER=$SCRIPT_DIR/firebird-server.sh
        FIREBIRD_ADMIN=$SCRIPT_DIR/firebird-admin.sh
    elif [[ -x $SCRIPT_DIR/../libexec/vorlen/firebird-server && -r $SCRIPT_DIR/../share/vorlen/firebird-admin.sh ]]; then
        FIREBIRD_SERVER=$SCRIPT_DIR/../libexec/vorlen/firebird-server
        FIREBIRD_ADMIN=$SCRIPT_DIR/../share/vorlen/firebird-admin.sh
    else
        die "its helpers are neither in ${SCRIPT_DIR} nor in ${SCRIPT_DIR}/../libexec/vorlen and ${SCRIPT_DIR}/../share/vorlen"
    fi
    readonly FIREBIRD_SERVER FIREBIRD_ADMIN
}

raise_receive_queue() {
    if [[ -r $SCRIPT_DIR/60-vorlen.conf ]] && ! cmp -s "$SCRIPT_DIR/60-vorlen.conf" "$SYSCTL_DROP_IN"; then
        install -D -m 0644 "$SCRIPT_DIR/60-vorlen.conf" "$SYSCTL_DROP_IN"
        say "${SYSCTL_DROP_IN} written"
    fi
    [[ -r $SYSCTL_DROP_IN ]] || return 0
    # sysctl -p exits 0 even when a key could not be set: the value read back tells.
    sysctl -q -p "$SYSCTL_DROP_IN" >/dev/null 2>&1 || true
    local wanted now
    wanted=$(sed -n 's/^net\.core\.rmem_max *= *//p' "$SYSCTL_DROP_IN")
    now=$(sysctl -n net.core.rmem_max 2>/dev/null || echo 0)
    if ((now >= wanted)); then
        say "net.core.rmem_max is ${now}"
    else
        # Containers often have /proc/sys read-only: the host's setting stands.
        say "net.core.rmem_max could not be raised to ${wanted} here (read-only /proc/sys?); it stays ${now}"
    fi
}

# --- the settings files --------------------------------------------------------------------------
# The invoking user: $SUDO_USER when set, otherwise the current user.
find_settings_user() {
    SETTINGS_USER=${SUDO_USER:-$(id -un)}
    SETTINGS_HOME=$(getent passwd "$SETTINGS_USER" | cut -d: -f6)
    [[ -n $SETTINGS_HOME && -d $SETTINGS_HOME ]] || die "no home folder for user ${SETTINGS_USER}"
    readonly SETTINGS_USER SETTINGS_HOME
    readonly SETTINGS_DIR=$SETTINGS_HOME/.config/vorlen
    readonly SETTINGS_FILE=$SETTINGS_DIR/vorlen.conf
}

# The home folder belongs to that user, so everything in it is read and written as that user:
# a link planted there can never make root read or overwrite another file.
as_settings_user() {
    runuser -u "$SETTINGS_USER" -- "$@"
}

# Prints "key" from the [General] section of an INI text on stdin, or nothing.
ini_value() {
    awk -F= -v key="$1" '
        /^\[/ { general = ($0 == "[General]") }
        general && $1 == key { sub(/^[^=]*=/, ""); sub(/\r$/, ""); print; exit }'
}

settings_value() {
    { as_settings_user cat "$SETTINGS_FILE" 2>/dev/null || true; } | ini_value "$1"
}

# Nothing where the file is not there yet, as on a machine that was never set up.
system_settings_value() {
    [[ -r $SYSTEM_SETTINGS_FILE ]] || return 0
    ini_value "$1" <"$SYSTEM_SETTINGS_FILE"
}

# What both files hold: the server (a desk's only), the database when it is not the default one,
# the account and its password.
settings_text() { # server (empty: this machine), password
    printf '[General]\n'
    [[ -z $1 ]] || printf 'server=%s\n' "$1"
    [[ $ALIAS == "$DEFAULT_ALIAS" ]] || printf 'database=%s\n' "$ALIAS"
    printf 'user_name=%s\npassword=%s\n' "$ACCOUNT" "$2"
}

# Writes the invoking user's file (mode 0600) and the system-wide copy (group vorlen, 0640), and
# puts the invoking user and the --operator users into the group; a file that already says the
# same is left as it is.
write_settings() { # server, password
    local text
    text=$(settings_text "$1" "$2")
    # What else the user put there stays while these four are right.
    local database
    database=$(settings_value database)
    database=${database:-$DEFAULT_ALIAS}
    if [[ $(settings_value server) != "$1" || ${database^^} != "$ALIAS" ||
        $(settings_value user_name) != "$ACCOUNT" || $(settings_value password) != "$2" ]]; then
        # shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
        as_settings_user bash -c '
            set -euo pipefail
            umask 077
            mkdir -p "$1"
            tmp=$(mktemp "$1/.vorlen.conf.XXXXXX")
            cat >"$tmp"
            chmod 0600 "$tmp"
            mv -f "$tmp" "$2"' setup "$SETTINGS_DIR" "$SETTINGS_FILE" <<<"$text"
        say "settings written to ${SETTINGS_FILE}"
    else
        as_settings_user chmod 0600 "$SETTINGS_FILE"
        say "settings in ${SETTINGS_FILE} left as they are"
    fi

    if ! getent group "$OPERATOR_GROUP" >/dev/null; then
        groupadd --system "$OPERATOR_GROUP"
        say "group ${OPERATOR_GROUP} created"
    fi
    [[ $SETTINGS_USER == root ]] || OPERATORS+=("$SETTINGS_USER")
    local operator
    for operator in "${OPERATORS[@]}"; do
        if id -nG "$operator" | tr ' ' '\n' | grep -qx "$OPERATOR_GROUP"; then
            say "${operator} is in group ${OPERATOR_GROUP} already"
        else
            usermod -a -G "$OPERATOR_GROUP" "$operator"
            say "${operator} put into group ${OPERATOR_GROUP} (it takes effect at their next login)"
        fi
    done

    if [[ $(cat "$SYSTEM_SETTINGS_FILE" 2>/dev/null || true) != "$text" ]]; then
        install -d -m 0755 "$(dirname "$SYSTEM_SETTINGS_FILE")"
        (
            umask 077
            printf '%s\n' "$text" >"$SYSTEM_SETTINGS_FILE.tmp"
        )
        chown "root:${OPERATOR_GROUP}" "$SYSTEM_SETTINGS_FILE.tmp"
        chmod 0640 "$SYSTEM_SETTINGS_FILE.tmp"
        mv -f "$SYSTEM_SETTINGS_FILE.tmp" "$SYSTEM_SETTINGS_FILE"
        say "system-wide copy written to ${SYSTEM_SETTINGS_FILE} (group ${OPERATOR_GROUP})"
    else
        # An earlier setup left it to root alone.
        chown "root:${OPERATOR_GROUP}" "$SYSTEM_SETTINGS_FILE"
        chmod 0640 "$SYSTEM_SETTINGS_FILE"
    fi
}

# --- a desk of a central server ------------------------------------------------------------------
# The account's password, from --password-file or typed at the terminal; sets PASSWORD.
read_desk_password() {
    if [[ -n $PASSWORD_FILE ]]; then
        [[ -r $PASSWORD_FILE ]] || die "cannot read ${PASSWORD_FILE}"
        PASSWORD=$(head -n 1 "$PASSWORD_FILE" | tr -d '\r')
    elif [[ -t 0 ]]; then
        read -r -s -p "Password of account ${ACCOUNT} on ${SERVER}: " PASSWORD
        echo
    else
        die "no terminal to ask for the password: give it with --password-file FILE"
    fi
    # The central setup makes letters and digits only, which need no quoting anywhere.
    [[ $PASSWORD =~ ^[A-Za-z0-9]+$ ]] || die "that is not a password of ${ACCOUNT}: letters and digits only"
}

# The connection as the desk's vorlen will make it, by the program's own code: installed beside
# the server helper; in the source tree, built into build/ (or where VORLEN_CHECK_SERVER says).
find_server_check() {
    local candidate
    for candidate in "${VORLEN_CHECK_SERVER:-}" "$SCRIPT_DIR/../libexec/vorlen/vorlen-check-server" \
        "$SCRIPT_DIR/../build/vorlen-check-server"; do
        if [[ -n $candidate && -x $candidate ]]; then
            SERVER_CHECK=$candidate
            return 0
        fi
    done
    die "vorlen-check-server, which tries the server, is neither in ${SCRIPT_DIR}/../libexec/vorlen nor in ${SCRIPT_DIR}/../build (scripts/build.sh default vorlen-check-server)"
}

# A server that does not do what the program demands (wire encryption, SRP) is refused here, with
# what to change on it, rather than at the desk's first alarm.
check_server() {
    local said status=0
    said=$(printf '%s\n' "$PASSWORD" | "$SERVER_CHECK" "$SERVER" "$ALIAS" "$ACCOUNT" 2>&1) || status=$?
    said=${said//vorlen-check-server: /}
    case $status in
    0) say "account ${ACCOUNT} reaches ${ALIAS} on ${SERVER}, encrypted on the wire and authenticated by SRP" ;;
    1) die "refused: ${said//$'\n'/ }" ;;
    *) die "account ${ACCOUNT} cannot attach to ${ALIAS} on ${SERVER} (server, network or password): ${said//$'\n'/ }" ;;
    esac
}

setup_desk() {
    find_server_check
    read_desk_password
    check_server
    write_settings "$SERVER" "$PASSWORD"
    say "done: this desk logs to ${SERVER}, encrypted on the wire and authenticated by SRP"
}

# --- the server ----------------------------------------------------------------------------------
# The server and its command-line tools, from Debian's packages, when they are not there yet.
# Without a terminal the server package picks a random SYSDBA password itself.
install_server() {
    if [[ ! -x /usr/sbin/fbguard ]] || ! command -v isql-fb >/dev/null; then
        say "installing the Firebird 3 server"
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
            firebird3.0-server firebird3.0-utils || die "could not install firebird3.0-server"
    fi
    command -v isql-fb >/dev/null || die "isql-fb not found (package firebird3.0-utils)"
}

# Every interface, loopback included (one address only would cut off this machine's own tools);
# nothing goes over the wire unencrypted and nobody logs in but by SRP. The desks hear of the
# site's alarms over a second connection that they open to the server (Firebird's events): on a
# fixed port, so that a firewall can let it through. A server that has to read its settings again
# is stopped, and started again by the caller.
open_server_to_the_network() {
    local changed
    changed=$(
        set_firebird_option RemoteBindAddress ""
        set_firebird_option WireCrypt Required
        set_firebird_option AuthServer "Srp256, Srp"
        set_firebird_option RemoteAuxPort "$CENTRAL_AUX_PORT"
    )
    if [[ -n $changed ]]; then
        say "${FIREBIRD_CONF}: listening on the network, WireCrypt = Required, AuthServer = Srp256, Srp, RemoteAuxPort = ${CENTRAL_AUX_PORT}"
        "$FIREBIRD_SERVER" stop
    else
        say "${FIREBIRD_CONF} is set up for the network already"
    fi
}

sysdba_value() {
    value_as SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" "$1"
}

random_password() {
    # Letters and digits only, so that it needs no quoting in SQL, in the INI file or in a shell.
    local password
    password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 24) || true
    [[ $password =~ ^[A-Za-z0-9]{24}$ ]] || die "could not generate a password"
    echo "$password"
}

password_works() {
    can_attach "$ACCOUNT" "$1" "$CONNECTION"
}

# The alias, the database file and its table HISTORICO, whatever of them is missing.
ensure_database() {
    if [[ -z $(alias_file "$ALIAS") ]]; then
        add_alias "$ALIAS" "$DEFAULT_DATABASE_FILE" "Event log of vorlen"
        say "alias ${ALIAS} added to ${FIREBIRD_ALIASES}"
    else
        say "alias ${ALIAS} already in ${FIREBIRD_ALIASES}"
    fi
    local database_file
    database_file=$(alias_file "$ALIAS")

    if [[ ! -e $database_file ]]; then
        as_sysdba <<EOF
CREATE DATABASE '${CONNECTION}' PAGE_SIZE 8192 DEFAULT CHARACTER SET ISO8859_1;
EOF
        say "database ${database_file} created"
    else
        say "database ${database_file} already exists"
    fi

    ensure_historico SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" | sed "s/^/${NAME}: /" ||
        die "could not create table HISTORICO"
}

# The account, with the password that the settings files already hold where it still works, a
# new random one otherwise, and only the rights the program needs. Sets PASSWORD.
ensure_account() {
    local account_exists stored_user stored_password system_password
    account_exists=$(sysdba_value "SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = '${ACCOUNT}';")
    stored_user=$(settings_value user_name)
    stored_password=$(settings_value password)
    system_password=$(system_settings_value password)
    if ! [[ ${stored_user^^} == "$ACCOUNT" && $stored_password =~ ^[A-Za-z0-9]+$ ]] ||
        ! password_works "$stored_password"; then
        if [[ $(system_settings_value user_name) == "$ACCOUNT" && $system_password =~ ^[A-Za-z0-9]+$ ]]; then
            stored_user=$ACCOUNT
            stored_password=$system_password
        fi
    fi

    if [[ $account_exists == 0 ]]; then
        PASSWORD=$(random_password)
        as_sysdba <<EOF
CONNECT '${CONNECTION}';
CREATE USER ${ACCOUNT} PASSWORD '${PASSWORD}';
COMMIT;
EOF
        say "account ${ACCOUNT} created"
    elif [[ ${stored_user^^} == "$ACCOUNT" && $stored_password =~ ^[A-Za-z0-9]+$ ]] &&
        password_works "$stored_password"; then
        PASSWORD=$stored_password
        say "account ${ACCOUNT} exists and keeps its password"
    else
        # The account exists but nobody here knows its password: give it a new one.
        PASSWORD=$(random_password)
        as_sysdba <<EOF
CONNECT '${CONNECTION}';
ALTER USER ${ACCOUNT} PASSWORD '${PASSWORD}';
COMMIT;
EOF
        say "account ${ACCOUNT} existed; it has a new password"
    fi

    # Only what the program does: append, read, and store comments. Granting twice is harmless.
    as_sysdba <<EOF
CONNECT '${CONNECTION}';
GRANT SELECT, INSERT, UPDATE ON HISTORICO TO USER ${ACCOUNT};
GRANT SELECT, INSERT ON ENTRADAS TO USER ${ACCOUNT};
COMMIT;
EOF
}

# The site's feed, on a central log only: every desk hears of every alarm of the site and of who
# attends it. A desk may add attendances and read them, but change or remove none: not even its
# own. A desk attends an alarm once; an older log gets that key here, the repeats that an older
# program left merged first (ensure_central_log says how many).
ensure_site_feed() {
    ensure_central_log SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" | sed "s/^/${NAME}: /" ||
        die "could not create the site's feed"
    as_sysdba <<EOF
CONNECT '${CONNECTION}';
GRANT SELECT, INSERT ON ATENDIMENTOS TO USER ${ACCOUNT};
COMMIT;
EOF
}

# A last look from the program's point of view: the account can reach the table.
check_account() {
    password_works "$PASSWORD" || die "account ${ACCOUNT} cannot attach to ${CONNECTION}"
    as_user "$ACCOUNT" "$PASSWORD" >/dev/null <<EOF ||
CONNECT '${CONNECTION}';
SELECT COUNT(*) FROM HISTORICO;
EOF
        die "account ${ACCOUNT} cannot read HISTORICO"
}

# This machine's server with the log (the plain set-up), or the central server of several desks.
setup_server() {
    install_server
    if [[ $MODE == central ]]; then
        open_server_to_the_network
    fi
    "$FIREBIRD_SERVER" start
    # SYSDBA, only for this run.
    read_sysdba_password || exit 1
    ensure_database
    ensure_account
    if [[ $MODE == central ]]; then
        ensure_site_feed
    fi
    write_settings "" "$PASSWORD"
    check_account
    if [[ $MODE == central ]]; then
        say "done: desks join with: sudo vorlen-setup-database --server $(hostname -f 2>/dev/null || hostname)"
        say "the password they ask for is in ${SYSTEM_SETTINGS_FILE}"
    else
        say "done"
    fi
}

main() {
    parse_arguments "$@"
    load_helpers
    # shellcheck source=admin/firebird-admin.sh
    source "$FIREBIRD_ADMIN"
    raise_receive_queue
    find_settings_user
    if [[ $MODE == desk ]]; then
        setup_desk
    else
        setup_server
    fi
}

main "$@"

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
# makes its server listen on the network, with wire encryption required and SRP the only login.
# Each desk of the site has an account of its own there (this machine's desk, and each one named
# with --desk NAME), whose name the server stamps on every entry and attendance it writes; each
# account's password is handed over in a file that only root reads, in /var/lib/vorlen/desks.
# --server HOST points a desk at that machine: it writes the desk's settings (server, desk,
# account and password) from that file (--password-file FILE) and touches no local server. A
# password is never taken from the command line, where ps would show it. Before it writes
# anything, --server tries the connection as the desk's vorlen will make it (encrypted on the
# wire, SRP the only login) and refuses a server that does not do both.

set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly SCRIPT_DIR
readonly DEFAULT_ALIAS=VORLEN
# The account of a desk's own log; on a central log, the one that older set-ups shared among its
# desks.
readonly ACCOUNT=VORLEN
# Where the central set-up hands over each desk's account: one folder per log, root's alone.
readonly DESKS_DIR=/var/lib/vorlen/desks
# A desk's name on the site, and so in its account's: letters, digits, "_" and "-".
readonly DESK_NAME_PATTERN='^[A-Za-z0-9][A-Za-z0-9_-]{0,23}$'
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

readonly USAGE="usage: ${NAME} [--central [--desk NAME]... | --server HOST[:PORT] [--password-file FILE]] [--database ALIAS] [--operator USER]..."

# Room for a burst of alarms in the listener's receive queue. The package installs the drop-in
# itself; from the source tree it is copied from beside this script.
readonly SYSCTL_DROP_IN=/etc/sysctl.d/60-vorlen.conf

# The system-wide copy, readable by root and the operators: it lets an operator without settings
# of their own start with the account, and it keeps the account's password when the setup runs
# again for another user, so that an earlier user's settings stay valid.
readonly SYSTEM_SETTINGS_FILE=/etc/xdg/vorlen/vorlen.conf
readonly OPERATOR_GROUP=vorlen

# --- the command line ----------------------------------------------------------------------------
# Sets MODE (local, central or desk), ALIAS, SERVER, PASSWORD_FILE, OPERATORS and DESKS, and
# refuses what cannot work before anything changes.
parse_arguments() {
    OPERATORS=()
    DESKS=()
    ALIAS_GIVEN=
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
        --desk)
            [[ $# -ge 2 ]] || die "--desk needs the desk's name"
            DESKS+=("$2")
            shift 2
            ;;
        --desk=*)
            DESKS+=("${1#*=}")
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
            ALIAS=$2 ALIAS_GIVEN=yes
            shift 2
            ;;
        --database=*)
            ALIAS=${1#*=} ALIAS_GIVEN=yes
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
    readonly MODE SERVER PASSWORD_FILE
    [[ -z $PASSWORD_FILE || $MODE == desk ]] || die "--password-file goes with --server"
    [[ ${#DESKS[@]} -eq 0 || $MODE == central ]] || die "--desk goes with --central"
    local desk
    for desk in "${DESKS[@]}"; do
        [[ $desk =~ $DESK_NAME_PATTERN ]] ||
            die "--desk ${desk}: a desk's name is a letter or digit, then letters, digits, _ or - (24 at most)"
    done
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

# What the helpers are needed for, once they are loaded: the desk's file, which may name the log,
# then the alias, and the desks' accounts.
settle_arguments() {
    [[ $MODE != desk || -z $PASSWORD_FILE ]] || read_desk_file
    check_alias
    check_desk_accounts "${DESKS[@]}"
}

# An alias is a name in databases.conf and part of a file name: letters, digits and "_" only.
check_alias() {
    [[ $ALIAS =~ ^[A-Za-z][A-Za-z0-9_]{0,30}$ ]] ||
        die "--database ${ALIAS}: an alias is a letter, then letters, digits or _ (31 at most)"
    ALIAS=${ALIAS^^}
    readonly ALIAS
    readonly DEFAULT_DATABASE_FILE="/var/lib/firebird/3.0/data/${ALIAS,,}.fdb"
    readonly CONNECTION="127.0.0.1:${ALIAS}"
}

# Each desk's name becomes part of its account's name, which has to be unique on the server.
check_desk_accounts() {
    local desk account
    local -A accounts=()
    for desk in "$@"; do
        account=$(desk_account "$desk")
        [[ -z ${accounts[$account]:-} || ${accounts[$account]} == "$desk" ]] ||
            die "--desk ${desk} and --desk ${accounts[$account]} would share the account ${account}: name one of them otherwise"
        accounts[$account]=$desk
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

# The account that the settings name (a desk's own on a central log), and the desk's name on the
# site (nothing: the settings name none, and the desk goes by its host name).
SETTINGS_ACCOUNT=$ACCOUNT
SETTINGS_DESK=

# What both files hold: the server (a desk's only), the database when it is not the default one,
# the desk of a central log, the account and its password.
settings_text() { # server (empty: this machine), password
    printf '[General]\n'
    [[ -z $1 ]] || printf 'server=%s\n' "$1"
    [[ $ALIAS == "$DEFAULT_ALIAS" ]] || printf 'database=%s\n' "$ALIAS"
    [[ -z $SETTINGS_DESK ]] || printf 'desk=%s\n' "$SETTINGS_DESK"
    printf 'user_name=%s\npassword=%s\n' "$SETTINGS_ACCOUNT" "$2"
}

# Writes the invoking user's file (mode 0600) and the system-wide copy (group vorlen, 0640), and
# puts the invoking user and the --operator users into the group; a file that already says the
# same is left as it is.
write_settings() { # server, password
    local text
    text=$(settings_text "$1" "$2")
    # What else the user put there stays while these are right.
    local database
    database=$(settings_value database)
    database=${database:-$DEFAULT_ALIAS}
    if [[ $(settings_value server) != "$1" || ${database^^} != "$ALIAS" ||
        $(settings_value user_name) != "$SETTINGS_ACCOUNT" || $(settings_value password) != "$2" ||
        (-n $SETTINGS_DESK && $(settings_value desk) != "$SETTINGS_DESK") ]]; then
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
# The desk's file that the central set-up made: the desk's name on the site, its account and
# password, and the log's alias. A file from an older central set-up holds only the password of
# the account that its desks shared, on its first line. Sets PASSWORD, SETTINGS_ACCOUNT and
# SETTINGS_DESK, and ALIAS where --database did not.
read_desk_file() {
    [[ -r $PASSWORD_FILE ]] || die "cannot read ${PASSWORD_FILE}"
    local text database
    text=$(tr -d '\r' <"$PASSWORD_FILE")
    if ! grep -q '^password=' <<<"$text"; then
        PASSWORD=$(head -n 1 <<<"$text")
        return 0
    fi
    PASSWORD=$(ini_value password <<<"$text")
    SETTINGS_ACCOUNT=$(ini_value user_name <<<"$text")
    SETTINGS_DESK=$(ini_value desk <<<"$text")
    database=$(ini_value database <<<"$text")
    [[ $SETTINGS_ACCOUNT =~ ^[A-Za-z][A-Za-z0-9_]{0,30}$ ]] ||
        die "${PASSWORD_FILE} names no account (user_name=)"
    [[ $SETTINGS_DESK =~ $DESK_NAME_PATTERN ]] || die "${PASSWORD_FILE} names no desk (desk=)"
    if [[ -n $database && -z $ALIAS_GIVEN ]]; then
        ALIAS=$database
    elif [[ -n $database && ${ALIAS^^} != "${database^^}" ]]; then
        die "--database ${ALIAS}: ${PASSWORD_FILE} is the account of a desk of ${database}"
    fi
}

# The account's password, from the desk's file or typed at the terminal with the account's name;
# sets PASSWORD and SETTINGS_ACCOUNT.
read_desk_password() {
    if [[ -z $PASSWORD_FILE ]]; then
        [[ -t 0 ]] || die "no terminal to ask for the password: give the desk's file with --password-file FILE"
        local account
        read -r -p "Account of this desk on ${SERVER} [${ACCOUNT}]: " account
        SETTINGS_ACCOUNT=${account:-$ACCOUNT}
        [[ $SETTINGS_ACCOUNT =~ ^[A-Za-z][A-Za-z0-9_]{0,30}$ ]] || die "${SETTINGS_ACCOUNT} is not an account's name"
        read -r -s -p "Password of account ${SETTINGS_ACCOUNT} on ${SERVER}: " PASSWORD
        echo
    fi
    # The central setup makes letters and digits only, which need no quoting anywhere.
    [[ $PASSWORD =~ ^[A-Za-z0-9]+$ ]] ||
        die "that is not a password of ${SETTINGS_ACCOUNT}: letters and digits only"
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
    said=$(printf '%s\n' "$PASSWORD" | "$SERVER_CHECK" "$SERVER" "$ALIAS" "$SETTINGS_ACCOUNT" 2>&1) || status=$?
    said=${said//vorlen-check-server: /}
    case $status in
    0) say "account ${SETTINGS_ACCOUNT} reaches ${ALIAS} on ${SERVER}, encrypted on the wire and authenticated by SRP" ;;
    1) die "refused: ${said//$'\n'/ }" ;;
    *) die "account ${SETTINGS_ACCOUNT} cannot attach to ${ALIAS} on ${SERVER} (server, network or password): ${said//$'\n'/ }" ;;
    esac
}

setup_desk() {
    find_server_check
    read_desk_password
    check_server
    write_settings "$SERVER" "$PASSWORD"
    say "done: this desk${SETTINGS_DESK:+, ${SETTINGS_DESK},} logs to ${SERVER} as ${SETTINGS_ACCOUNT}, encrypted on the wire and authenticated by SRP"
    say "a vorlen that runs already on this desk logs in so once it starts again (vorlen --quit, then start it, or log in again)"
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

password_works() { # password
    can_attach "$SETTINGS_ACCOUNT" "$1" "$CONNECTION"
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

# The account, with the password known for it where that still works, a new random one
# otherwise. Sets PASSWORD.
make_account() { # account, known password (may be empty)
    local account=$1 known=$2 exists
    exists=$(sysdba_value "SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = '${account}';")
    if [[ $exists == 0 ]]; then
        PASSWORD=$(random_password)
        as_sysdba <<EOF
CONNECT '${CONNECTION}';
CREATE USER ${account} PASSWORD '${PASSWORD}';
COMMIT;
EOF
        say "account ${account} created"
    elif [[ $known =~ ^[A-Za-z0-9]+$ ]] && can_attach "$account" "$known" "$CONNECTION"; then
        PASSWORD=$known
        say "account ${account} exists and keeps its password"
    else
        # The account exists but nobody here knows its password: give it a new one.
        PASSWORD=$(random_password)
        as_sysdba <<EOF
CONNECT '${CONNECTION}';
ALTER USER ${account} PASSWORD '${PASSWORD}';
COMMIT;
EOF
        say "account ${account} existed; it has a new password"
    fi
}

# A desk's own log: the one account, with the password that the settings files already hold
# where it still works, and only the rights the program needs. Sets PASSWORD.
ensure_account() {
    local known='' stored_user stored_password system_user system_password
    stored_password=$(settings_value password)
    system_password=$(system_settings_value password)
    stored_user=$(settings_value user_name)
    system_user=$(system_settings_value user_name)
    if [[ ${stored_user^^} == "$ACCOUNT" && $stored_password =~ ^[A-Za-z0-9]+$ ]] &&
        can_attach "$ACCOUNT" "$stored_password" "$CONNECTION"; then
        known=$stored_password
    elif [[ ${system_user^^} == "$ACCOUNT" ]]; then
        known=$system_password
    fi
    make_account "$ACCOUNT" "$known"
    grant_program_rights SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" "$ACCOUNT" ||
        die "could not give account ${ACCOUNT} its rights"
}

# The site's feed, on a central log only: every desk hears of every alarm of the site and of who
# attends it. The server stamps each row with its own number and with the desk of the account
# that wrote it. A desk may add attendances and read them, but change or remove none: not even
# its own. A desk attends an alarm once; an older log gets that key here, the repeats that an
# older program left merged first (ensure_central_log says how many).
ensure_site_feed() {
    ensure_central_log SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" | sed "s/^/${NAME}: /" ||
        die "could not create the site's feed"
}

# This machine's desk on the site: the name its settings give it, else the host's short name.
this_desk() {
    local desk
    desk=$(settings_value desk)
    desk=${desk:-$(system_settings_value desk)}
    desk=${desk:-$(hostname -s)}
    [[ $desk =~ $DESK_NAME_PATTERN ]] ||
        die "this machine's desk, ${desk}, cannot name an account: set desk=NAME (letters, digits, _ or -) in ${SETTINGS_FILE}, then run this again"
    echo "$desk"
}

# Where a desk's account is handed over: a file that only root reads.
desk_file() { # desk
    echo "${DESKS_DIR}/${ALIAS}/$1.conf"
}

# The desk's account: made, or kept with the password of its file; a desk of this log under the
# server's stamps, with the program's rights; its file written. Sets PASSWORD.
ensure_desk() { # desk
    local desk=$1 account file known='' owner
    account=$(desk_account "$desk")
    file=$(desk_file "$desk")
    if [[ -r $file && $(ini_value user_name <"$file") == "$account" ]]; then
        known=$(ini_value password <"$file")
    fi
    owner=$(sysdba_value "SELECT COALESCE(MAX(TRIM(MESA)), '-') FROM MESAS WHERE CONTA = '${account}';")
    [[ $owner == - || $owner == "$desk" ]] ||
        die "account ${account} is the account of desk ${owner} of ${ALIAS}: name desk ${desk} otherwise"
    if [[ $owner == - ]] && ! account_is_free "$account" "$known"; then
        die "an account ${account} exists on this server and is no desk of ${ALIAS}: name desk ${desk} otherwise"
    fi
    make_account "$account" "$known"
    if ! add_site_desk SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" "$account" "$desk" ||
        ! grant_program_rights SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" "$account" yes; then
        die "could not make ${account} the account of desk ${desk}"
    fi
    write_desk_file "$desk" "$account" "$PASSWORD" "$file"
}

# Whether the account may become a desk's: it is not there yet, or its file's password is its own.
# Any other account of that name belongs to something else on this server, whose password a new
# one would break.
account_is_free() { # account, known password
    [[ $(sysdba_value "SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = '$1';") == 0 ]] ||
        { [[ $2 =~ ^[A-Za-z0-9]+$ ]] && can_attach "$1" "$2" "$CONNECTION"; }
}

# Written whole, for root alone, and only when it says something new.
write_desk_file() { # desk, account, password, file
    local text server
    server=$(hostname -f 2>/dev/null || hostname)
    text=$(printf '%s\n' \
        "# The account of desk $1 on the central event log ${ALIAS} of ${server}. Copy this file to" \
        "# that desk, for root alone, and run there as root:" \
        "#   vorlen-setup-database --server ${server} --password-file FILE" \
        "[General]" "desk=$1" "database=${ALIAS}" "user_name=$2" "password=$3")
    [[ -r $4 && $(cat "$4") == "$text" ]] && return 0
    install -d -m 0755 "$(dirname "$DESKS_DIR")"
    install -d -m 0700 "$DESKS_DIR" "$(dirname "$4")"
    (
        umask 077
        printf '%s\n' "$text" >"$4.tmp"
    )
    mv -f "$4.tmp" "$4"
    say "desk $1: account $2, handed over in $4 (root only)"
}

# Every desk that this run names, this machine's among them; this machine's settings get its own
# desk's account. Sets PASSWORD, SETTINGS_ACCOUNT and SETTINGS_DESK.
ensure_site_desks() {
    local this desk
    this=$(this_desk)
    check_desk_accounts "$this" "${DESKS[@]}"
    for desk in "${DESKS[@]}"; do
        [[ ${desk^^} == "${this^^}" ]] || ensure_desk "$desk"
    done
    ensure_desk "$this"
    SETTINGS_ACCOUNT=$(desk_account "$this")
    SETTINGS_DESK=$this
}

# The account that older set-ups gave every desk of a central log, whose password every operator
# of every desk could read: it may do nothing more on the log. A desk that still logs in with it
# keeps its alarms in its journal until it has its own account.
retire_shared_account() {
    local rights
    rights=$(sysdba_value "SELECT COUNT(*) FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = '${ACCOUNT}'
        AND RDB\$USER_TYPE = 8 AND RDB\$OBJECT_TYPE = 0 AND RDB\$RELATION_NAME NOT STARTING WITH 'RDB\$';")
    [[ $rights != 0 ]] || return 0
    revoke_program_rights SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" "$ACCOUNT" ||
        die "could not take the rights of the shared account ${ACCOUNT}"
    say "WARNING: the account ${ACCOUNT}, which the desks of ${ALIAS} shared, may no longer read or write it."
    say "WARNING: a desk that still logs in with ${ACCOUNT} keeps its alarms in its journal (its icon says \"Registro de eventos indisponível\") and hears no other desk until it has its own account, as below."
}

# The site's desks as the log knows them, and how each joins.
tell_site_desks() {
    local server line desk account
    server=$(hostname -f 2>/dev/null || hostname)
    say "the site's desks, each with an account of its own:"
    while read -r desk account; do
        [[ -n $desk ]] || continue
        line="  ${desk}: account ${account}"
        [[ ! -r $(desk_file "$desk") ]] || line+=", handed over in $(desk_file "$desk")"
        say "$line"
    done < <(rows_as SYSDBA "$SYSDBA_PASSWORD" "$CONNECTION" "SELECT TRIM(MESA) || ' ' || TRIM(CONTA) FROM MESAS ORDER BY MESA;")
    say "a desk joins with its file, copied to it for root alone: sudo vorlen-setup-database --server ${server} --password-file FILE"
    say "another desk: sudo vorlen-setup-database --central --desk NAME (the desks there keep their accounts)"
}

# A last look from the program's point of view: the account can reach the table.
check_account() {
    password_works "$PASSWORD" || die "account ${SETTINGS_ACCOUNT} cannot attach to ${CONNECTION}"
    as_user "$SETTINGS_ACCOUNT" "$PASSWORD" >/dev/null <<EOF ||
CONNECT '${CONNECTION}';
SELECT COUNT(*) FROM HISTORICO;
EOF
        die "account ${SETTINGS_ACCOUNT} cannot read HISTORICO"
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
    if [[ $MODE == central ]]; then
        ensure_site_feed
        ensure_site_desks
        retire_shared_account
    else
        ensure_account
    fi
    write_settings "" "$PASSWORD"
    check_account
    [[ $MODE != central ]] || tell_site_desks
    say "done"
}

main() {
    parse_arguments "$@"
    load_helpers
    # shellcheck source=admin/firebird-admin.sh
    source "$FIREBIRD_ADMIN"
    settle_arguments
    raise_receive_queue
    find_settings_user
    if [[ $MODE == desk ]]; then
        setup_desk
    else
        setup_server
    fi
}

main "$@"

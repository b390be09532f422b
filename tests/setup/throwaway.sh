# shellcheck shell=bash
# Sourced by the set-up tests, which run as root: throwaway users of this machine, the
# system-wide settings file kept and put back, and the checks' report lines. TEST_NAME names the
# test in every line.
#
#   add_throwaway_users MARK USER...   creates the users (home folder, /bin/sh), first removing
#                                      those of an earlier run of the same test that was killed
#   remove_throwaway_users USER...     removes them again; what is gone already is no error
#   check DESCRIPTION COMMAND...       runs the command, says passed or FAILED; a failure sets
#                                      failed=1
#   keep_system_settings DIR           copies /etc/xdg/vorlen/vorlen.conf into DIR, where it is
#   restore_system_settings DIR        puts it back from DIR, or removes it where it was not
#   ini_value KEY FILE                 the value of KEY in the [General] section of FILE
#   keep_server_settings DIR           copies firebird.conf, databases.conf and the system-wide
#                                      settings into DIR
#   restore_server DIR [DATABASE...]   stops the server, removes the test's database files, puts
#                                      the settings back from DIR and starts the server again
#                                      (firebird-admin.sh sourced)
#   manage_server_accounts SQL         runs SQL that manages the database server's accounts as
#                                      SYSDBA (firebird-admin.sh sourced); false when it failed
#   remove_server_accounts ACCOUNT...  drops the server's accounts; what is gone already is no
#                                      error

failed=0 # read by the test that sources this

# Each throwaway user says whose it is (MARK and the test's process), so that those of a run
# that was killed go with the next.
add_throwaway_users() {
    local mark=$1 user pid
    shift
    getent passwd | awk -F: -v mark="$mark" 'index($5, mark " ") == 1 { print $1, substr($5, length(mark) + 2) }' |
        while read -r user pid; do
            [[ -d /proc/$pid ]] || userdel --remove "$user" 2>/dev/null || true
        done
    for user in "$@"; do
        useradd --create-home --shell /bin/sh --comment "$mark $$" "$user"
    done
}

remove_throwaway_users() {
    local user
    for user in "$@"; do
        userdel --remove "$user" 2>/dev/null || true
    done
}

check() {
    local what=$1 # description, command...
    shift
    if "$@"; then
        echo "${TEST_NAME}: $what: passed"
    else
        echo "${TEST_NAME}: $what: FAILED"
        # shellcheck disable=SC2034 # the sourcing test exits with it
        failed=1
    fi
}

readonly SYSTEM_SETTINGS=/etc/xdg/vorlen/vorlen.conf

keep_system_settings() {
    [[ ! -e $SYSTEM_SETTINGS ]] || cp -p "$SYSTEM_SETTINGS" "$1/system.conf"
}

restore_system_settings() {
    if [[ -e $1/system.conf ]]; then
        cp -p "$1/system.conf" "$SYSTEM_SETTINGS"
    else
        rm -f "$SYSTEM_SETTINGS"
    fi
}

ini_value() {
    awk -F= -v key="$1" '/^\[/ { general = ($0 == "[General]") } general && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$2"
}

# The accounts are the server's, beside every database's; managing them takes an attachment to
# some database: a throwaway one.
manage_server_accounts() {
    local work_db=127.0.0.1:/var/lib/firebird/3.0/data/vorlen-${TEST_NAME}-accounts-$$.fdb status=0
    read_sysdba_password >/dev/null || return 1
    as_sysdba >/dev/null 2>&1 <<<"CREATE DATABASE '${work_db}';" || return 1
    as_sysdba >/dev/null 2>&1 <<SQL || status=1
CONNECT '${work_db}';
$1
COMMIT;
SQL
    as_sysdba >/dev/null 2>&1 <<SQL || true
CONNECT '${work_db}';
DROP DATABASE;
SQL
    return $status
}

remove_server_accounts() {
    local account
    for account in "$@"; do
        manage_server_accounts "DROP USER ${account};" || true
    done
}

keep_server_settings() {
    cp -p /etc/firebird/3.0/firebird.conf /etc/firebird/3.0/databases.conf "$1/"
    keep_system_settings "$1"
}

# The server as it was: its settings first, then a restart that reads them.
restore_server() {
    local folder=$1 server=$FIREBIRD_ADMIN_DIR/firebird-server.sh
    shift
    "$server" stop >/dev/null
    rm -f "$@"
    cp -p "$folder/firebird.conf" "$folder/databases.conf" /etc/firebird/3.0/
    restore_system_settings "$folder"
    "$server" start >/dev/null
}

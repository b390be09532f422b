#!/bin/bash
# Provides the account under which the tests create their scratch databases, and the event log
# that the tests, the package test, the leak run and the benchmarks let the program write.
#
#   test-database-account.sh OUTFILE
#
# Run as root. Makes sure the server runs, makes sure the account VORLEN_TEST exists with the
# right to create databases, makes sure the alias VORLEN_TEST_LOG names a database of that
# account with table HISTORICO, and writes user_name, password and database into OUTFILE (the
# program's INI settings, mode 0600), where the tests find it through VORLEN_TEST_DB_CONF. The
# account owns nothing but the databases it creates; it has no right on the operator's event log
# VORLEN.
#
# Safe to run again: when OUTFILE, or the root-only copy that the last run kept, holds the
# account's working password, the account keeps it, so that the test-db.conf of every build
# folder on this machine stays valid; otherwise the account gets a fresh random password. The
# test event log keeps its rows.

set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly SCRIPT_DIR
readonly ACCOUNT=VORLEN_TEST
readonly LOG_ALIAS=VORLEN_TEST_LOG
readonly LOG_FILE=/var/lib/firebird/3.0/data/vorlen-test-log.fdb
readonly SHARED_COPY=/var/lib/vorlen-tests/test-db.conf
# shellcheck source=admin/firebird-admin.sh
source "$SCRIPT_DIR/../admin/firebird-admin.sh"

die() {
    echo "test-database-account.sh: $*" >&2
    exit 1
}

[[ $# -eq 1 ]] || die "usage: $0 OUTFILE"
readonly OUTFILE=$1
[[ $EUID -eq 0 ]] || die "run as root"
command -v isql-fb >/dev/null || die "isql-fb not found (package firebird3.0-utils)"

"$SCRIPT_DIR/../admin/firebird-server.sh" start >/dev/null
read_sysdba_password || exit 1

# Managing users needs an attachment to some database, and the security database itself refuses
# remote attachments; a throwaway database keeps this script independent of the event log's.
readonly WORK_DB="127.0.0.1:/var/lib/firebird/3.0/data/vorlen-test-account-$$.fdb"
drop_work_db() {
    as_sysdba >/dev/null 2>&1 <<EOF || true
CONNECT '${WORK_DB}';
DROP DATABASE;
EOF
}
trap drop_work_db EXIT
as_sysdba <<EOF
CREATE DATABASE '${WORK_DB}';
EOF

stored_value() { # file, key
    [[ -f $1 ]] || return 0
    sed -n -E "s/^$2=(.*)$/\\1/p" "$1" | head -n 1
}

exists=$(value_as SYSDBA "$SYSDBA_PASSWORD" "$WORK_DB" \
    "SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = '${ACCOUNT}';")
PASSWORD=
if [[ $exists != 0 ]]; then
    for file in "$OUTFILE" "$SHARED_COPY"; do
        stored_password=$(stored_value "$file" password)
        if [[ $(stored_value "$file" user_name) == "$ACCOUNT" && $stored_password =~ ^[A-Za-z0-9]+$ ]] &&
            can_attach "$ACCOUNT" "$stored_password" "$WORK_DB"; then
            PASSWORD=$stored_password
            break
        fi
    done
fi
if [[ -z $PASSWORD ]]; then
    # Letters and digits only, so that it needs no quoting in SQL, INI or shell.
    PASSWORD=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 24) || true
    [[ $PASSWORD =~ ^[A-Za-z0-9]{24}$ ]] || die "could not generate a password"
    if [[ $exists == 0 ]]; then
        verb=CREATE
    else
        verb=ALTER
    fi
    as_sysdba <<EOF
CONNECT '${WORK_DB}';
${verb} USER ${ACCOUNT} PASSWORD '${PASSWORD}';
COMMIT;
EOF
fi

# Stored in the security database, so it holds for every database the account creates.
as_sysdba <<EOF
CONNECT '${WORK_DB}';
GRANT CREATE DATABASE TO USER ${ACCOUNT};
COMMIT;
EOF

# --- the event log of the tests: an alias of its own, a database of the account ---------------
if [[ -z $(alias_file "$LOG_ALIAS") ]]; then
    add_alias "$LOG_ALIAS" "$LOG_FILE" "Event log of vorlen's tests and benchmarks"
fi
if [[ ! -e $(alias_file "$LOG_ALIAS") ]]; then
    as_user "$ACCOUNT" "$PASSWORD" <<EOF
CREATE DATABASE '127.0.0.1:${LOG_ALIAS}' PAGE_SIZE 8192 DEFAULT CHARACTER SET ISO8859_1;
EOF
fi
ensure_historico "$ACCOUNT" "$PASSWORD" "127.0.0.1:${LOG_ALIAS}" >/dev/null ||
    die "could not create HISTORICO in 127.0.0.1:${LOG_ALIAS}"

# Written whole or not at all, mode 0600.
write_private() { # file, content
    [[ -f $1 && $(cat "$1") == "$2" ]] && return 0
    (
        umask 077
        mkdir -p "$(dirname "$1")"
        tmp=$(mktemp "$(dirname "$1")/.test-db.conf.XXXXXX")
        echo "$2" >"$tmp"
        mv -f "$tmp" "$1"
    )
}
settings=$(printf '[General]\nuser_name=%s\npassword=%s\ndatabase=%s\n' "$ACCOUNT" "$PASSWORD" "$LOG_ALIAS")
write_private "$SHARED_COPY" "$settings"
write_private "$OUTFILE" "$settings"
chmod 0600 "$OUTFILE"
echo "test-database-account.sh: account ${ACCOUNT} ready, event log 127.0.0.1:${LOG_ALIAS}, settings in ${OUTFILE}"

#!/bin/bash
# Provides the account under which the tests create their scratch databases.
#
#   test-database-account.sh OUTFILE
#
# Run as root. Makes sure the server runs, makes sure the account VORLEN_TEST exists with the
# right to create databases, and writes its user_name and password into OUTFILE (INI, mode 0600),
# where the tests find it through VORLEN_TEST_DB_CONF. The account owns nothing but the scratch
# databases it creates; it has no right on the event log's own database.
#
# Safe to run again: when OUTFILE already holds the account's working password, both stay as
# they are; otherwise the account gets a fresh random password.

set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly SCRIPT_DIR
readonly SYSDBA_PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password
readonly ACCOUNT=VORLEN_TEST

die() {
    echo "test-database-account.sh: $*" >&2
    exit 1
}

[[ $# -eq 1 ]] || die "usage: $0 OUTFILE"
readonly OUTFILE=$1
[[ $EUID -eq 0 ]] || die "run as root"
command -v isql-fb >/dev/null || die "isql-fb not found (package firebird3.0-utils)"

"$SCRIPT_DIR/firebird-server.sh" start >/dev/null

[[ -r $SYSDBA_PASSWORD_FILE ]] || die "cannot read ${SYSDBA_PASSWORD_FILE}"
SYSDBA_PASSWORD=$(sed -n -E 's/^ISC_PASSWORD=["'\'']?([^"'\'']*)["'\'']?[[:space:]]*$/\1/p' \
    "$SYSDBA_PASSWORD_FILE" | head -n 1)
[[ -n $SYSDBA_PASSWORD ]] || die "no ISC_PASSWORD in ${SYSDBA_PASSWORD_FILE}"

# The SYSDBA password reaches isql-fb through its environment, never through its command line.
as_sysdba() {
    ISC_USER=SYSDBA ISC_PASSWORD=$SYSDBA_PASSWORD isql-fb -q -b -m
}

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

stored_value() {
    local key=$1
    [[ -f $OUTFILE ]] || return 0
    sed -n -E "s/^${key}=(.*)$/\\1/p" "$OUTFILE" | head -n 1
}

password_works() {
    local password=$1
    ISC_USER=$ACCOUNT ISC_PASSWORD=$password isql-fb -q -b -m >/dev/null 2>&1 <<EOF
CONNECT '${WORK_DB}';
SELECT 1 FROM RDB\$DATABASE;
EOF
}

exists=$(as_sysdba <<EOF | tr -d '[:space:]'
SET HEADING OFF;
CONNECT '${WORK_DB}';
SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = '${ACCOUNT}';
EOF
)
stored_password=$(stored_value password)

if [[ $exists != 0 && $(stored_value user_name) == "$ACCOUNT" &&
    $stored_password =~ ^[A-Za-z0-9]+$ ]] && password_works "$stored_password"; then
    PASSWORD=$stored_password
    write_file=no
else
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
    write_file=yes
fi

# Stored in the security database, so it holds for every database the account creates.
as_sysdba <<EOF
CONNECT '${WORK_DB}';
GRANT CREATE DATABASE TO USER ${ACCOUNT};
COMMIT;
EOF

if [[ $write_file == yes ]]; then
    (
        umask 077
        tmp=$(mktemp "$(dirname "$OUTFILE")/.test-db.conf.XXXXXX")
        printf '[General]\nuser_name=%s\npassword=%s\n' "$ACCOUNT" "$PASSWORD" >"$tmp"
        mv -f "$tmp" "$OUTFILE"
    )
fi
chmod 0600 "$OUTFILE"
echo "test-database-account.sh: account ${ACCOUNT} ready, credentials in ${OUTFILE}"

#!/usr/bin/env bash
# A central event log as an older set-up left it (the site's feed without the server's stamps,
# one account VORLEN shared by every desk, with the right to update every column of HISTORICO)
# upgraded in place by the set-up: every row stays as it was, the feed gets the server's stamps,
# each desk an account of its own, and the shared account loses every right on the log, which the
# set-up's output says together with how a desk gets its own account. The numbers go on after the
# rows' own, not after a huge one that an insert gave before the upgrade. A second run changes
# nothing. A desk's own log keeps its one account, which may then update only the comments.
#
#   central-upgrade-test.sh SETUP
#
# Runs as root. The logs are aliases of the test's own, never the operator's VORLEN. The shared
# account VORLEN is the server's: where it exists its password is not touched (the test acts as it
# only where the system-wide settings hold its password), where it does not the test makes it and
# removes it again. Puts firebird.conf, databases.conf and the system-wide settings back, drops its
# databases, the desks' accounts and their files, and restarts the server as it was.
# shellcheck disable=SC2016,SC2317 # the checks run their own shells; cleanup runs from the trap
set -Eeuo pipefail
trap 'echo "central-upgrade-test: FAILED at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

[[ $# -eq 1 ]] || { echo "usage: $0 SETUP" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "central-upgrade-test.sh: run as root" >&2; exit 2; }
readonly SETUP=$1
readonly ALIAS=VORLEN_UPGRADE_TEST OWN_ALIAS=VORLEN_UPGRADE_OWN_TEST
readonly DATA=/var/lib/firebird/3.0/data
readonly ADMIN=vupg$$ CENTRAL_DESK=UT$$
SETUP_DIR=$(cd "$(dirname "$SETUP")" && pwd)
readonly SETUP_DIR
# shellcheck source=admin/firebird-admin.sh
source "$SETUP_DIR/firebird-admin.sh"
readonly TEST_NAME=central-upgrade-test
# shellcheck source=tests/setup/throwaway.sh
source "$(dirname "${BASH_SOURCE[0]}")/throwaway.sh"
# What the set-up makes for the desks: the server's accounts, and their files.
readonly DESK_ACCOUNTS="VORLEN_RECEPCAO VORLEN_SEGURANCA VORLEN_${CENTRAL_DESK}"
readonly DESK_FILES=/var/lib/vorlen/desks/$ALIAS
# The shared account, where the test had to make it.
MADE_SHARED_ACCOUNT=
WORK=$(mktemp -d)
readonly WORK

cleanup() {
    set +e
    trap - ERR
    # shellcheck disable=SC2086 # a list of names
    remove_server_accounts $DESK_ACCOUNTS ${MADE_SHARED_ACCOUNT:+VORLEN}
    rm -rf "$DESK_FILES"
    remove_throwaway_users "$ADMIN"
    restore_server "$WORK" "$DATA/${ALIAS,,}.fdb" "$DATA/${OWN_ALIAS,,}.fdb"
    rm -rf "$WORK"
}
keep_server_settings "$WORK"
trap cleanup EXIT
add_throwaway_users "vorlen upgrade test" "$ADMIN"
"$SETUP_DIR/firebird-server.sh" start >/dev/null
read_sysdba_password
# shellcheck disable=SC2086 # a list of names
remove_server_accounts $DESK_ACCOUNTS

as_sql() { # user, password, alias, SQL: the rows, one a line, blanks folded
    as_user "$1" "$2" <<SQL 2>&1 | awk 'NF { $1 = $1; print }'
SET HEADING OFF;
CONNECT '127.0.0.1:$3';
$4
SQL
}
sysdba_sql() { as_sql SYSDBA "$SYSDBA_PASSWORD" "$1" "$2"; }

# --- a central log as an older set-up made it -----------------------------------------------------
add_alias "$ALIAS" "$DATA/${ALIAS,,}.fdb" "vorlen upgrade test"
add_alias "$OWN_ALIAS" "$DATA/${OWN_ALIAS,,}.fdb" "vorlen upgrade test"
for alias in "$ALIAS" "$OWN_ALIAS"; do
    as_sysdba >/dev/null <<<"CREATE DATABASE '127.0.0.1:${alias}' PAGE_SIZE 8192 DEFAULT CHARACTER SET ISO8859_1;"
    # The tables and indexes of historico.sql, as they have been since the entries' identities.
    for part in 1 2 3 4; do
        run_historico_statement SYSDBA "$SYSDBA_PASSWORD" "127.0.0.1:${alias}" "$part" >/dev/null
    done
done
# The feed as it was: ATENDIMENTOS, its index, the index of the missed alarms, the two triggers.
for part in 1 2 3 4 5; do
    run_sql_statement SYSDBA "$SYSDBA_PASSWORD" "127.0.0.1:${ALIAS}" "$CENTRAL_LOG_SQL" "$part" >/dev/null
done
# The shared account: its password, where the system-wide settings hold one that works; made
# by the test where the server has none.
SHARED_PASSWORD=
if [[ $(sysdba_sql "$ALIAS" "SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = 'VORLEN';") == 0 ]]; then
    SHARED_PASSWORD=Shared$$Password
    manage_server_accounts "CREATE USER VORLEN PASSWORD '${SHARED_PASSWORD}';"
    MADE_SHARED_ACCOUNT=yes
elif [[ $(ini_value user_name /etc/xdg/vorlen/vorlen.conf 2>/dev/null) == VORLEN ]] &&
    can_attach VORLEN "$(ini_value password /etc/xdg/vorlen/vorlen.conf)" "127.0.0.1:${ALIAS}"; then
    SHARED_PASSWORD=$(ini_value password /etc/xdg/vorlen/vorlen.conf)
fi
# The older set-up's rights, to the shared account.
for alias in "$ALIAS" "$OWN_ALIAS"; do
    as_sysdba >/dev/null <<SQL
CONNECT '127.0.0.1:${alias}';
GRANT SELECT, INSERT, UPDATE ON HISTORICO TO USER VORLEN;
GRANT SELECT, INSERT ON ENTRADAS TO USER VORLEN;
COMMIT;
SQL
done
as_sysdba >/dev/null <<SQL
CONNECT '127.0.0.1:${ALIAS}';
GRANT SELECT, INSERT ON ATENDIMENTOS TO USER VORLEN;
COMMIT;
SQL

# The site's rows: two desks' alarms, an attendance, a comment, and an entry under a huge number
# that an insert gave before the server stamped the numbers.
readonly ROWS="
INSERT INTO HISTORICO (DATA, LOCAL, MENSAGEM, COMENTARIO) VALUES ('2026-03-14 07:15:00', 'Sala 12', 'Antes da mudanca', 'visto');
INSERT INTO ENTRADAS (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM) VALUES ('RECEPCAO', 1001, 1, '2026-03-14 07:15:00', 1, 'Sala 12', 'Antes da mudanca');
INSERT INTO ENTRADAS (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM) VALUES ('SEGURANCA', 2002, 1, '2026-03-14 07:16:00', 1, 'Sala 3', 'Da seguranca');
INSERT INTO ENTRADAS (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM) VALUES ('RECEPCAO', 1001, 2, '2026-03-14 07:17:00', 0, 'SISTEMA', 'Sistema inicializado');
INSERT INTO ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, ATENDIDO) VALUES (1001, 1, 'SEGURANCA', '2026-03-14 07:15:32');
INSERT INTO ENTRADAS (ID, MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM) VALUES (9223372036854775000, 'BRAVO', 3003, 1, '2026-03-14 07:18:00', 0, 'Sala 9', 'Numero enorme');
COMMIT;"
if [[ -n $SHARED_PASSWORD ]]; then
    as_sql VORLEN "$SHARED_PASSWORD" "$ALIAS" "$ROWS" >/dev/null
else
    sysdba_sql "$ALIAS" "$ROWS" >/dev/null
fi
sysdba_sql "$OWN_ALIAS" "INSERT INTO HISTORICO (DATA, LOCAL, MENSAGEM) VALUES ('2026-03-14 07:15:00', 'Sala 1', 'Do proprio');
COMMIT;" >/dev/null

# Everything the logs hold, as SYSDBA reads it.
snapshot() { # alias
    sysdba_sql "$1" "SET BLOB ALL;
SELECT DATA, LOCAL, MENSAGEM, COMENTARIO FROM HISTORICO ORDER BY DATA, LOCAL;
$([[ $1 == "$OWN_ALIAS" ]] || echo "SELECT ID, MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM FROM ENTRADAS ORDER BY ID;
SELECT ID, DIARIO, SEQUENCIA, MESA, ATENDIDO FROM ATENDIMENTOS ORDER BY ID;")"
}
snapshot "$ALIAS" >"$WORK/central-before"
snapshot "$OWN_ALIAS" >"$WORK/own-before"
check "the older log holds its rows" grep -q "Numero enorme" "$WORK/central-before"

# --- the upgrade -------------------------------------------------------------------------------
admin_settings=$(getent passwd "$ADMIN" | cut -d: -f6)/.config/vorlen/vorlen.conf
runuser -u "$ADMIN" -- sh -c 'mkdir -p "$(dirname "$1")" && printf "[General]\ndesk=%s\n" "$2" >"$1"' \
    sh "$admin_settings" "$CENTRAL_DESK"
upgrade() { # output file
    SUDO_USER=$ADMIN "$SETUP" --central --database "$ALIAS" --desk RECEPCAO --desk SEGURANCA >"$1" 2>&1
}
echo "central-upgrade-test: setup --central on the older log"
upgrade "$WORK/first.out" || { sed 's/^/  /' "$WORK/first.out"; false; }
sed 's/^/  /' "$WORK/first.out"
snapshot "$ALIAS" >"$WORK/central-after"
check "every row of the central log is kept as it was" diff "$WORK/central-before" "$WORK/central-after"
for part in MESAS ENTRADAS_NUMERO ATENDIMENTOS_NUMERO MESA_DA_CONTA ENTRADAS_CARIMBO ATENDIMENTOS_CARIMBO; do
    check "the set-up added ${part}" grep -q "${part} created" "$WORK/first.out"
done
check "the shared account has no right left on the log" \
    test "$(sysdba_sql "$ALIAS" "SELECT COUNT(*) FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = 'VORLEN' AND RDB\$USER_TYPE = 8;")" = 0
check "the set-up says that the shared account may no longer use the log" \
    grep -q "WARNING: the account VORLEN, which the desks of ${ALIAS} shared, may no longer read or write it" "$WORK/first.out"
check "... what a desk that still uses it meets" \
    grep -q "keeps its alarms in its journal" "$WORK/first.out"
check "... and how a desk gets its own account" \
    grep -q "a desk joins with its file, copied to it for root alone: sudo vorlen-setup-database --server .* --password-file FILE" "$WORK/first.out"
for desk in RECEPCAO SEGURANCA "$CENTRAL_DESK"; do
    check "desk ${desk} has its account and its file" \
        grep -q "  ${desk}: account VORLEN_${desk}, handed over in ${DESK_FILES}/${desk}.conf" "$WORK/first.out"
done
check "the set-up names the rows whose numbers an insert gave" \
    grep -q "ENTRADAS: 1 rows carry numbers that an insert gave" "$WORK/first.out"
if [[ -n $SHARED_PASSWORD ]]; then
    refused_to_shared() {
        [[ $(as_sql VORLEN "$SHARED_PASSWORD" "$ALIAS" "INSERT INTO HISTORICO (DATA, LOCAL, MENSAGEM) VALUES (CURRENT_TIMESTAMP, 'Sala 1', 'Pela conta comum'); COMMIT;") == *"no permission"* ]]
    }
    check "a desk still on the shared account has its entries refused" refused_to_shared
fi

# A desk's next entry, with its own account and the journal it wrote under the shared one.
as_desk() { # desk, SQL
    as_sql "VORLEN_$1" "$(ini_value password "$DESK_FILES/$1.conf")" "$ALIAS" "$2"
}
as_desk RECEPCAO "INSERT INTO ENTRADAS (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM) VALUES ('RECEPCAO', 1001, 3, CURRENT_TIMESTAMP, 1, 'Sala 12', 'Depois da mudanca');
COMMIT;" >/dev/null
check "a desk goes on with its journal under its own account, numbered after the rows' own numbers" \
    test "$(sysdba_sql "$ALIAS" "SELECT ID || ' ' || MESA FROM ENTRADAS WHERE MENSAGEM = 'Depois da mudanca';")" = "4 RECEPCAO"
as_desk SEGURANCA "INSERT INTO ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, ATENDIDO) VALUES (1001, 3, 'RECEPCAO', CURRENT_TIMESTAMP);
COMMIT;" >/dev/null
check "an attendance is numbered after the rows' own and stamped with its desk" \
    test "$(sysdba_sql "$ALIAS" "SELECT ID || ' ' || MESA FROM ATENDIMENTOS WHERE SEQUENCIA = 3;")" = "2 SEGURANCA"

echo "central-upgrade-test: setup --central again"
cp -p "$DESK_FILES/RECEPCAO.conf" "$WORK/recepcao.conf"
snapshot "$ALIAS" >"$WORK/central-before-second"
upgrade "$WORK/second.out" || { sed 's/^/  /' "$WORK/second.out"; false; }
snapshot "$ALIAS" >"$WORK/central-after-second"
check "a second run keeps every row" diff "$WORK/central-before-second" "$WORK/central-after-second"
check "a second run keeps the desks' accounts" cmp "$WORK/recepcao.conf" "$DESK_FILES/RECEPCAO.conf"
check "a second run says the desks keep their passwords" \
    test "$(grep -c "account VORLEN_.* exists and keeps its password" "$WORK/second.out")" = 3
check "a second run has nothing more to create" bash -c '! grep -q " created$" "$1"' check "$WORK/second.out"

# --- a desk's own log ---------------------------------------------------------------------------
# The plain set-up keeps the account's password where the settings hold it, and gives it a new
# one otherwise: it runs only where the test knows the password, so that the machine's own
# settings stay valid.
if [[ -z $SHARED_PASSWORD ]]; then
    echo "central-upgrade-test: the password of this machine's account VORLEN is not known here: a desk's own log is not tried"
    exit $failed
fi
restore_system_settings "$WORK"
runuser -u "$ADMIN" -- sh -c 'printf "[General]\nuser_name=VORLEN\npassword=%s\n" "$2" >"$1"' \
    sh "$admin_settings" "$SHARED_PASSWORD"
echo "central-upgrade-test: setup --database ${OWN_ALIAS} on a desk's own log"
SUDO_USER=$ADMIN "$SETUP" --database "$OWN_ALIAS" >"$WORK/own.out" 2>&1 ||
    { sed 's/^/  /' "$WORK/own.out"; false; }
check "the shared account keeps its password" grep -q "account VORLEN exists and keeps its password" "$WORK/own.out"
snapshot "$OWN_ALIAS" >"$WORK/own-after"
check "every row of the desk's own log is kept" diff "$WORK/own-before" "$WORK/own-after"
rights() { # alias: the shared account's rights there, "TABLE:LETTER:COLUMN" sorted
    sysdba_sql "$1" "SELECT TRIM(RDB\$RELATION_NAME) || ':' || TRIM(RDB\$PRIVILEGE) || ':' || COALESCE(TRIM(RDB\$FIELD_NAME), '')
        FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = 'VORLEN' AND RDB\$USER_TYPE = 8 ORDER BY 1;" | tr '\n' ' '
}
check "the desk's own log keeps its one account, which may update the comments and nothing else" \
    test "$(rights "$OWN_ALIAS")" = "ENTRADAS:I: ENTRADAS:S: HISTORICO:I: HISTORICO:S: HISTORICO:U:COMENTARIO "
exit $failed

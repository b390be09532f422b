# shellcheck shell=bash
# What the administrator's tools and the test set-up do on the local Firebird server, sourced by
# admin/setup-database.sh (installed as vorlen-setup-database), scripts/test-database-account.sh
# and scripts/test.sh. The SYSDBA password is read here only; reading it needs root, as Debian
# keeps it in a root-only file.
#
#   read_sysdba_password           sets SYSDBA_PASSWORD, or says why not and returns 1
#   as_sysdba                      runs the SQL script on stdin as SYSDBA
#   as_user USER PASSWORD          runs the SQL script on stdin as USER
#   value_as USER PASSWORD DATABASE QUERY   the single value of a one-column, one-row query
#   can_attach USER PASSWORD DATABASE       exit 0 when USER can attach to DATABASE
#   alias_file ALIAS               the database file of ALIAS in databases.conf, or nothing
#   add_alias ALIAS FILE [COMMENT] adds ALIAS = FILE to databases.conf
#   set_firebird_option KEY VALUE  sets KEY = VALUE in firebird.conf; prints KEY when it changed
#   ensure_historico USER PASSWORD DATABASE  creates what is missing of historico.sql's tables
#
# Scripts do their own CONNECT or CREATE DATABASE. Passwords reach isql-fb through its
# environment, never on a command line that ps would show.

readonly FIREBIRD_CONF_DIR=/etc/firebird/3.0
readonly FIREBIRD_ALIASES=$FIREBIRD_CONF_DIR/databases.conf
readonly FIREBIRD_CONF=$FIREBIRD_CONF_DIR/firebird.conf
readonly SYSDBA_PASSWORD_FILE=$FIREBIRD_CONF_DIR/SYSDBA.password
# Beside this file in the source tree (admin/) and where the package installs it.
FIREBIRD_ADMIN_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly FIREBIRD_ADMIN_DIR
readonly HISTORICO_SQL=$FIREBIRD_ADMIN_DIR/historico.sql

firebird_admin_fail() {
    echo "$(basename "$0"): $*" >&2
    return 1
}

read_sysdba_password() {
    [[ -r $SYSDBA_PASSWORD_FILE ]] || firebird_admin_fail "cannot read ${SYSDBA_PASSWORD_FILE}" ||
        return 1
    SYSDBA_PASSWORD=$(sed -n -E 's/^ISC_PASSWORD=["'\'']?([^"'\'']*)["'\'']?[[:space:]]*$/\1/p' \
        "$SYSDBA_PASSWORD_FILE" | head -n 1)
    [[ -n $SYSDBA_PASSWORD ]] || firebird_admin_fail "no ISC_PASSWORD in ${SYSDBA_PASSWORD_FILE}"
}

as_user() {
    ISC_USER=$1 ISC_PASSWORD=$2 isql-fb -q -b -m
}

as_sysdba() {
    as_user SYSDBA "$SYSDBA_PASSWORD"
}

value_as() {
    local user=$1 password=$2 database=$3 query=$4
    as_user "$user" "$password" <<SQL | tr -d '[:space:]'
SET HEADING OFF;
CONNECT '${database}';
${query}
SQL
}

can_attach() {
    local user=$1 password=$2 database=$3
    as_user "$user" "$password" >/dev/null 2>&1 <<SQL
CONNECT '${database}';
SELECT 1 FROM RDB\$DATABASE;
SQL
}

alias_file() {
    local alias=$1
    sed -n -E "s/^[[:space:]]*${alias}[[:space:]]*=[[:space:]]*(.*[^[:space:]])[[:space:]]*$/\1/Ip" \
        "$FIREBIRD_ALIASES" | head -n 1
}

# The server re-reads databases.conf when it changes, so a new alias works without a restart.
add_alias() {
    local alias=$1 file=$2 comment=${3:-"Added by $(basename "$0")"}
    printf '\n# %s\n%s = %s\n' "$comment" "$alias" "$file" >>"$FIREBIRD_ALIASES"
}

# The server reads firebird.conf only when it starts. The last uncommented KEY line is the one
# that counts; it is replaced, or the line added at the end.
set_firebird_option() {
    local key=$1 value=$2 line current
    line="${key} = ${value}"
    current=$(grep -E "^[[:space:]]*${key}[[:space:]]*=" "$FIREBIRD_CONF" | tail -n 1 || true)
    if [[ -n $current && $(sed -E 's/[[:space:]]+$//' <<<"$current") == "${line% }" ]]; then
        return 0
    fi
    if [[ -n $current ]]; then
        sed -i -E "s|^[[:space:]]*${key}[[:space:]]*=.*$|${line}|" "$FIREBIRD_CONF"
    else
        printf '\n%s\n' "$line" >>"$FIREBIRD_CONF"
    fi
    echo "$key"
}

# The Nth statement (1, 2, ...) of historico.sql, without its semicolon.
historico_statement() {
    local n=$1
    [[ -r $HISTORICO_SQL ]] || firebird_admin_fail "cannot read ${HISTORICO_SQL}" || return 1
    grep -v -E '^[[:space:]]*--' "$HISTORICO_SQL" | awk -v n="$n" '
        BEGIN { RS = ";" }
        NR == n { sub(/^[[:space:]]+/, ""); sub(/[[:space:]]+$/, ""); print; exit }'
}

run_historico_statement() { # user, password, database, n
    local statement
    statement=$(historico_statement "$4") || return 1
    as_user "$1" "$2" <<SQL
CONNECT '$3';
${statement};
COMMIT;
SQL
}

# Runs the Nth statement of historico.sql when the query finds none of what it makes; says which
# on standard output.
ensure_part() { # user, password, database, n, what, query
    if [[ $(value_as "$1" "$2" "$3" "$6") == 0 ]]; then
        run_historico_statement "$1" "$2" "$3" "$4" || return 1
        echo "$5 created"
    else
        echo "$5 already exists"
    fi
}

# Says what it did on standard output, one line for each table and one for the index.
ensure_historico() {
    local user=$1 password=$2 database=$3
    ensure_part "$user" "$password" "$database" 1 "table HISTORICO" \
        "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'HISTORICO';" || return 1
    # An older setup may have made the table without the index that the history query uses.
    ensure_part "$user" "$password" "$database" 2 "descending index on HISTORICO.DATA" \
        "SELECT COUNT(*) FROM RDB\$INDICES I
            JOIN RDB\$INDEX_SEGMENTS S ON S.RDB\$INDEX_NAME = I.RDB\$INDEX_NAME
            WHERE I.RDB\$RELATION_NAME = 'HISTORICO' AND I.RDB\$INDEX_TYPE = 1
              AND I.RDB\$SEGMENT_COUNT = 1 AND S.RDB\$FIELD_NAME = 'DATA';" || return 1
    # The entries' identities came later: an older log gets the table beside HISTORICO, whose
    # rows stay as they are.
    ensure_part "$user" "$password" "$database" 3 "table ENTRADAS" \
        "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'ENTRADAS';"
}

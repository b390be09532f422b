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
#   ensure_central_log USER PASSWORD DATABASE  creates what is missing of central-log.sql's feed
#   grant_program_rights USER PASSWORD DATABASE ACCOUNT [central]
#                                  gives ACCOUNT the program's rights on the log, and no others
#   revoke_program_rights USER PASSWORD DATABASE ACCOUNT  takes every right on the log from ACCOUNT
#   add_site_desk USER PASSWORD DATABASE ACCOUNT DESK  makes ACCOUNT the account of desk DESK
#   desk_account DESK              the account name of a desk of the site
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
readonly CENTRAL_LOG_SQL=$FIREBIRD_ADMIN_DIR/central-log.sql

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

# The Nth statement (1, 2, ...) of an SQL file of ours, without its end. Statements end with a
# semicolon; "SET TERM x ;" makes x their end instead (as isql reads it), for trigger bodies,
# which hold semicolons of their own. Comments are lines of their own.
sql_statement() { # file, n
    [[ -r $1 ]] || firebird_admin_fail "cannot read $1" || return 1
    grep -v -E '^[[:space:]]*--' "$1" | awk -v n="$2" '
        { text = text $0 "\n" }
        END {
            term = ";"; count = 0
            for (;;) {
                sub(/^[[:space:]]+/, "", text)
                if (text == "") exit
                if (toupper(substr(text, 1, 8)) == "SET TERM") {
                    old = term
                    end = index(text, old)
                    if (end == 0) exit
                    term = substr(text, 9, end - 9)
                    gsub(/[[:space:]]/, "", term)
                    text = substr(text, end + length(old))
                    continue
                }
                end = index(text, term)
                statement = end ? substr(text, 1, end - 1) : text
                text = end ? substr(text, end + length(term)) : ""
                sub(/[[:space:]]+$/, "", statement)
                if (++count == n) { print statement; exit }
            }
        }'
}

historico_statement() {
    sql_statement "$HISTORICO_SQL" "$1"
}

# Runs the Nth statement of an SQL file of ours and commits it. isql is told another end of
# statement, so that a trigger's body reaches the server whole.
run_sql_statement() { # user, password, database, file, n
    local statement
    statement=$(sql_statement "$4" "$5") || return 1
    [[ -n $statement ]] || firebird_admin_fail "$4 has no statement $5" || return 1
    as_user "$1" "$2" <<SQL
CONNECT '$3';
SET TERM ^ ;
${statement}^
COMMIT^
SET TERM ; ^
SQL
}

run_historico_statement() { # user, password, database, n
    run_sql_statement "$1" "$2" "$3" "$HISTORICO_SQL" "$4"
}

# Runs the Nth statement of the file when the query finds none of what it makes; says which on
# standard output.
ensure_sql_part() { # user, password, database, file, n, what, query
    if [[ $(value_as "$1" "$2" "$3" "$7") == 0 ]]; then
        run_sql_statement "$1" "$2" "$3" "$4" "$5" || return 1
        echo "$6 created"
    else
        echo "$6 already exists"
    fi
}

# The same for historico.sql.
ensure_part() { # user, password, database, n, what, query
    ensure_sql_part "$1" "$2" "$3" "$HISTORICO_SQL" "$4" "$5" "$6"
}

# Says what it did on standard output, one line for each table and each index.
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
        "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'ENTRADAS';" || return 1
    # The history came to list each event's desk after ENTRADAS was made.
    ensure_part "$user" "$password" "$database" 4 "index ENTRADAS_HISTORICO" \
        "SELECT COUNT(*) FROM RDB\$INDICES WHERE RDB\$INDEX_NAME = 'ENTRADAS_HISTORICO';"
}

# What a central log adds, the site's feed (central-log.sql), on a log that ensure_historico has
# made whole; rows stay as they are. Says what it did on standard output, one line for each part.
ensure_central_log() {
    local user=$1 password=$2 database=$3 part=0 what query
    local -a parts=(
        "table ATENDIMENTOS" "$(relation_query ATENDIMENTOS)"
        "index ATENDIMENTOS_ENTRADA" "SELECT COUNT(*) FROM RDB\$INDICES WHERE RDB\$INDEX_NAME = 'ATENDIMENTOS_ENTRADA';"
        "index ENTRADAS_RECEBIDO" "SELECT COUNT(*) FROM RDB\$INDICES WHERE RDB\$INDEX_NAME = 'ENTRADAS_RECEBIDO';"
        "trigger ENTRADAS_AVISO" "$(trigger_query ENTRADAS_AVISO)"
        "trigger ATENDIMENTOS_AVISO" "$(trigger_query ATENDIMENTOS_AVISO)"
        "unique key ATENDIMENTOS_MESA" "SELECT COUNT(*) FROM RDB\$RELATION_CONSTRAINTS WHERE RDB\$CONSTRAINT_NAME = 'ATENDIMENTOS_MESA';"
        # The server's stamps came later: what an older feed lacks is added, its rows kept.
        "table MESAS" "$(relation_query MESAS)"
        "sequence ENTRADAS_NUMERO" "$(sequence_query ENTRADAS_NUMERO)"
        "sequence ATENDIMENTOS_NUMERO" "$(sequence_query ATENDIMENTOS_NUMERO)"
        "exception CONTA_SEM_MESA" "SELECT COUNT(*) FROM RDB\$EXCEPTIONS WHERE RDB\$EXCEPTION_NAME = 'CONTA_SEM_MESA';"
        "exception DIARIO_DE_OUTRA_MESA" "SELECT COUNT(*) FROM RDB\$EXCEPTIONS WHERE RDB\$EXCEPTION_NAME = 'DIARIO_DE_OUTRA_MESA';"
        "function MESA_DA_CONTA" "SELECT COUNT(*) FROM RDB\$FUNCTIONS WHERE RDB\$FUNCTION_NAME = 'MESA_DA_CONTA';"
        "trigger ENTRADAS_CARIMBO" "$(trigger_query ENTRADAS_CARIMBO)"
        "trigger ATENDIMENTOS_CARIMBO" "$(trigger_query ATENDIMENTOS_CARIMBO)"
        "MESA_DA_CONTA's right to read MESAS" "$(privilege_query MESA_DA_CONTA S MESAS)"
        "MESA_DA_CONTA's right to CONTA_SEM_MESA" "$(privilege_query MESA_DA_CONTA G CONTA_SEM_MESA)"
        "ENTRADAS_CARIMBO's right to DIARIO_DE_OUTRA_MESA" "$(privilege_query ENTRADAS_CARIMBO G DIARIO_DE_OUTRA_MESA)"
        "ENTRADAS_CARIMBO's right to MESA_DA_CONTA" "$(privilege_query ENTRADAS_CARIMBO X MESA_DA_CONTA)"
        "ATENDIMENTOS_CARIMBO's right to MESA_DA_CONTA" "$(privilege_query ATENDIMENTOS_CARIMBO X MESA_DA_CONTA)"
        "ENTRADAS_CARIMBO's right to ENTRADAS_NUMERO" "$(privilege_query ENTRADAS_CARIMBO G ENTRADAS_NUMERO)"
        "ATENDIMENTOS_CARIMBO's right to ATENDIMENTOS_NUMERO" "$(privilege_query ATENDIMENTOS_CARIMBO G ATENDIMENTOS_NUMERO)"
        "ENTRADAS_CARIMBO's right to read ENTRADAS" "$(privilege_query ENTRADAS_CARIMBO S ENTRADAS)"
    )
    while ((part * 2 < ${#parts[@]})); do
        what=${parts[part * 2]} query=${parts[part * 2 + 1]}
        part=$((part + 1))
        if [[ $what == "unique key ATENDIMENTOS_MESA" ]]; then
            merge_repeated_attendances "$user" "$password" "$database" "$query" || return 1
        fi
        ensure_sql_part "$user" "$password" "$database" "$CENTRAL_LOG_SQL" "$part" "$what" "$query" ||
            return 1
    done
    continue_numbering "$user" "$password" "$database" ENTRADAS ENTRADAS_NUMERO &&
        continue_numbering "$user" "$password" "$database" ATENDIMENTOS ATENDIMENTOS_NUMERO
}

relation_query() { echo "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = '$1';"; }
trigger_query() { echo "SELECT COUNT(*) FROM RDB\$TRIGGERS WHERE RDB\$TRIGGER_NAME = '$1';"; }
sequence_query() { echo "SELECT COUNT(*) FROM RDB\$GENERATORS WHERE RDB\$GENERATOR_NAME = '$1';"; }
privilege_query() { # grantee, privilege letter, object
    echo "SELECT COUNT(*) FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = '$1' AND RDB\$PRIVILEGE = '$2' AND RDB\$RELATION_NAME = '$3';"
}

# Numbers above this one were never given by the server: an insert gave them (an older feed took
# any number). A sequence continued after them would soon run out.
readonly HIGHEST_SERVER_NUMBER=4611686018427387904

# The table's numbers go on from the sequence after every number that the rows and the table's
# own identity have used, so that no desk finds them going backwards; a sequence that is there
# already is only ever moved forward. Says so when it moves it, and names the rows whose numbers
# the server never gave.
continue_numbering() { # user, password, database, table, sequence
    local user=$1 password=$2 database=$3 table=$4 sequence=$5 identity used current foreign
    identity=$(value_as "$user" "$password" "$database" "SELECT TRIM(RDB\$GENERATOR_NAME) FROM RDB\$RELATION_FIELDS
        WHERE RDB\$RELATION_NAME = '${table}' AND RDB\$FIELD_NAME = 'ID';") || return 1
    [[ $identity =~ ^RDB\$[0-9]+$ ]] && identity="GEN_ID(${identity}, 0)" || identity=0
    used=$(value_as "$user" "$password" "$database" "SELECT MAXVALUE(COALESCE(MAX(ID), 0), ${identity})
        FROM ${table} WHERE ID < ${HIGHEST_SERVER_NUMBER};") || return 1
    current=$(value_as "$user" "$password" "$database" "SELECT GEN_ID(${sequence}, 0) FROM RDB\$DATABASE;") || return 1
    [[ $used =~ ^-?[0-9]+$ && $current =~ ^-?[0-9]+$ ]] ||
        firebird_admin_fail "cannot read the numbers of ${table} (${used}, ${current})" || return 1
    if ((current < used)); then
        as_user "$user" "$password" >/dev/null <<SQL || return 1
CONNECT '${database}';
ALTER SEQUENCE ${sequence} RESTART WITH ${used};
COMMIT;
SQL
        echo "${table} numbered from ${sequence} after ${used}"
    fi
    foreign=$(value_as "$user" "$password" "$database" "SELECT COUNT(*) FROM ${table} WHERE ID >= ${HIGHEST_SERVER_NUMBER};") || return 1
    if [[ $foreign != 0 ]]; then
        echo "${table}: ${foreign} rows carry numbers that an insert gave (from ${HIGHEST_SERVER_NUMBER} on); they stay, and new rows are numbered below them"
    fi
}

# The program's rights on its log and no more: it appends, reads, and stores comments; it changes
# no logged alarm and removes nothing. Whatever else the account may do to the log's tables goes
# (an older set-up let it update every column of HISTORICO); what it keeps is never taken away
# meanwhile, so a desk that is writing goes on.
grant_program_rights() { # user, password, database, account, central (yes for the site's feed)
    local wanted=" HISTORICO:S: HISTORICO:I: HISTORICO:U:COMENTARIO ENTRADAS:S: ENTRADAS:I: "
    [[ ${5:-} != yes ]] || wanted+="ATENDIMENTOS:S: ATENDIMENTOS:I: "
    revoke_rights_but "$1" "$2" "$3" "$4" "$wanted" || return 1
    as_user "$1" "$2" <<SQL
CONNECT '$3';
GRANT SELECT, INSERT ON HISTORICO TO USER $4;
GRANT UPDATE (COMENTARIO) ON HISTORICO TO USER $4;
GRANT SELECT, INSERT ON ENTRADAS TO USER $4;
$([[ ${5:-} != yes ]] || echo "GRANT SELECT, INSERT ON ATENDIMENTOS TO USER $4;")
COMMIT;
SQL
}

# Every right of the account on the log's tables, whoever granted it.
revoke_program_rights() { # user, password, database, account
    revoke_rights_but "$1" "$2" "$3" "$4" " "
}

# Takes from the account every right on a table of the log that is not among `wanted`
# (" TABLE:LETTER:COLUMN ...", the letters of RDB$USER_PRIVILEGES); says nothing.
revoke_rights_but() { # user, password, database, account, wanted
    local right table letter column grantor privilege
    for right in $(rows_as "$1" "$2" "$3" "SELECT TRIM(RDB\$RELATION_NAME) || ':' || TRIM(RDB\$PRIVILEGE)
            || ':' || COALESCE(TRIM(RDB\$FIELD_NAME), '') || ':' || TRIM(RDB\$GRANTOR)
        FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = '$4' AND RDB\$USER_TYPE = 8
            AND RDB\$OBJECT_TYPE = 0 AND RDB\$RELATION_NAME NOT STARTING WITH 'RDB\$';"); do
        IFS=: read -r table letter column grantor <<<"$right"
        [[ $5 == *" ${table}:${letter}:${column} "* ]] && continue
        case $letter in
        S) privilege=SELECT ;; I) privilege=INSERT ;; U) privilege=UPDATE ;; D) privilege=DELETE ;;
        R) privilege=REFERENCES ;; *) continue ;;
        esac
        [[ -z $column ]] || privilege+=" (${column})"
        as_user "$1" "$2" >/dev/null <<SQL || return 1
CONNECT '$3';
REVOKE ${privilege} ON ${table} FROM USER $4 GRANTED BY ${grantor};
COMMIT;
SQL
    done
}

# The rows of a one-column query, one a line, without the blanks that isql pads them with.
rows_as() { # user, password, database, query
    as_user "$1" "$2" <<SQL | awk 'NF { $1 = $1; print }'
SET HEADING OFF;
CONNECT '$3';
$4
SQL
}

# The account of a desk of the site: VORLEN_ and the desk's name in capitals, "-" as "_".
desk_account() {
    local name=${1^^}
    echo "VORLEN_${name//-/_}"
}

# The desk's name for the server's stamps on what ACCOUNT writes; an account that is a desk
# already keeps its name.
add_site_desk() { # user, password, database, account, desk
    as_user "$1" "$2" >/dev/null <<SQL
CONNECT '$3';
UPDATE OR INSERT INTO MESAS (CONTA, MESA) VALUES ('$4', '$5') MATCHING (CONTA);
COMMIT;
SQL
}

# Before the key on an attendance's entry and desk: an older program recorded an attendance
# again when the answer to its commit was lost. Of the rows of one desk for one alarm the
# earliest stays (the others say the same, or that the desk attended again later); every other
# row stays as it is. Runs only while the key (QUERY counts it) is missing.
merge_repeated_attendances() { # user, password, database, query
    local repeated
    [[ $(value_as "$1" "$2" "$3" "$4") == 0 ]] || return 0
    local later="FROM ATENDIMENTOS A WHERE EXISTS (SELECT 1 FROM ATENDIMENTOS B
        WHERE B.DIARIO = A.DIARIO AND B.SEQUENCIA = A.SEQUENCIA AND B.MESA = A.MESA
          AND (B.ATENDIDO < A.ATENDIDO OR (B.ATENDIDO = A.ATENDIDO AND B.ID < A.ID)))"
    repeated=$(value_as "$1" "$2" "$3" "SELECT COUNT(*) ${later};") || return 1
    [[ $repeated =~ ^[0-9]+$ ]] || firebird_admin_fail "cannot count the repeated attendances" ||
        return 1
    ((repeated > 0)) || return 0
    as_user "$1" "$2" <<SQL || return 1
CONNECT '$3';
DELETE ${later};
COMMIT;
SQL
    echo "${repeated} repeated attendances merged (one row for each desk and alarm)"
}

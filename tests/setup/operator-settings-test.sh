#!/usr/bin/env bash
# The system-wide settings file serves every operator and nobody else: the set-up tool puts the
# user who ran it through sudo and each user named with --operator into the group vorlen; such a
# user, without a settings file of their own, starts with the event log's account; a user
# outside the group can read neither the file nor the password.
#
# The user outside the group is told, on standard error and in the details of the start's error
# box, which file could not be read, why, and the command that makes them an operator.
#
#   operator-settings-test.sh SETUP SETTINGS_CHECK [VORLEN]
#
# Runs as root. Creates throwaway users and removes them again, whatever happens. With VORLEN and
# a display (DISPLAY), the outsider also starts the real program there, in a network namespace
# of its own where no server answers and port 4000 is free.
# shellcheck disable=SC2016,SC2317 # the checks run their own shells, or are functions check() calls
set -Eeuo pipefail
# A step that ends the test early says which.
trap 'echo "operator-settings-test: FAILED at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

[[ $# -eq 2 || $# -eq 3 ]] || { echo "usage: $0 SETUP SETTINGS_CHECK [VORLEN]" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "operator-settings-test.sh: run as root" >&2; exit 2; }
readonly SETUP=$1
readonly SYSTEM_FILE=/etc/xdg/vorlen/vorlen.conf

# Short names: some tools cut user names after eight characters.
readonly OPERATOR=vop$$ INVOKER=vsu$$ OUTSIDER=vout$$
WORK=$(mktemp -d)
readonly WORK
readonly TEST_NAME=operator-settings-test
# shellcheck source=tests/setup/throwaway.sh
source "$(dirname "${BASH_SOURCE[0]}")/throwaway.sh"
# The outsider's vorlen runs under runuser, whose process this is; the program is its child.
OUTSIDER_VORLEN=
end_outsider_vorlen() {
    [[ -n $OUTSIDER_VORLEN ]] || return 0
    local program
    program=$(ps -o pid= --ppid "$OUTSIDER_VORLEN" | tr -d "[:space:]" || true)
    kill -TERM "${program:-$OUTSIDER_VORLEN}" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$OUTSIDER_VORLEN" 2>/dev/null || break
        sleep 0.1
    done
    [[ -z $program ]] || kill -KILL "$program" 2>/dev/null || true
    kill -KILL "$OUTSIDER_VORLEN" 2>/dev/null || true
    wait "$OUTSIDER_VORLEN" 2>/dev/null || true
    OUTSIDER_VORLEN=
}
cleanup() {
    trap - ERR
    end_outsider_vorlen
    # The system-wide file moved aside for the fresh machine's run, where that run wrote none.
    [[ ! -e $WORK/system.conf || -e $SYSTEM_FILE ]] || mv "$WORK/system.conf" "$SYSTEM_FILE"
    remove_throwaway_users "$OPERATOR" "$INVOKER" "$OUTSIDER"
    rm -rf "$WORK"
}
trap cleanup EXIT
add_throwaway_users "vorlen settings test" "$OPERATOR" "$INVOKER" "$OUTSIDER"
# Where every user can run it, whatever the modes of the build folder's parents.
chmod 0755 "$WORK"
install -m 0755 "$2" "$WORK/settings_check"
[[ $# -lt 3 ]] || install -m 0755 "$3" "$WORK/vorlen"

# As a user starts the program from a desktop session: a clean environment and the user's groups.
# A sanitizer build keeps the sanitizers' options, which the suite sets for every test.
as_user() { # user, command...
    local user=$1
    shift
    runuser -u "$user" -- env -i HOME="$(getent passwd "$user" | cut -d: -f6)" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
        ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} "$@"
}

show() { # user, what the check said
    local line
    while IFS= read -r line; do echo "    $1: $line"; done <<<"$2"
}
in_group() { id -nG "$1" | tr ' ' '\n' | grep -qx vorlen; }
not_in_group() { ! in_group "$1"; }
cannot_read() { ! runuser -u "$1" -- cat "$2" >/dev/null 2>&1; }
refuses_unknown_operator() { ! "$SETUP" --operator "no-such-user-$$" >/dev/null 2>&1; }

check "an unknown operator is refused" refuses_unknown_operator

# A machine that was never set up has no system-wide file yet: the set-up says what it does on
# standard output and nothing on standard error. Run by root, whose own settings hold the
# account's password (the suite's set-up made them), it keeps that password and writes the
# system-wide file anew in place of the one moved aside.
[[ ! -e $SYSTEM_FILE ]] || mv "$SYSTEM_FILE" "$WORK/system.conf"
fresh_errors=$("$SETUP" 2>&1 >/dev/null) || true
show root "$fresh_errors"
check "on a machine without the system-wide file the set-up writes no error" \
    test -z "$fresh_errors"
check "and writes the system-wide file" test -e "$SYSTEM_FILE"

SUDO_USER=$INVOKER "$SETUP" --operator "$OPERATOR"

check "system-wide file is root:vorlen, mode 0640" \
    test "$(stat -c '%U:%G %a' "$SYSTEM_FILE")" = "root:vorlen 640"
check "the user who ran sudo is in group vorlen" in_group "$INVOKER"
check "the named operator is in group vorlen" in_group "$OPERATOR"
check "others are not in group vorlen" not_in_group "$OUTSIDER"

operator_says=$(as_user "$OPERATOR" "$WORK/settings_check" 2>&1) || true
show "$OPERATOR" "$operator_says"
check "the operator starts with the account VORLEN from the system-wide file" \
    grep -qx 'user_name=VORLEN' <<<"$operator_says"
check "the operator's account reaches the event log" \
    grep -q '^attached to ' <<<"$operator_says"

outsider_says=$(as_user "$OUTSIDER" "$WORK/settings_check" 2>&1) || true
show "$OUTSIDER" "$outsider_says"
check "a user outside the group cannot read the system-wide file" \
    cannot_read "$OUTSIDER" "$SYSTEM_FILE"
check "a user outside the group does not get the account" \
    grep -qx 'user_name=sysdba' <<<"$outsider_says"
readonly UNREADABLE="The settings file ${SYSTEM_FILE} cannot be read (permission denied)"
readonly REMEDY="sudo vorlen-setup-database --operator ${OUTSIDER}"
check "the outsider is told which file and why, on standard error" \
    grep -q -F "vorlen.eventlog: ${UNREADABLE}" <<<"$outsider_says"
check "and the command that makes them an operator" grep -q -F "$REMEDY" <<<"$outsider_says"
check "an operator is told nothing of the kind" \
    bash -c '! grep -q -F "cannot be read" <<<"$1"' check "$operator_says"

# The real program, as the outsider starts it from the desktop: the start fails with the design's
# box, whose details (written to standard error when vorlen.program's debug lines are on) say
# the same.
if [[ -x $WORK/vorlen && -n ${DISPLAY:-} ]]; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' outsider \
        runuser -u "$OUTSIDER" -- env -i HOME="$(getent passwd "$OUTSIDER" | cut -d: -f6)" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" QT_LOGGING_RULES="vorlen.program.debug=true" \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
        ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} "$WORK/vorlen" >"$WORK/outsider-vorlen.log" 2>&1 &
    OUTSIDER_VORLEN=$!
    for _ in $(seq 300); do
        grep -q -F "vorlen: details: " "$WORK/outsider-vorlen.log" && break
        kill -0 "$OUTSIDER_VORLEN" 2>/dev/null || break
        sleep 0.1
    done
    show "$OUTSIDER (vorlen)" "$(cat "$WORK/outsider-vorlen.log")"
    check "the outsider's vorlen says which file and why, on standard error" \
        grep -q -F "vorlen: event log: ${UNREADABLE}" "$WORK/outsider-vorlen.log"
    check "its start fails with the design's box" \
        grep -qx -F "vorlen: Transaction is not active." "$WORK/outsider-vorlen.log"
    check "whose details name the file, why and the command" \
        grep -q -F -e "vorlen: details: ${UNREADABLE}" "$WORK/outsider-vorlen.log"
    check "the details' command names the outsider" \
        bash -c 'grep "^vorlen: details: " "$1" | grep -q -F "$2"' check "$WORK/outsider-vorlen.log" "$REMEDY"
    end_outsider_vorlen
else
    echo "${TEST_NAME}: no display or no vorlen given: the outsider's start is not tried"
fi

exit $failed

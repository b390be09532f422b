#!/usr/bin/env bash
# The system-wide settings file serves every operator and nobody else: the set-up tool puts the
# user who ran it through sudo and each user named with --operator into the group vorlen; such a
# user, without a settings file of their own, starts with the event log's account; a user
# outside the group can read neither the file nor the password.
#
#   operator-settings-test.sh SETUP SETTINGS_CHECK
#
# Runs as root. Creates throwaway users and removes them again, whatever happens.
# shellcheck disable=SC2317 # the checks are functions that check() calls
set -Eeuo pipefail
# A step that ends the test early says which.
trap 'echo "operator-settings-test: FAILED at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

[[ $# -eq 2 ]] || { echo "usage: $0 SETUP SETTINGS_CHECK" >&2; exit 2; }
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
cleanup() {
    trap - ERR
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

# As a user starts the program from a desktop session: a clean environment and the user's groups.
# A sanitizer build keeps the sanitizers' options, which the suite sets for every test.
as_user() { # user, command...
    local user=$1
    shift
    runuser -u "$user" -- env -i HOME="$(getent passwd "$user" | cut -d: -f6)" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
        ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} "$@"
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

exit $failed

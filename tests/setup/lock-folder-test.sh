#!/usr/bin/env bash
# The server keeps its lock files in /tmp/firebird, and /tmp is everybody's: whoever makes that
# folder first, or plants a link or a file under its name, must not have the server's start take
# it over. firebird-server.sh refuses to start the server then, says why, and leaves the planted
# thing as it was; a missing folder it makes itself, the server's own.
#
#   lock-folder-test.sh FIREBIRD_SERVER
#
# Runs as root. Stops the shared server and starts it again, whatever happens. Where systemd runs
# the server, the folder is its business and the test has nothing to check.
# shellcheck disable=SC2317 # the checks are functions that check() calls
set -Eeuo pipefail
# A step that ends the test early says which.
trap 'echo "lock-folder-test: FAILED at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

[[ $# -eq 1 ]] || { echo "usage: $0 FIREBIRD_SERVER" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "lock-folder-test.sh: run as root" >&2; exit 2; }
readonly SERVER_SCRIPT=$1
readonly FOLDER=/tmp/firebird
readonly TEST_NAME=lock-folder-test
# shellcheck source=tests/setup/throwaway.sh
source "$(dirname "${BASH_SOURCE[0]}")/throwaway.sh"

if [[ -d /run/systemd/system && "$(cat /proc/1/comm 2>/dev/null)" == systemd ]]; then
    echo "lock-folder-test: systemd runs the server here; nothing to check"
    exit 0
fi

WORK=$(mktemp -d)
readonly WORK
cleanup() {
    set +e
    trap - ERR
    "$SERVER_SCRIPT" stop >/dev/null
    # Whatever a case planted goes; the server's own folder comes back as it was.
    rm -rf "$FOLDER"
    [[ ! -e $WORK/server-folder ]] || mv "$WORK/server-folder" "$FOLDER"
    "$SERVER_SCRIPT" start >/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
"$SERVER_SCRIPT" stop >/dev/null
[[ ! -e $FOLDER ]] || mv "$FOLDER" "$WORK/server-folder"

# What a planted thing looks like, to see afterwards that nobody changed it.
describe() { stat -c '%F %U:%G %a' "$@"; }

# Each case: what is planted under the folder's name (a command run with the name), then a start.
plant_foreign_folder() { mkdir -m 0777 "$1" && chown nobody:nogroup "$1"; }
plant_link() { mkdir -m 0700 "$WORK/elsewhere" && ln -s "$WORK/elsewhere" "$1"; }
plant_file() { install -m 0666 /dev/null "$1"; }

for plant in plant_foreign_folder plant_link plant_file; do
    "$SERVER_SCRIPT" stop >/dev/null
    rm -rf "$FOLDER" "$WORK/elsewhere"
    "$plant" "$FOLDER"
    before="$(describe "$FOLDER") / $(describe -L "$FOLDER" 2>/dev/null)"
    said=$("$SERVER_SCRIPT" start 2>&1) && started=yes || started=no
    echo "    ${plant}: ${said//$'\n'/ | }"
    check "${plant}: the server's start is refused" test "$started" = no
    check "${plant}: the refusal names the folder" grep -q "$FOLDER" <<<"$said"
    check "${plant}: the planted thing is left as it was" \
        test "$before" = "$(describe "$FOLDER") / $(describe -L "$FOLDER" 2>/dev/null)"
done

"$SERVER_SCRIPT" stop >/dev/null
rm -rf "$FOLDER"
check "without the folder the server starts" "$SERVER_SCRIPT" start
check "and the folder it made is the server's own" \
    test "$(describe "$FOLDER")" = "directory firebird:firebird 770"

exit $failed

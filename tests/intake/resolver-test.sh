#!/usr/bin/env bash
# A resolver that cannot answer at the start (a DNS server out of reach, as on a laptop whose
# network comes up after the login) does not stop the receiver: it listens on every address, as
# for a host name that does not resolve, and says so once on standard error.
#
#   resolver-test.sh LISTENER_CHECK
#
# Runs as root. The listener runs in namespaces of the test's own: a network namespace where a
# "DNS server" on 127.0.0.1:53 swallows every query and never answers, a mount namespace whose
# resolv.conf names it and whose hosts file does not name the host (Debian's maps the host name
# to a loopback address), and a host name of its own. No query leaves that namespace.
# shellcheck disable=SC2016 # expanded by the inner shell
set -Eeuo pipefail
trap 'echo "resolver-test: FAILED at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

[[ $# -eq 1 ]] || { echo "usage: $0 LISTENER_CHECK" >&2; exit 2; }
[[ $EUID -eq 0 ]] || { echo "resolver-test.sh: run as root" >&2; exit 2; }
readonly CHECK=$1 HOST_NAME=vorlen-no-dns
WORK=$(mktemp -d)
readonly WORK
trap 'rm -rf "$WORK"' EXIT
readonly TEST_NAME=resolver-test
# shellcheck source=tests/setup/throwaway.sh
source "$(dirname "${BASH_SOURCE[0]}")/../setup/throwaway.sh"

printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:2\n' >"$WORK/resolv.conf"
printf '127.0.0.1 localhost\n' >"$WORK/hosts"
cat >"$WORK/silent-dns.py" <<'PY'
import socket, sys
# Takes every query and answers none, until the listener's run ends it.
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
print("ready", flush=True)
queries = 0
server.settimeout(30)
try:
    while True:
        server.recvfrom(512)
        queries += 1
        with open(sys.argv[1], "w") as count:
            count.write(str(queries))
except socket.timeout:
    pass
PY

unshare --mount --net --uts -- sh -c '
    ip link set lo up
    hostname "$1"
    mount --bind "$2/resolv.conf" /etc/resolv.conf
    mount --bind "$2/hosts" /etc/hosts
    python3 "$2/silent-dns.py" "$2/queries" >"$2/dns.log" 2>&1 &
    dns=$!
    for _ in $(seq 50); do grep -q ready "$2/dns.log" 2>/dev/null && break; sleep 0.1; done
    "$3" >"$2/out" 2>"$2/err"
    echo $? >"$2/status"
    kill "$dns"' resolver "$HOST_NAME" "$WORK" "$CHECK"

out=$(cat "$WORK/out") err=$(cat "$WORK/err")
echo "    said: ${out}"
echo "    standard error: ${err//$'\n'/$'\n'    }"
check "the resolver was asked and did not answer" test "$(cat "$WORK/queries" 2>/dev/null || echo 0)" -gt 0
check "the listener opens" test "$(cat "$WORK/status")" = 0
check "on every address" grep -q '^listening on 0\.0\.0\.0:' <<<"$out"
check "standard error says so once, naming the host" \
    test "$(grep -c -F "vorlen: receiver: " <<<"$err" || true)" = 1
check "and why" grep -q -F "${HOST_NAME}" <<<"$err"
exit $failed

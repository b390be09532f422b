#!/usr/bin/env bash
# Sends one test alarm to the Vorlen running on this machine, as a panic button on the network
# would: from a network namespace of its own (the receiver answers on the sender's port 4000,
# which Vorlen itself holds on this host), to the address Vorlen listens on. Needs root for the
# namespace.
#
#   scripts/send-test-alarm.sh [LOCATION [MESSAGE]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
LOCATION=${1:-Recepção}
MESSAGE=${2:-Alarme de teste}
SEND=${VORLEN_SEND:-build/vorlen-send}
# Named after this run, so that two runs do not tear down each other's link.
NS=vorlen-test-button-$$
LINK=vtb$$
HOST_END=10.231.254.1

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Vorlen binds the address its host name resolves to, or all addresses where that is a loopback
# address or does not resolve. Only in the second case does the near end of our link reach it.
listening=$(ss -H -l -u -n 'sport = :4000' | awk '{ print $4 }' | head -n 1)
case $listening in
'')
    echo "send-test-alarm.sh: nothing listens on UDP port 4000 here; is Vorlen running?" >&2
    exit 1
    ;;
0.0.0.0:4000 | \*:4000) TARGET=$HOST_END ;;
*) TARGET=${listening%:4000} ;;
esac

cleanup() {
    sudo_if_needed scripts/netns.sh del "$NS" "$LINK"
}
trap cleanup EXIT
# Links of earlier runs that were killed; deleting the namespace takes the veth pair with it.
for old in /run/netns/vorlen-test-button-*; do
    if [ -e "$old" ] && [ ! -d "/proc/${old##*-}" ]; then
        sudo_if_needed ip netns del "${old##*/}" 2>/dev/null || true
    fi
done

# A link that exists only between this host and the namespace; the host's other addresses lie
# beyond its near end.
sudo_if_needed scripts/netns.sh add "$NS" 10.231.254.2 "$LINK" "$HOST_END"
sudo_if_needed ip netns exec "$NS" ip route add default via "$HOST_END"
sudo_if_needed ip netns exec "$NS" "$SEND" "$TARGET" "$LOCATION" "$MESSAGE"

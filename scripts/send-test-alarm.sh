#!/usr/bin/env bash
# Sends one test alarm to the Vorlen running on this machine, as a panic button on the network
# would: from a network namespace of its own (the receiver answers on the sender's port 4000,
# which Vorlen itself holds on this host). Needs root for the namespace.
#
#   scripts/send-test-alarm.sh [LOCATION [MESSAGE]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
LOCATION=${1:-Recepção}
MESSAGE=${2:-Alarme de teste}
SEND=${VORLEN_SEND:-build/vorlen-send}
NS=vorlen-test-button
LINK=vtestbtn0

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

cleanup() {
    sudo_if_needed ip netns del "$NS" 2>/dev/null || true
    sudo_if_needed ip link del "$LINK" 2>/dev/null || true
}
trap cleanup EXIT
cleanup

# A link that exists only between this host and the namespace.
sudo_if_needed sh -e -c "
    ip netns add $NS
    ip link add $LINK type veth peer name ${LINK}p
    ip link set ${LINK}p netns $NS
    ip addr add 10.231.254.1/30 dev $LINK
    ip link set $LINK up
    ip netns exec $NS ip addr add 10.231.254.2/30 dev ${LINK}p
    ip netns exec $NS ip link set ${LINK}p up
    ip netns exec $NS ip link set lo up"
sudo_if_needed ip netns exec "$NS" "$SEND" 10.231.254.1 "$LOCATION" "$MESSAGE"

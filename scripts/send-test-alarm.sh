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
    sudo_if_needed scripts/netns.sh del "$NS" "$LINK"
}
trap cleanup EXIT
cleanup

# A link that exists only between this host and the namespace.
sudo_if_needed scripts/netns.sh add "$NS" 10.231.254.2 "$LINK" 10.231.254.1
sudo_if_needed ip netns exec "$NS" "$SEND" 10.231.254.1 "$LOCATION" "$MESSAGE"

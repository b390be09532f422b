#!/usr/bin/env bash
# The network namespaces of tests, benchmarks and test alarms: a namespace of their own joined by
# a veth pair to this host (or to a second namespace), so that a simulated panic button has an
# address of its own and its traffic never leaves the machine. Runs as root.
#
#   netns.sh add NAME ADDRESS LINK PEER_ADDRESS [PEER_NAMESPACE]
#       creates namespace NAME with ADDRESS/30 on interface LINKp, and the other end LINK with
#       PEER_ADDRESS/30 on this host, or in namespace PEER_NAMESPACE (created too); loopback up
#   netns.sh del NAME [LINK] [PEER_NAMESPACE]
#       removes them again; what is already gone is no error
#
# A failed `add` leaves nothing of NAME, LINK and PEER_NAMESPACE behind.
set -euo pipefail

usage() {
    echo "usage: $0 add NAME ADDRESS LINK PEER_ADDRESS [PEER_NAMESPACE] | del NAME [LINK] [PEER_NAMESPACE]" >&2
    exit 2
}

remove() { # name, link, peer namespace
    ip netns del "$1" 2>/dev/null || true
    if [ -n "${3:-}" ]; then
        ip netns del "$3" 2>/dev/null || true
    elif [ -n "${2:-}" ]; then
        ip link del "$2" 2>/dev/null || true
    fi
}

case ${1:-} in
add)
    if [ $# -lt 5 ] || [ $# -gt 6 ]; then usage; fi
    name=$2 address=$3 link=$4 peer_address=$5 peer=${6:-}
    trap 'remove "$name" "$link" "$peer"' ERR
    ip netns add "$name"
    if [ -n "$peer" ]; then
        ip netns add "$peer"
        ip link add "$link" netns "$peer" type veth peer name "${link}p" netns "$name"
        ip -n "$peer" addr add "$peer_address/30" dev "$link"
        ip -n "$peer" link set lo up
        ip -n "$peer" link set "$link" up
    else
        ip link add "$link" type veth peer name "${link}p" netns "$name"
        ip addr add "$peer_address/30" dev "$link"
        ip link set "$link" up
    fi
    ip -n "$name" addr add "$address/30" dev "${link}p"
    ip -n "$name" link set lo up
    ip -n "$name" link set "${link}p" up
    ;;
del)
    if [ $# -lt 2 ] || [ $# -gt 4 ]; then usage; fi
    remove "$2" "${3:-}" "${4:-}"
    ;;
*)
    usage
    ;;
esac

#!/usr/bin/env bash
# Drives a running vorlen through a full run, as an operator and a panic button would: waits for
# its tray icon, sends 100 alarms from a panic button host of its own, puts the alarm window away
# with "Fechar" and ends the program with "Sair" from the tray menu. Needs the rig's DISPLAY.
#
#   scripts/leak-run.sh PID VORLEN-SEND
set -euo pipefail
pid=$1
send=$2
NS=vorlen-leak-button
LINK=vleakbtn0

cleanup() {
    ip netns del "$NS" 2>/dev/null || true
    ip link del "$LINK" 2>/dev/null || true
}
trap cleanup EXIT
cleanup

tray_icon() {
    local panel
    for panel in $(xdotool search --name '^panel$' 2>/dev/null); do
        xwininfo -id "$panel" -tree | awk '/\("vorlen" / {print $1; exit}'
    done
}

for _ in $(seq 200); do
    [ -n "$(tray_icon)" ] && [ -n "$(xdotool search --name '^Vorlen 1.00$' 2>/dev/null)" ] && break
    sleep 0.1
done
sleep 1

ip netns add "$NS"
ip link add "$LINK" type veth peer name "${LINK}p"
ip link set "${LINK}p" netns "$NS"
ip addr add 10.231.253.1/30 dev "$LINK"
ip link set "$LINK" up
ip netns exec "$NS" ip addr add 10.231.253.2/30 dev "${LINK}p"
ip netns exec "$NS" ip link set "${LINK}p" up
ip netns exec "$NS" ip link set lo up

acked=0
for i in $(seq 100); do
    if ip netns exec "$NS" "$send" 10.231.253.1 "Sala $i" "Alarme $i" >/dev/null; then
        acked=$((acked + 1))
    fi
done
echo "leak-run: $acked of 100 alarms acknowledged"

window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Vorlen 1.00$' | head -n 1)
if [ -n "$window" ]; then
    eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print "x=" $NF} /Absolute upper-left Y/ {print "y=" $NF}')"
    xdotool mousemove $((x + 361)) $((y + 332)) sleep 0.2 click 1
fi
for _ in $(seq 50); do [ -n "$(tray_icon)" ] && break; sleep 0.1; done
# "Sair" from the icon's menu once the menu is up (one more untitled window of the program); a
# slow start may need a second click.
untitled() { xdotool search --all --onlyvisible --pid "$pid" --name '^$' 2>/dev/null | wc -l; }
for _ in 1 2 3; do
    before=$(untitled)
    xdotool mousemove --window "$(tray_icon)" 11 15 click 3
    for _ in $(seq 30); do [ "$(untitled)" -gt "$before" ] && break; sleep 0.1; done
    if [ "$(untitled)" -gt "$before" ]; then
        sleep 0.2
        xdotool key s
        break
    fi
done
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
echo "leak-run: vorlen did not end after Sair" >&2
kill "$pid"
exit 1

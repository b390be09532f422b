#!/usr/bin/env bash
# The desktop the tests run on when there is no display: Xvfb with openbox as window manager,
# trayer as notification area, and a PulseAudio server with a null sink whose monitor can be
# recorded. Starts only what it started; `stop` ends exactly that.
#
# The X server keeps its state when its last client leaves (-noreset): a server that resets
# between the readiness check and the window manager's start turns the window manager away.
#
# The X server takes the first free display number itself (Xvfb -displayfd), so that the rig
# never trips over another user's desktop; `start` says which it took and prints it in DISPLAY.
# VORLEN_RIG_DISPLAY=N asks for display :N instead. Each rig lives in its own folder
# (VORLEN_RIG_DIR, by default one per user), which keeps the number for the other commands.
#
# The rig has no session bus, and says so: DBUS_SESSION_BUS_ADDRESS names a socket in its folder
# that nobody listens on, so that a connection to the bus fails at once. Without any address,
# libdbus would autolaunch a bus for the display through dbus-launch (package dbus-x11, which a
# desktop machine has): Qt's accessibility bridge, which every widget program asks for the bus,
# then waits on a bus that outlives the test or never answers. A test that wants a bus brings
# its own (tests/support/PrivateSession).
#
#   scripts/rig.sh start    start the rig, print the variables to export (eval "$(rig.sh start)")
#   scripts/rig.sh stop     stop what `start` started
#   scripts/rig.sh env      print the variables again, for a rig that runs
#   scripts/rig.sh tray     restart the tray host (for tests of a tray host that comes back)
#   scripts/rig.sh sound-stop / sound-start   stop or start the sound server alone
set -euo pipefail

RIG_DIR=${VORLEN_RIG_DIR:-/tmp/vorlen-rig-$(id -u)}
DISPLAY_FILE=$RIG_DIR/display
SINK=vorlen_null
DISPLAY_NUMBER=$(cat "$DISPLAY_FILE" 2>/dev/null || true)

log() { echo "rig: $*" >&2; }

wait_for() { # seconds, description, command...
    local seconds=$1 what=$2; shift 2
    for _ in $(seq $((seconds * 10))); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    log "$what did not come up"; return 1
}

start_bg() { # name, command...; KEEP_FD=n keeps that descriptor open for the command
    local name=$1; shift
    (
        # The daemons outlive this script: a lock that its caller holds (flock on the shared
        # test lock, say) must not live on in them.
        for fd in "/proc/$BASHPID/fd/"*; do
            fd=${fd##*/}
            if [ "$fd" -gt 2 ] && [ "$fd" != "${KEEP_FD:-}" ]; then
                eval "exec $fd>&-" 2>/dev/null || true
            fi
        done
        exec "$@"
    ) >"$RIG_DIR/$name.log" 2>&1 &
    echo $! >"$RIG_DIR/$name.pid"
}

start_window_manager() {
    start_bg openbox env DISPLAY=":$DISPLAY_NUMBER" openbox --sm-disable
    # Openbox owns the screen once the root window names its check window ("window id # 0x...";
    # without one xprop says "no such atom on any window").
    wait_for 10 "openbox" sh -c "DISPLAY=:$DISPLAY_NUMBER xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
}

start_tray() {
    start_bg trayer env DISPLAY=":$DISPLAY_NUMBER" trayer --edge bottom --align right \
        --widthtype pixel --width 200 --heighttype pixel --height 32 --SetDockType true \
        --transparent false --tint 0x404040
    wait_for 10 "trayer" sh -c "DISPLAY=:$DISPLAY_NUMBER xwininfo -root -tree | grep -q '\"panel\"'"
}

start_sound() {
    # PulseAudio refuses to run as root without a private runtime directory.
    XDG_RUNTIME_DIR="$RIG_DIR/runtime" pulseaudio -D --exit-idle-time=-1 -n \
        --load="module-null-sink sink_name=$SINK" --load=module-native-protocol-unix \
        --log-target=file:"$RIG_DIR/pulseaudio.log" 2>>"$RIG_DIR/pulseaudio.log" ||
        log "pulseaudio did not start; sound tests will be skipped"
    wait_for 10 "pulseaudio" env XDG_RUNTIME_DIR="$RIG_DIR/runtime" pactl info ||
        true
    XDG_RUNTIME_DIR="$RIG_DIR/runtime" pactl set-default-sink "$SINK" 2>/dev/null || true
}

env_lines() {
    echo "export DISPLAY=:$DISPLAY_NUMBER"
    echo "export XDG_RUNTIME_DIR=$RIG_DIR/runtime"
    echo "export PULSE_SERVER=unix:$RIG_DIR/runtime/pulse/native"
    echo "export VORLEN_RIG_SINK=$SINK"
    echo "export DBUS_SESSION_BUS_ADDRESS=unix:path=$RIG_DIR/no-session-bus"
}

case ${1:-} in
start)
    mkdir -p "$RIG_DIR/runtime"
    chmod 700 "$RIG_DIR" "$RIG_DIR/runtime"
    if [ -f "$RIG_DIR/xvfb.pid" ] && kill -0 "$(cat "$RIG_DIR/xvfb.pid")" 2>/dev/null; then
        log "already running on :$DISPLAY_NUMBER"
        env_lines; exit 0
    fi
    # Xvfb writes the display number to descriptor 3 once it accepts connections.
    rm -f "$DISPLAY_FILE"
    if [ -n "${VORLEN_RIG_DISPLAY:-}" ]; then
        start_bg xvfb Xvfb ":$VORLEN_RIG_DISPLAY" -screen 0 1280x800x24 -dpi 96 -nolisten tcp -noreset
        echo "$VORLEN_RIG_DISPLAY" >"$DISPLAY_FILE"
    else
        KEEP_FD=3 start_bg xvfb Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp -noreset \
            3>"$DISPLAY_FILE"
        wait_for 20 "Xvfb" test -s "$DISPLAY_FILE"
    fi
    DISPLAY_NUMBER=$(tr -dc '0-9' <"$DISPLAY_FILE")
    wait_for 20 "Xvfb on :$DISPLAY_NUMBER" env DISPLAY=":$DISPLAY_NUMBER" xdpyinfo
    start_window_manager || {
        log "openbox said: $(cat "$RIG_DIR/openbox.log"); starting it again"
        start_window_manager
    }
    start_tray
    start_sound
    log "display :$DISPLAY_NUMBER with openbox, trayer and a null sound sink"
    env_lines
    ;;
stop)
    XDG_RUNTIME_DIR="$RIG_DIR/runtime" pulseaudio --kill 2>/dev/null || true
    for name in trayer openbox xvfb; do
        if [ -f "$RIG_DIR/$name.pid" ]; then
            kill "$(cat "$RIG_DIR/$name.pid")" 2>/dev/null || true
            rm -f "$RIG_DIR/$name.pid"
        fi
    done
    rm -f "$DISPLAY_FILE"
    ;;
tray)
    if [ -f "$RIG_DIR/trayer.pid" ]; then
        kill "$(cat "$RIG_DIR/trayer.pid")" 2>/dev/null || true
        sleep 0.5
    fi
    start_tray
    ;;
sound-stop)
    XDG_RUNTIME_DIR="$RIG_DIR/runtime" pulseaudio --kill 2>/dev/null || true
    ;;
sound-start)
    start_sound
    ;;
env)
    env_lines
    ;;
*)
    echo "usage: $0 start|stop|tray|sound-stop|sound-start|env" >&2; exit 2 ;;
esac

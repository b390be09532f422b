#!/usr/bin/env bash
# Everything an operator's machine needs, then Vorlen itself: installs the missing Debian
# packages, builds, provisions the Firebird server and the event log, and starts vorlen in the
# background. Without a display it starts the virtual desktop of the test rig and says how to
# look at it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# What building and running need; the tests' packages (GoogleTest, clang, LibreOffice, the checks
# of the Debian package...) wait for scripts/test.sh.
scripts/install-deps.sh
# Only what this script starts, configured without the tests (the preset "run", in build/ like
# scripts/test.sh's build, which configures them again).
scripts/build.sh run vorlen vorlen-send
# The settings file with the database account goes to the user who runs this script.
sudo_if_needed admin/setup-database.sh

if pgrep -u "$(id -u)" -x vorlen >/dev/null; then
    echo "run: vorlen is already running (pid $(pgrep -u "$(id -u)" -x vorlen))"
    exit 0
fi

virtual=no
if [ -z "${DISPLAY:-}" ]; then
    rig_env=$(scripts/rig.sh start)
    eval "$rig_env"
    # The rig's bus address names no bus (the tests' guard against an autolaunched one); vorlen
    # gets a bus of its own below.
    unset DBUS_SESSION_BUS_ADDRESS
    virtual=yes
fi

LOG_DIR=${XDG_STATE_HOME:-$HOME/.local/state}/vorlen
mkdir -p "$LOG_DIR"
# `vorlen --quit` reaches the running copy over the session bus. Where this session has none (the
# virtual desktop, a login without a desktop), vorlen gets one of its own that ends with it, and
# the closing words name its address.
quit_command="build/vorlen --quit"
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    nohup build/vorlen >>"$LOG_DIR/vorlen.log" 2>&1 </dev/null &
else
    bus_file=$LOG_DIR/session-bus
    rm -f "$bus_file"
    # shellcheck disable=SC2016 # expanded by the inner shell, inside the new session
    nohup dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1" && exec build/vorlen' \
        run "$bus_file" >>"$LOG_DIR/vorlen.log" 2>&1 </dev/null &
fi
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    echo "run: vorlen ended at once; its messages:" >&2
    tail -n 20 "$LOG_DIR/vorlen.log" >&2
    exit 1
fi

if [ -n "${bus_file:-}" ]; then
    quit_command="DBUS_SESSION_BUS_ADDRESS='$(cat "$bus_file")' $quit_command"
fi
echo "run: vorlen is running (pid $(pgrep -n -u "$(id -u)" -x vorlen || echo "$pid")), its icon is in the notification area; messages go to $LOG_DIR/vorlen.log"
if [ "$virtual" = yes ]; then
    cat <<INFO
run: there is no display here, so vorlen runs on the virtual display $DISPLAY
     (Xvfb with openbox, trayer and a silent PulseAudio sink).
     Screenshot:          DISPLAY=$DISPLAY import -window root vorlen.png
     Send a test alarm:   scripts/send-test-alarm.sh "Sala 12" "Alarme de teste"
     Stop vorlen:         $quit_command
                          (it logs its stop; then the virtual desktop: scripts/rig.sh stop)
INFO
else
    echo "run: send a test alarm with: scripts/send-test-alarm.sh \"Sala 12\" \"Alarme de teste\""
    echo "run: stop vorlen with: $quit_command   (it logs its stop)"
fi

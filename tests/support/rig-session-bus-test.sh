#!/usr/bin/env bash
# The test rig keeps widget programs away from an autolaunched session bus. A desktop machine has
# dbus-launch (package dbus-x11), and sudo leaves no DBUS_SESSION_BUS_ADDRESS: libdbus would then
# start a bus for the display through dbus-launch, and a widget program would wait on it. Here a
# dbus-launch of the test's own on the PATH records each call; a widget test program started with
# the rig's environment (scripts/rig.sh env, as scripts/test.sh exports it) must come up, pass and
# end without calling it.
#
#   rig-session-bus-test.sh RIG WIDGET_TEST_PROGRAM GTEST_FILTER
#
# Runs on a rig that is up (VORLEN_RIG_DIR as scripts/test.sh sets it, or the user's default rig).
set -euo pipefail

main() {
    [[ $# -eq 3 ]] || { echo "usage: $0 RIG WIDGET_TEST_PROGRAM GTEST_FILTER" >&2; exit 2; }
    local rig=$1 program=$2 filter=$3 rig_env status=0
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
    fake_dbus_launch
    rig_env=$(env -u DBUS_SESSION_BUS_ADDRESS "$rig" env)

    # Control: without the rig's address the bus library does go for dbus-launch. It runs the
    # real one first where dbus-x11 is installed, which would start a bus for this display; there
    # the control is left out.
    if [[ -x /usr/bin/dbus-launch ]]; then
        echo "rig-session-bus-test: /usr/bin/dbus-launch is installed; the control is left out"
    else
        run_widgets "$rig_env"$'\nunset DBUS_SESSION_BUS_ADDRESS' "$program" "$filter" >"$WORK/control.log" 2>&1 || true
        if [[ ! -s $WORK/called ]]; then
            echo "rig-session-bus-test: FAILED: without any bus address the program did not reach" \
                "dbus-launch, so this test shows nothing; its output:"
            sed 's/^/  /' "$WORK/control.log"
            exit 1
        fi
        echo "rig-session-bus-test: control: without an address the program calls dbus-launch $(head -n 1 "$WORK/called")"
        rm -f "$WORK/called"
    fi

    run_widgets "$rig_env" "$program" "$filter" >"$WORK/rig.log" 2>&1 || status=$?
    if [[ $status -ne 0 ]]; then
        echo "rig-session-bus-test: FAILED: the widget program with the rig's environment" \
            "$([[ $status -eq 124 ]] && echo "did not end within 60 s" || echo "exited with $status"); its output:"
        sed 's/^/  /' "$WORK/rig.log"
        exit 1
    fi
    if [[ -s $WORK/called ]]; then
        echo "rig-session-bus-test: FAILED: the widget program with the rig's environment called dbus-launch $(cat "$WORK/called")"
        exit 1
    fi
    echo "rig-session-bus-test: the widget program with the rig's environment came up and ended without dbus-launch"
}

# A dbus-launch that records its arguments and fails, as one that cannot start a bus.
fake_dbus_launch() {
    mkdir "$WORK/bin"
    cat >"$WORK/bin/dbus-launch" <<FAKE
#!/bin/sh
echo "\$*" >>"$WORK/called"
exit 1
FAKE
    chmod +x "$WORK/bin/dbus-launch"
}

# Runs the program with no bus address inherited, the fake dbus-launch first on the PATH, and the
# given variables (lines of "export NAME=VALUE") applied.
# shellcheck disable=SC2016 # expanded by the inner shell
run_widgets() { # environment, program, filter
    env -u DBUS_SESSION_BUS_ADDRESS PATH="$WORK/bin:$PATH" timeout 60 \
        bash -c 'eval "$1" && exec "$2" --gtest_filter="$3"' run "$@"
}

main "$@"

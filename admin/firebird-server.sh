#!/bin/bash
# Starts, stops or checks the local Firebird 3 server that holds the event log.
#
#   firebird-server.sh start   make sure the server runs and 127.0.0.1:3050 accepts connections
#   firebird-server.sh stop    stop it in an orderly way
#   firebird-server.sh kill    kill it hard (SIGKILL), as a crash or a pulled plug would
#   firebird-server.sh status  exit 0 when the port answers, 1 otherwise
#
# Every command may be repeated: starting a running server or stopping a stopped one does
# nothing. Where systemd is the init system the service unit does the work; elsewhere (containers,
# build machines) the guardian fbguard is started directly as the firebird user, the way the
# Debian init script does it.

set -euo pipefail

readonly SERVICE=firebird3.0
readonly GUARDIAN=/usr/sbin/fbguard
readonly SERVER=/usr/sbin/firebird
readonly RUN_DIR=/run/firebird3.0
readonly RUN_USER=firebird
readonly LOCK_DIR=/tmp/firebird
readonly HOST=127.0.0.1
readonly PORT=3050
readonly WAIT_SECONDS=30

die() {
    echo "firebird-server.sh: $*" >&2
    exit 1
}

have_systemd() {
    [[ -d /run/systemd/system && "$(cat /proc/1/comm 2>/dev/null)" == systemd ]]
}

port_open() {
    # bash's /dev/tcp gives a plain TCP connect without needing any extra tool.
    timeout 2 bash -c "exec 3<>/dev/tcp/${HOST}/${PORT}" 2>/dev/null
}

# Process ids of the exact executables, never a pattern over command lines.
pids_of() {
    pidof "$1" 2>/dev/null || true
}

wait_until() {
    local what=$1 condition=$2 deadline=$((SECONDS + WAIT_SECONDS))
    until $condition; do
        if ((SECONDS >= deadline)); then
            return 1
        fi
        sleep 0.2
    done
    echo "firebird-server.sh: ${what}"
}

port_closed() { ! port_open; }
no_processes() { [[ -z "$(pids_of "$GUARDIAN")$(pids_of "$SERVER")" ]]; }

require_root() {
    [[ $EUID -eq 0 ]] || die "must run as root to $1 the server"
}

# The server keeps its lock files in /tmp/firebird, which every user of the machine could have
# made first, or planted a link or a file under its name: such a thing would become the server's
# lock folder, and install -d would even hand it (or a link's target) to the server. Only a
# folder of the server's own user is taken; a missing one is made here, by mkdir, which fails
# rather than follow anything that appears under the name meanwhile.
prepare_lock_directory() {
    if mkdir -m 0770 "$LOCK_DIR" 2>/dev/null; then
        chown "$RUN_USER:$RUN_USER" "$LOCK_DIR"
        return 0
    fi
    [[ -d $LOCK_DIR && ! -L $LOCK_DIR && $(stat -c %U "$LOCK_DIR") == "$RUN_USER" ]] ||
        die "${LOCK_DIR} exists and is not the server's own (a folder of user ${RUN_USER}): someone else made it; remove it, then start again"
}

prepare_directories() {
    # What the package's tmpfiles and init script would have created at boot.
    install -d -o "$RUN_USER" -g "$RUN_USER" -m 0770 "$RUN_DIR"
    prepare_lock_directory
    install -d -o "$RUN_USER" -g "$RUN_USER" -m 0770 /var/log/firebird
}

start() {
    [[ -x $GUARDIAN && -x $SERVER ]] || die "Firebird 3 server is not installed (package firebird3.0-server)"
    if port_open; then
        echo "firebird-server.sh: server already running on ${HOST}:${PORT}"
        return 0
    fi
    require_root start
    if have_systemd; then
        systemctl start "$SERVICE" || die "systemctl start ${SERVICE} failed"
    else
        prepare_directories
        # A guardian left over without its server (or a server still shutting down) would make
        # a second guardian fight over the lock files; only start when nothing of the server runs.
        if ! no_processes; then
            wait_until "previous server instance ended" no_processes ||
                die "a Firebird process is running but ${HOST}:${PORT} does not answer"
        fi
        runuser -u "$RUN_USER" -- "$GUARDIAN" -daemon -forever -pidfile "$RUN_DIR/firebird.pid" ||
            die "fbguard did not start"
    fi
    wait_until "server running on ${HOST}:${PORT}" port_open ||
        die "server started but ${HOST}:${PORT} did not accept connections within ${WAIT_SECONDS} s"
}

stop() {
    if have_systemd; then
        require_root stop
        systemctl stop "$SERVICE" || die "systemctl stop ${SERVICE} failed"
    elif ! no_processes; then
        require_root stop
        # The guardian first, or it would restart the server it is watching.
        local pid
        for pid in $(pids_of "$GUARDIAN"); do kill -TERM "$pid" 2>/dev/null || true; done
        for pid in $(pids_of "$SERVER"); do kill -TERM "$pid" 2>/dev/null || true; done
        if ! wait_until "server stopped" no_processes; then
            for pid in $(pids_of "$GUARDIAN") $(pids_of "$SERVER"); do
                kill -KILL "$pid" 2>/dev/null || true
            done
            wait_until "server killed after it ignored SIGTERM" no_processes ||
                die "Firebird processes survive SIGKILL"
        fi
    else
        echo "firebird-server.sh: server not running"
    fi
    wait_until "port ${PORT} closed" port_closed || die "port ${PORT} still answers after stop"
}

kill_hard() {
    require_root kill
    local pid
    if have_systemd; then
        systemctl kill --signal=SIGKILL "$SERVICE" || true
    fi
    for pid in $(pids_of "$GUARDIAN"); do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in $(pids_of "$SERVER"); do kill -KILL "$pid" 2>/dev/null || true; done
    wait_until "server killed" no_processes || die "Firebird processes survive SIGKILL"
    wait_until "port ${PORT} closed" port_closed || die "port ${PORT} still answers after kill"
}

status() {
    if port_open; then
        echo "firebird-server.sh: running on ${HOST}:${PORT}"
        return 0
    fi
    echo "firebird-server.sh: not running"
    return 1
}

case "${1:-}" in
start) start ;;
stop) stop ;;
kill) kill_hard ;;
status) status ;;
*)
    echo "usage: $0 start|stop|kill|status" >&2
    exit 2
    ;;
esac

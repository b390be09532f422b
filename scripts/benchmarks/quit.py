"""Ending: `vorlen --quit` (and SIGTERM) to the port free, with the server at hand and out of reach.

The port and the journal are let go first, so that a new copy can start at once; the log's writer
then gets a few seconds. Out of reach: the benchmark's relay holds the link (connections stay open
and silent, as with a hung server), and an alarm is sent first so that the writer is waiting on
the server when the end is asked for. `vorlen --quit` asks the running copy over the session bus:
the benchmark's desktop has none, so a private dbus-daemon is started for it, on a socket file
(an abstract socket would stay in the host's network namespace, out of the receiver's sight).
After each out-of-reach end, a new copy is started to see that what the old one could not write
is written by it.
"""

import subprocess
import tempfile
import time
from pathlib import Path

from benchmarks.support import BenchError, procfs
from benchmarks.support.table import Row, field, median, ms, text

RUN_ORDER = 97
TABLE_ORDER = 64

TIMEOUT_MS = 20000


def session_bus(ctx):
    """A private session bus; its address."""
    folder = Path(tempfile.mkdtemp(prefix="vorlen-bench-bus.", dir="/tmp"))
    daemon = ctx.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                        f"--address=unix:path={folder / 'bus'}"], stdout=subprocess.PIPE,
                       text=True)
    address = daemon.stdout.readline().strip()
    if not address:
        raise BenchError("dbus-daemon did not start")
    return daemon, address


def one_end(ctx, how, reachable, bus, number):
    """Starts vorlen, asks it to end, and returns its figures: port free and the asking command's
    exit (µs from the ask, as bench-port-free sees them), and the process's end (ms)."""
    ctx.receiver.start(DBUS_SESSION_BUS_ADDRESS=bus)
    location = f"Bench quit {time.time_ns()}"
    process = ctx.receiver.process
    sent_file = ctx.results / f"quit-sent-{number}.txt"
    ended_ms = None
    try:
        if not reachable:
            ctx.relay.hold()
        # One alarm, so that the writer has something to write when the end comes: out of
        # reach, it is waiting on the server by then.
        sent = ctx.button("paced", ctx.netns.RECEIVER_ADDRESS, 1, 0, location)
        sent_file.write_text(sent, encoding="utf-8")
        time.sleep(0.5)
        ask = ([ctx.build / "vorlen", "--quit"] if how == "--quit"
               else ["kill", "-TERM", str(process.pid)])
        began = time.monotonic()
        line = ctx.run(ctx.netns.in_receiver([ctx.bench / "bench-port-free", 4000, TIMEOUT_MS,
                                              *ask]),
                       env={"DBUS_SESSION_BUS_ADDRESS": bus}).strip()
        try:
            process.wait(timeout=TIMEOUT_MS / 1000)
            ended_ms = (time.monotonic() - began) * 1000
        except subprocess.TimeoutExpired:
            pass
    finally:
        if not reachable:
            ctx.relay.carry()
    ctx.receiver.reap()
    result = {"port": field(line, "port_free_us"), "command": field(line, "command_us"),
              "status": field(line, "command_status"),
              "ended": f"{ended_ms:.0f}" if ended_ms is not None else None}
    if not reachable:
        # What the ended copy could not write waits in the journal: the next start writes it.
        ctx.receiver.start()
        result["next"] = "yes" if ctx.receiver.wait_journal_empty(60) else "no"
        ctx.receiver.stop()
        rows = ctx.eventlog("check-rows", location, sent_file).strip()
        result["next_rows"] = field(rows, "rows_once")
    ctx.record("quit.txt", f"{how} {'reachable' if reachable else 'out_of_reach'} {line} "
                           f"process_ended_ms {text(result['ended'])} next_start_wrote "
                           f"{text(result.get('next'))} rows_once {text(result.get('next_rows'))}")
    return result


def run(ctx):
    ctx.log(f"quit: {ctx.runs} runs of `vorlen --quit` and SIGTERM, the server at hand and out "
            "of reach (the relay holding the link)")
    ctx.record("quit.txt", f"load before {procfs.load()}")
    daemon, bus = session_bus(ctx)
    figures = {}
    number = 0
    try:
        for _ in range(ctx.runs):
            for how in ("--quit", "SIGTERM"):
                for reachable in (True, False):
                    number += 1
                    result = one_end(ctx, how, reachable, bus, number)
                    for key, value in result.items():
                        figures.setdefault((how, reachable, key), []).append(value)
    finally:
        ctx.end(daemon)
    ctx.record("quit.txt", f"load after {procfs.load()}")

    def cell(how, reachable, key):
        return median(figures[(how, reachable, key)])

    rows = []
    for how in ("--quit", "SIGTERM"):
        asked = "`vorlen --quit`" if how == "--quit" else "SIGTERM"
        for reachable in (False, True):
            where = "server at hand" if reachable else "server out of reach (link held)"
            port = cell(how, reachable, "port")
            values = [ms(port)]
            if how == "--quit":
                values.append(ms(cell(how, reachable, "command")))
            values.append(text(cell(how, reachable, "ended")))
            label = (f"{asked}, {where}: port free / "
                     + ("`vorlen --quit` returned / " if how == "--quit" else "")
                     + "process ended (ms)")
            goal = ""
            if not reachable:
                met = port is not None and float(port) <= 1e6
                goal = f"port free ≤ 1 s: {'yes' if met else '**no**'}"
            rows.append(Row(label, " / ".join(values), "", "", goal))
        nexts = "/".join(sorted({str(v) for v in figures[(how, False, "next")]}))
        rows.append(Row(f"{asked}, out of reach: the next start wrote what was left (each run)",
                        nexts, "", "", "yes"))
    return rows

"""Alarm to window while the history waits: on a stalled server, and during an export.

bench-history-wait runs the program's own object graph with its event log behind a relay of its
own, on this machine's loopback and across a veth link (the wire encrypted as off the machine).
Each alarm is timed from its intake to the alarm window becoming visible, with the history idle
and then while it waits for "Atualizar" on the stalled relay, or while it exports a million
events. Both halves of a figure come from the same run; the median over the runs is shown.
"""

from benchmarks.support.table import Row, field, median, ms, ratio

RUN_ORDER = 55
TABLE_ORDER = 25


def run(ctx):
    count, rows = ctx.size(20, 5), ctx.size(1000000, 20000)
    ctx.log(f"history waits: {count} alarms with the history idle and {count} while it waits on a "
            f"stalled server (loopback, link), and while it exports {rows:,} events")
    waits, exports = [], []
    for _ in range(ctx.runs):
        waits += ctx.run([ctx.bench / "bench-history-wait", "wait", count],
                         failure_note="history waits left out (see above)").splitlines()
        exports += ctx.run([ctx.bench / "bench-history-wait", "export", count, rows],
                           failure_note="history export waits left out (see above)").splitlines()
    for line in waits + exports:
        ctx.record("historywait.txt", line)

    def figure(lines, words, name):
        """The median over the runs of a figure of the lines that start with these words."""
        return median(field(line, name) for line in lines if line.split()[:len(words)] == words)

    table = []
    for wire, where in (("local", "on this machine"), ("link", "across a link")):
        for name, what in (("window_p50_us", "p50"), ("window_max_us", "max")):
            stalled = figure(waits, ["wait", wire, "stalled"], name)
            idle = figure(waits, ["wait", wire, "idle"], name)
            table.append(Row(f"alarm to window {what} while the history waits on a stalled "
                             f"server {where} (ms)", ms(stalled), f"{ms(idle)} (history idle)",
                             ratio(stalled, idle), "≤ 2×"))
    running = figure(exports, ["export", "running"], "window_p50_us")
    idle = figure(exports, ["export", "idle"], "window_p50_us")
    table.append(Row(f"alarm to window p50 while the history exports {rows:,} events (ms)",
                     ms(running), f"{ms(idle)} (history idle)", ratio(running, idle), "≤ 2×"))
    return table

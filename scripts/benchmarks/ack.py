"""ACK latency: single alarms one at a time, into two C responders (the floors) and into vorlen.

The floors: bench-ack-responder answering at once, and the same responder appending a record of
each alarm to a file and syncing it (fdatasync) before its ACK, as vorlen does with its journal.
The responder's file lies beside vorlen's journal (the scenario's state folder), on the same file
system, since that decides what a sync costs.
"""

import time

from benchmarks.support.table import Row, field, median, ms, ratio

RUN_ORDER = 40
TABLE_ORDER = 10


def measure(ctx, count, figures, name, command):
    """One run of `count` alarms into the responder that `command` starts."""
    responder = ctx.spawn(ctx.netns.in_receiver(command))
    time.sleep(0.2)
    line = ctx.button("ack", ctx.netns.RECEIVER_ADDRESS, count, 15).strip()
    ctx.end(responder)
    ctx.record("ack.txt", f"{name} {line}")
    for key in ("p50", "p99"):
        figures[f"{name}-{key}"].append(field(line, f"{key}_us"))


def run(ctx):
    count = ctx.size(2000, 200)
    ctx.log(f"ACK latency: {ctx.runs} runs of {count:,} alarms, the two responders and vorlen")
    records = ctx.state / "responder" / "records"
    records.parent.mkdir(parents=True, exist_ok=True)
    figures = {f"{name}-{key}": [] for name in ("plain", "sync", "vorlen")
               for key in ("p50", "p99")}
    for _ in range(ctx.runs):
        measure(ctx, count, figures, "plain", [ctx.bench / "bench-ack-responder"])
        measure(ctx, count, figures, "sync", [ctx.bench / "bench-ack-responder", records])
        ctx.receiver.start()
        line = ctx.button("ack", ctx.netns.RECEIVER_ADDRESS, count, 15).strip()
        ctx.receiver.stop()
        ctx.record("ack.txt", f"vorlen {line}")
        for key in ("p50", "p99"):
            figures[f"vorlen-{key}"].append(field(line, f"{key}_us"))
    vorlen, sync, plain = ({key: median(figures[f"{name}-{key}"]) for key in ("p50", "p99")}
                           for name in ("vorlen", "sync", "plain"))
    return [
        Row("ACK latency p50 (ms), against the responder that syncs a record first",
            ms(vorlen["p50"]), ms(sync["p50"]), ratio(vorlen["p50"], sync["p50"]), "≤ 2×"),
        Row("ACK latency p50 (ms), against the plain responder", ms(vorlen["p50"]),
            ms(plain["p50"]), ratio(vorlen["p50"], plain["p50"]), ""),
        Row("ACK latency p99 (ms), against the responder that syncs", ms(vorlen["p99"]),
            ms(sync["p99"]), ratio(vorlen["p99"], sync["p99"]), "≤ 2 ms"),
        Row("ACK latency p99 (ms), against the plain responder", ms(vorlen["p99"]),
            ms(plain["p99"]), ratio(vorlen["p99"], plain["p99"]), ""),
    ]

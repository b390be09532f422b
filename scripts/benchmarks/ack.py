"""ACK latency: single alarms one at a time, into the C responder (the floor) and into vorlen."""

import time

from benchmarks.support.table import Row, field, median, ms, ratio

RUN_ORDER = 40
TABLE_ORDER = 10


def run(ctx):
    count = ctx.size(2000, 200)
    ctx.log(f"ACK latency: {ctx.runs} runs of {count:,} alarms, floor and vorlen")
    figures = {key: [] for key in ("floor-p50", "floor-p99", "vorlen-p50", "vorlen-p99",
                                   "vorlen-acked")}
    for _ in range(ctx.runs):
        responder = ctx.spawn(ctx.netns.in_receiver([ctx.bench / "bench-ack-responder"]))
        time.sleep(0.2)
        line = ctx.button("ack", ctx.netns.RECEIVER_ADDRESS, count, 15).strip()
        ctx.end(responder)
        ctx.record("ack.txt", f"floor {line}")
        figures["floor-p50"].append(field(line, "p50_us"))
        figures["floor-p99"].append(field(line, "p99_us"))
        ctx.receiver.start()
        line = ctx.button("ack", ctx.netns.RECEIVER_ADDRESS, count, 15).strip()
        ctx.receiver.stop()
        ctx.record("ack.txt", f"vorlen {line}")
        for key in ("p50", "p99"):
            figures[f"vorlen-{key}"].append(field(line, f"{key}_us"))
        figures["vorlen-acked"].append(field(line, "acked"))
    p50 = median(figures["vorlen-p50"]), median(figures["floor-p50"])
    p99 = median(figures["vorlen-p99"]), median(figures["floor-p99"])
    return [
        Row("ACK latency p50 (ms)", ms(p50[0]), ms(p50[1]), ratio(*p50), "≤ 2×"),
        Row("ACK latency p99 (ms)", ms(p99[0]), ms(p99[1]), ratio(*p99), "≤ 1 ms"),
    ]

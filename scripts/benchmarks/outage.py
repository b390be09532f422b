"""Outage: the database server stopped while alarms come in, then started again.

Every ACKed alarm must be logged once, in order, with its own time.
"""

import time

from benchmarks.support.sent import acked
from benchmarks.support.table import Row, field, text

RUN_ORDER = 90
TABLE_ORDER = 60


def outage(ctx, down_s, count, location):
    """The server stopped for down_s seconds while `count` alarms arrive; started again at once
    after. The driver holds the machine lock, so no test needs the server meanwhile."""
    sent_file = ctx.results / "outage-sent.txt"
    try:
        ctx.server.stop()
        down = time.time_ns()
        sent = ctx.button("paced", ctx.netns.RECEIVER_ADDRESS, count, 450, location)
        sent_file.write_text(sent, encoding="utf-8")
        time.sleep(max(0.0, down_s - (time.time_ns() - down) / 1e9))
        journal_down = ctx.receiver.journal_bytes()
    finally:
        ctx.server.start()
    up = time.time_ns()
    kept = acked(sent_file)
    # The program writes what waited on its next attempt (a timer while entries wait).
    written = ctx.eventlog("burst-rows", location, kept, time.time_ns() // 1000).strip()
    ctx.record("outage-rows.txt", written)
    try:
        after = int((int(field(written, "last_change_wall_us")) * 1000 - up) / 1000000)
    except (TypeError, ValueError):
        after = None
    rows = ctx.eventlog("check-rows", location, sent_file).strip()
    down_for = (up - down) // 1000000000
    ctx.record("outage.txt", f"down_s {down_for} acked {kept} journal_bytes_while_down "
                             f"{text(journal_down)} written_ms_after_up {text(after)} | {rows}")
    once, missing, twice, order, skew = (text(field(rows, key)) for key in (
        "rows_once", "missing", "duplicated", "in_order", "data_minus_sent_ms"))
    return [
        Row(f"outage {down_for} s: ACKed / rows once, missing, twice / in order / DATA − sent "
            "(ms)",
            f"{kept} / {once}, {missing}, {twice} / {order} / {skew}", f"{count} sent", "",
            f"all {count} once, own times, in order"),
        Row("outage: last row written after the server was back (ms)", after, "", "", ""),
    ]


def run(ctx):
    down_s, count = ctx.size(60, 10), ctx.size(100, 15)
    ctx.log(f"outage: the database server stopped for {down_s} s while {count} alarms arrive")
    ctx.receiver.start()
    rows = outage(ctx, down_s, count, f"Bench outage {time.time_ns()}")
    ctx.receiver.stop()
    return rows

"""Flood: the flood test's datagrams into the C responder and into vorlen.

Vorlen logs them into a scratch database of their own: their locations are random bytes.
"""

import time

from benchmarks.support.scratch import ScratchLog
from benchmarks.support.table import Row, field, ratio, text

RUN_ORDER = 70
TABLE_ORDER = 40


def run(ctx):
    count = ctx.size(100000, 10000)
    ctx.log(f"flood: the flood test's {count:,} datagrams, into the C responder and into vorlen")
    responder = ctx.spawn(ctx.netns.in_receiver([ctx.bench / "bench-ack-responder"]))
    time.sleep(0.2)
    floor = ctx.button("flood", ctx.netns.RECEIVER_ADDRESS, count).strip()
    ctx.end(responder)
    ctx.record("flood.txt", f"floor {floor}")

    # Into a scratch database of its own: its alarms' locations are random bytes, which only
    # an event log of their own can count.
    with ScratchLog(ctx, "flood") as scratch:
        ctx.receiver.start(XDG_CONFIG_HOME=str(scratch.config_home))
        drops = ctx.netns.udp_drops()
        line = ctx.button("flood", ctx.netns.RECEIVER_ADDRESS, count).strip()
        drops = ctx.netns.udp_drops() - drops
        # Then until everything is logged and shown (the journal empties), at most 3 min.
        if not ctx.receiver.wait_journal_empty(180):
            ctx.log(f"flood: the journal still holds {text(ctx.receiver.journal_bytes())} bytes")
        journal = ctx.receiver.journal_bytes()
        rows = scratch.rows()
        ctx.receiver.stop()
    ctx.record("flood.txt", f"vorlen {line} | {rows} | socket_drops {drops} | journal_bytes "
                            f"{text(journal)}")
    acked, floor_acked = field(line, "acked"), field(floor, "acked")
    try:
        logged = int(field(rows, "rows")) - int(field(rows, "program"))
    except (TypeError, ValueError):
        logged = None
    return [
        Row(f"flood: alarms ACKed (of {text(field(floor, 'alarms'))} alarm datagrams in {count:,})",
            acked, f"{text(floor_acked)} (C responder)", ratio(acked, floor_acked),
            "≥ 0.5×"),
        Row("flood: ACKed / logged / journal left (bytes) / socket drops",
            " / ".join(text(v) for v in (acked, logged, journal, drops)), "", "",
            "ACKed = logged, journal 0 (all shown)"),
    ]

"""Unattended: resident memory while 100,000 full-size alarms flood a window that nobody closes.

Alarms of 8 KiB, each sent once the one before was acknowledged, into a receiver whose alarm
window stays up and sounding all along; they are logged into a scratch database of their own.
The receiver's resident memory is taken after 1,000, 20,000 and 100,000 of them, once each part
is logged and shown (the journal empty).
"""

import time

from benchmarks.support import procfs
from benchmarks.support.scratch import ScratchLog
from benchmarks.support.table import Row, field, mib, ratio, text

RUN_ORDER = 112
TABLE_ORDER = 112

FULL_MESSAGE = 8192 - 5 - 32


def run(ctx):
    marks = ctx.size((1000, 20000, 100000), (1000, 2000, 5000))
    location = f"Bench unattended {time.time_ns()}"
    ctx.log(f"unattended: {marks[-1]:,} alarms of 8 KiB into a window nobody closes")
    ctx.record("unattended.txt", f"load before {procfs.load()}")
    rss, acked = {}, 0
    with ScratchLog(ctx, "unattended") as scratch:
        ctx.receiver.start(XDG_CONFIG_HOME=str(scratch.config_home))
        sent = 0
        for mark in marks:
            line = ctx.button("fill", ctx.netns.RECEIVER_ADDRESS, mark - sent, FULL_MESSAGE,
                              location).strip()
            sent = mark
            acked += int(field(line, "acked") or 0)
            emptied = ctx.receiver.wait_journal_empty(300)
            time.sleep(2)
            rss[mark] = procfs.rss_kb(ctx.receiver.pid)
            ctx.record("unattended.txt", f"after {mark} {line} emptied {emptied} rss_kb "
                                         f"{rss[mark]} hwm_kb {procfs.hwm_kb(ctx.receiver.pid)}")
        visible = ctx.receiver.visible_window() is not None
        rows = scratch.rows()
        ctx.receiver.stop()
    ctx.record("unattended.txt", f"{rows} window_visible {visible}")
    ctx.record("unattended.txt", f"load after {procfs.load()}")
    try:
        logged = int(field(rows, "rows")) - int(field(rows, "program"))
    except (TypeError, ValueError):
        logged = None
    first, last = marks[0], marks[-1]
    return [
        Row(f"unattended: RSS after {' / '.join(f'{m:,}' for m in marks)} alarms of 8 KiB, the "
            "window never closed (MiB)", " / ".join(mib(rss[m]) for m in marks), mib(rss[first]),
            ratio(rss[last], rss[first]), f"≤ 1.5× the RSS after {first:,}"),
        Row("unattended: sent / ACKed / logged / window still up",
            f"{last:,} / {acked:,} / {text(logged)} / {'yes' if visible else 'no'}", "", "",
            "all logged, window up"),
    ]

"""Growth: the memory each alarm keeps in the window's list, against the design.

Alarms in batches of 100, the window put away with Fechar after each batch.
"""

import time

from benchmarks.support import procfs
from benchmarks.support.table import Row, field, mib, text

RUN_ORDER = 110
TABLE_ORDER = 110
BATCH = 100


def run(ctx):
    batches = ctx.size(100, 20)
    marks = (1, max(2, batches // 10), batches)
    alarms = batches * BATCH
    ctx.log(f"growth: {alarms:,} alarms in batches of {BATCH}, the window closed after each batch")
    ctx.receiver.start()
    rss = {}
    for batch in range(1, batches + 1):
        ctx.button("ack", ctx.netns.RECEIVER_ADDRESS, BATCH, 0)
        ctx.receiver.close_alarm_window()
        if batch in marks:
            time.sleep(1)
            rss[batch] = procfs.rss_kb(ctx.receiver.pid)
    ctx.receiver.stop()
    design = ctx.run([ctx.bench / "bench-row-cost", alarms]).strip()
    ctx.record("growth.txt", f"row cost by design: {design}")
    ctx.record("growth.txt", "rss_kb " + " ".join(f"after {m * BATCH}: {rss[m]}" for m in marks))
    first, last = rss[marks[0]], rss[marks[-1]]
    per_alarm = (last - first) * 1024 / ((marks[-1] - marks[0]) * BATCH)
    return [
        Row(f"growth: RSS after {' / '.join(f'{m * BATCH:,}' for m in marks)} alarms (MiB)",
            " / ".join(mib(rss[m]) for m in marks), "",
            f"{per_alarm:.0f} bytes per alarm; by design: {text(field(design, 'row_bytes'))} per "
            "listaAtivos row (heap)", "≤ 1 KiB per alarm"),
    ]

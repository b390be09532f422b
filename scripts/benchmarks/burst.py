"""Burst: alarms back to back under two receive-queue caps, end to end into the log.

The floor: as many single-row insert-and-commit transactions through the same relay. "Once" is
checked twice: by the alarms' numbers in HISTORICO, and by their identities in ENTRADAS (each row
of HISTORICO with exactly one identity of its own, none twice).
"""

import subprocess
import time

from benchmarks.support.relay import HOST_PORT
from benchmarks.support.table import Row, distinct, field, median, ratio, text

RUN_ORDER = 60
TABLE_ORDER = 30

# The receive-queue caps: the kernel's default net.core.rmem_max and what the program asks for.
RMEM_CAPS = (212992, 8388608)


def wall_us():
    return time.time_ns() // 1000


def one_burst(ctx, cap, count, figures):
    ctx.receiver.start(LD_PRELOAD=str(ctx.bench / "libbench-rmem-cap.so"),
                       BENCH_RMEM_MAX=str(cap))
    buffer = ctx.netns.socket_buffer()
    location = f"Bench burst {time.time_ns()}"
    drops = ctx.netns.udp_drops()
    poller = ctx.spawn([ctx.bench / "bench-eventlog", "burst-rows", location, count, wall_us()],
                       stdout=subprocess.PIPE, text=True)
    line = ctx.button("burst", ctx.netns.RECEIVER_ADDRESS, count, location).strip()
    rows = poller.communicate()[0].strip()
    ctx.end(poller)
    drops = ctx.netns.udp_drops() - drops
    ctx.receiver.stop()
    entries = ctx.eventlog("entries", location).strip()
    start, end = field(line, "start_wall_us"), field(rows, "last_change_wall_us")
    logged = field(rows, "logged")
    try:
        rate = f"{int(logged) / ((int(end) - int(start)) / 1e6):.0f}"
    except (TypeError, ValueError, ZeroDivisionError):
        rate = None
    ctx.record("burst.txt", f"cap {cap} rb {buffer} vorlen {line} | {rows} | socket_drops {drops} "
                            f"| rate {rate} | {entries}")
    for key, value in (("rate", rate), ("acked", field(line, "acked")), ("logged", logged),
                       ("drops", str(drops)), ("rb", buffer), ("order", field(rows, "in_order")),
                       *((name, field(entries, name)) for name in (
                           "historico", "identities", "twice", "linked"))):
        figures.setdefault(f"{cap}-{key}", []).append(value)


def insert_floor(ctx, count, figures):
    floor = ctx.eventlog("insert", f"127.0.0.1/{HOST_PORT}:{ctx.log_alias}", count).strip()
    ctx.record("burst.txt", f"floor {floor}")
    for key, name in (("floor", "floor_per_s"), ("logevent", "logevent_per_s"),
                      ("logevent-ms", "logevent_p50_ms")):
        figures.setdefault(key, []).append(field(floor, name))


def run(ctx):
    count = ctx.size(1000, 300)
    ctx.log(f"burst: {ctx.runs} runs of {count:,} alarms back to back for each receive-queue cap "
            f"({' '.join(map(str, RMEM_CAPS))}); floor: {count:,} insert-and-commit")
    figures = {}
    for cap in RMEM_CAPS:
        for _ in range(ctx.runs):
            one_burst(ctx, cap, count, figures)
            insert_floor(ctx, count, figures)
    floor = median(figures["floor"])
    rows = []
    for cap in RMEM_CAPS:
        rate = median(figures[f"{cap}-rate"])
        rows.append(Row(f"burst (rmem_max {cap}, socket buffer {text(median(figures[f'{cap}-rb']))}"
                        " B): alarms/s end to end", rate, f"{text(floor)} insert+commit/s",
                        ratio(rate, floor), "≥ 1×"))
        taken = " / ".join(text(median(figures[f"{cap}-{key}"]))
                           for key in ("acked", "logged", "drops"))
        rows.append(Row(f"burst (rmem_max {cap}): ACKed / logged / socket drops / in order",
                        f"{taken} / {text(distinct(figures[f'{cap}-order']))}", f"{count} sent",
                        "", f"≥ {count - 1} ACKed, all logged in order"))
        once = " / ".join(text(distinct(figures[f"{cap}-{key}"]))
                          for key in ("historico", "identities", "twice", "linked"))
        rows.append(Row(f"burst (rmem_max {cap}): rows in HISTORICO / identities in ENTRADAS / "
                        "identities twice / identities whose row it is (each run)", once, "", "",
                        "rows = identities = linked = logged, none twice"))
    logevent = median(figures["logevent"])
    rows.append(Row("LogEvent alone (per s; p50 ms)",
                    f"{text(logevent)}; {text(median(figures['logevent-ms']))}", floor,
                    ratio(logevent, floor), ""))
    return rows

"""Idle cost: vorlen beside a minimal Qt tray program, from start-up to a minute.

CPU time, wake-ups (context switches of all threads) and peak resident memory.
"""

import time

from benchmarks.support import procfs
from benchmarks.support.table import Row, mib, plain, ratio

RUN_ORDER = 100
TABLE_ORDER = 100


def run(ctx):
    start_s, end_s = ctx.size(10, 5), ctx.size(60, 15)
    ctx.log(f"idle: {end_s} s after start, vorlen and a minimal Qt tray program side by side")
    ctx.receiver.start()
    tray = ctx.spawn(ctx.netns.in_receiver([ctx.bench / "bench-idle-tray"]))
    programs = {"vorlen": ctx.receiver.pid, "tray": tray.pid}
    # Each at its own start_s (the end of start-up) and end_s: CPU ms and the context switches
    # of all its threads (a wake-up is one); vorlen's per thread too.
    at = {}
    while (("tray", end_s) not in at) or (("vorlen", end_s) not in at):
        for who, pid in programs.items():
            age = procfs.age_s(pid)
            for mark in (start_s, end_s):
                if (who, mark) not in at and age >= mark:
                    at[who, mark] = procfs.cpu_ms(pid), procfs.switches(pid)
                    if who == "vorlen":
                        (ctx.results / f"idle-threads-{mark}.txt").write_text(
                            "".join(f"{line}\n" for line in procfs.thread_switches(pid)),
                            encoding="utf-8")
        time.sleep(0.1)
    figures = {}
    for who, pid in programs.items():
        figures[who] = {
            "start_cpu_ms": plain(at[who, start_s][0]),
            "idle_cpu_ms": plain(at[who, end_s][0] - at[who, start_s][0]),
            "switches": at[who, end_s][1] - at[who, start_s][1],
            "hwm_kb": procfs.hwm_kb(pid),
        }
    ctx.receiver.stop()
    ctx.end(tray)
    ctx.record("idle.txt", " ".join(
        " ".join([label, *(f"{key} {value}" for key, value in figures[who].items())])
        for who, label in (("vorlen", "vorlen"), ("tray", "floor"))))
    vorlen, floor = figures["vorlen"], figures["tray"]
    return [
        Row(f"idle {start_s}–{end_s} s: CPU (ms)", vorlen["idle_cpu_ms"], floor["idle_cpu_ms"],
            ratio(vorlen["idle_cpu_ms"], floor["idle_cpu_ms"]), "≤ 1.5×"),
        Row(f"start-up, first {start_s} s: CPU (ms)", vorlen["start_cpu_ms"], floor["start_cpu_ms"],
            ratio(vorlen["start_cpu_ms"], floor["start_cpu_ms"]), ""),
        Row(f"idle {start_s}–{end_s} s: context switches, all threads", vorlen["switches"],
            floor["switches"], "", ""),
        Row(f"idle {end_s} s: peak RSS (MiB)", mib(vorlen["hwm_kb"]), mib(floor["hwm_kb"]),
            ratio(vorlen["hwm_kb"], floor["hwm_kb"]), "≤ 1.5×"),
    ]

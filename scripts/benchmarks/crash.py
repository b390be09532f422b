"""Crash: SIGKILL in the middle of a burst, then a new start on the same journal.

Every ACKed alarm must be logged once and presented.
"""

import shutil
import subprocess
import time

from benchmarks.support import procfs
from benchmarks.support.sent import acked
from benchmarks.support.table import Row, field, text

RUN_ORDER = 80
TABLE_ORDER = 50


def run(ctx):
    count, kill_at = 200, 20
    ctx.log(f"crash: SIGKILL at the {kill_at}th ACK of a burst of {count}, then a new start on "
            "the same journal")
    ctx.receiver.start()
    location = f"Bench crash {time.time_ns()}"
    drops = ctx.netns.udp_drops()
    sent_file = ctx.results / "crash-sent.txt"
    sent = ctx.button("crash", ctx.netns.RECEIVER_ADDRESS, count, location, kill_at,
                      ctx.receiver.pid)
    sent_file.write_text(sent, encoding="utf-8")
    drops = ctx.netns.udp_drops() - drops
    # Gone (or a zombie not yet reaped): the button's SIGKILL took it.
    killed = "yes" if procfs.state(ctx.receiver.pid) in (None, "Z") else "no"
    ctx.receiver.reap()
    kept = acked(sent_file)
    journal = ctx.results / "crash-journal"
    shutil.copyfile(ctx.state / "vorlen" / "journal", journal)
    with open(ctx.results / "crash.txt", "a", encoding="utf-8") as raw:
        pending = ctx.eventlog("journal", journal, stderr=raw).strip()
    ctx.receiver.start()
    shown = "no"
    for _ in range(100):
        if ctx.receiver.visible_window():
            shown = "yes"
            break
        time.sleep(0.1)
    emptied = "yes" if ctx.receiver.wait_journal_empty(60) else "no"
    ctx.run(["import", "-display", ctx.env["DISPLAY"], "-window", "root",
             ctx.results / "crash-after-restart.png"], stderr=subprocess.DEVNULL, check=False)
    rows = ctx.eventlog("check-rows", location, sent_file).strip()
    ctx.receiver.stop()
    ctx.record("crash.txt", f"killed_by_button {killed} acked {kept} socket_drops {drops} | "
                            f"at kill: {pending} | after start: window_visible {shown} "
                            f"journal_emptied {emptied} | {rows}")
    once, missing, twice = (text(field(rows, key))
                            for key in ("rows_once", "missing", "duplicated"))
    return [
        Row("crash: ACKed / socket drops / at the kill unlogged, unshown",
            f"{kept} / {drops} / {text(field(pending, 'unlogged'))}, "
            f"{text(field(pending, 'unshown'))}", f"{count} sent", "", ""),
        Row("crash: after the new start: window up / journal emptied / ACKed rows once, missing, "
            "twice / in order", f"{shown} / {emptied} / {once}, {missing}, {twice} / "
            f"{text(field(rows, 'in_order'))}", "", "", "every ACKed alarm once, presented"),
    ]

"""Identical texts: SIGKILL during a burst of 200 alarms of one text, then a new start.

A button pressed again and again sends the same text each time, so the rows cannot be told
apart by their texts: the rows of HISTORICO with that text must be exactly as many as the
identities in ENTRADAS for it, none of them twice, at least as many as were ACKed; and the new
start must log what the killed one never logged. The kill lands at three points: while the burst
is taken in (at the 20th ACK), and twice while the log writes it (after the last ACK).
"""

import shutil
import time

from benchmarks.support import procfs
from benchmarks.support.sent import acked
from benchmarks.support.table import Row, field, text

RUN_ORDER = 82
TABLE_ORDER = 52

COUNT = 200
# (the ACK that sends the kill, ms after it)
KILLS = ((20, 0), (COUNT, 20), (COUNT, 80))
MESSAGE = "socorro, mesmo texto"


def entries(ctx, location):
    line = ctx.eventlog("entries", location).strip()
    return {key: field(line, key) for key in ("historico", "entradas", "identities", "twice",
                                              "linked")}


def one_kill(ctx, kill_after, delay_ms, number):
    ctx.receiver.start()
    location = f"Bench twin {time.time_ns()}"
    sent_file = ctx.results / f"identical-sent-{number}.txt"
    sent = ctx.button("crash", ctx.netns.RECEIVER_ADDRESS, COUNT, location, kill_after,
                      ctx.receiver.pid, delay_ms, MESSAGE)
    sent_file.write_text(sent, encoding="utf-8")
    killed = "yes" if procfs.state(ctx.receiver.pid) in (None, "Z") else "no"
    ctx.receiver.reap()
    kept = acked(sent_file)
    journal = ctx.results / f"identical-journal-{number}"
    shutil.copyfile(ctx.state / "vorlen" / "journal", journal)
    with open(ctx.results / "identical.txt", "a", encoding="utf-8") as raw:
        pending = ctx.eventlog("journal", journal, stderr=raw).strip()
    at_kill = entries(ctx, location)
    ctx.receiver.start()
    emptied = "yes" if ctx.receiver.wait_journal_empty(60) else "no"
    ctx.receiver.stop()
    after = entries(ctx, location)
    ctx.record("identical.txt",
               f"kill_at_ack {kill_after} delay_ms {delay_ms} killed_by_button {killed} "
               f"acked {kept} | at kill: {pending} rows {at_kill['historico']} identities "
               f"{at_kill['identities']} | after start: journal_emptied {emptied} "
               + " ".join(f"{key} {value}" for key, value in after.items()))
    try:
        rows, identities, linked = (int(after[key]) for key in ("historico", "identities",
                                                                  "linked"))
        kept_once = (rows == identities == linked and int(after["twice"]) == 0
                     and int(after["entradas"]) == identities and COUNT >= rows >= kept)
        logged_by_start = rows - int(at_kill["historico"])
    except (TypeError, ValueError):
        kept_once, logged_by_start = False, None
    unlogged = field(pending, "unlogged")
    return Row(
        f"SIGKILL at the {kill_after}th ACK + {delay_ms} ms, burst of {COUNT} identical alarms: "
        "ACKed / at the kill rows, unlogged in the journal / after the new start rows, "
        "identities, twice, linked / logged by the new start",
        f"{kept} / {text(at_kill['historico'])}, {text(unlogged)} / {text(after['historico'])}, "
        f"{text(after['identities'])}, {text(after['twice'])}, {text(after['linked'])} / "
        f"{text(logged_by_start)}", f"{COUNT} sent", "",
        f"rows = identities ≥ ACKed, none twice: {'yes' if kept_once else '**no**'}")


def run(ctx):
    ctx.log(f"identical: SIGKILL during a burst of {COUNT} alarms of one text, at "
            + ", ".join(f"ACK {a} + {d} ms" for a, d in KILLS) + "; a new start after each")
    ctx.record("identical.txt", f"load before {procfs.load()}")
    rows = [one_kill(ctx, kill_after, delay_ms, number)
            for number, (kill_after, delay_ms) in enumerate(KILLS, 1)]
    ctx.record("identical.txt", f"load after {procfs.load()}")
    return rows

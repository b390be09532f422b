"""Drain: ACK latency while 10,000 waiting full-size alarms are written to a log that comes back.

The link to the log is cut at the benchmark's relay, 10,000 alarms of 8 KiB wait in the journal,
then the link comes back: while the log's writer drains them batch by batch, and the journal's
file is rewritten behind it, single alarms keep coming one at a time. Their ACK latency is held
against the same receiver's, idle, before the link was cut. The rewrites are counted from the
journal's debug lines (vorlen.journal.debug) in vorlen.log.
"""

import re
import subprocess
import time

from benchmarks.support import procfs
from benchmarks.support.table import Row, field, median, mib, ms, ratio, text

RUN_ORDER = 96
TABLE_ORDER = 63

# The largest message a datagram carries: 8192 bytes, less "PANIC" and the 32-byte location.
FULL_MESSAGE = 8192 - 5 - 32
GAP_MS = 15
REWRITE = re.compile(r"journal: (\d+) waiting entries \((\d+) bytes\) written to a fresh file")


def rewrites(log, since):
    """The journal's rewrites that vorlen.log tells of after byte `since`: count, bytes."""
    with open(log, encoding="utf-8", errors="replace") as lines:
        lines.seek(since)
        found = [int(match.group(2)) for match in map(REWRITE.search, lines) if match]
    return len(found), sum(found)


def drained(ctx, location, waiting):
    """The link back and the backlog drained, with single alarms meanwhile: the ACK line, the
    seconds the journal took to empty, and whether it did."""
    stop = ctx.results / "drain-stop"
    stop.unlink(missing_ok=True)
    pinger = ctx.spawn(ctx.netns.in_button([ctx.bench / "bench-button", "ack",
                                            ctx.netns.RECEIVER_ADDRESS, 1000000, GAP_MS, stop]),
                       stdout=subprocess.PIPE, text=True)
    time.sleep(0.2)
    ctx.relay.start()
    back = time.monotonic()
    emptied = ctx.receiver.wait_journal_empty(600)
    seconds = time.monotonic() - back
    stop.touch()
    line = pinger.communicate()[0].strip()
    ctx.end(pinger)
    ctx.record("drain.txt", f"drained {waiting} of {location} in {seconds:.1f} s, emptied "
                            f"{emptied}: {line}")
    return line, seconds, emptied


def one_run(ctx, count, idle_count):
    """One receiver: idle ACKs, the link cut, `count` alarms of 8 KiB stored, the link back and
    ACKs while they drain. Its figures, by name."""
    location = f"Bench drain {time.time_ns()}"
    log = ctx.results / "vorlen.log"
    since = log.stat().st_size if log.exists() else 0
    ctx.receiver.start(QT_LOGGING_RULES="vorlen.journal.debug=true")
    idle = ctx.button("ack", ctx.netns.RECEIVER_ADDRESS, idle_count, GAP_MS).strip()
    ctx.record("drain.txt", f"idle {idle}")
    try:
        ctx.relay.stop()
        filled = ctx.button("fill", ctx.netns.RECEIVER_ADDRESS, count, FULL_MESSAGE,
                            location).strip()
        journal = ctx.receiver.journal_bytes()
        ctx.record("drain.txt", f"filled {filled} journal_bytes {text(journal)}")
        busy, seconds, emptied = drained(ctx, location, field(filled, "acked"))
    finally:
        if ctx.relay.process is None:
            ctx.relay.start()
    ctx.receiver.stop()
    rewritten, rewritten_bytes = rewrites(log, since)
    entries = ctx.eventlog("entries", location).strip()
    ctx.record("drain.txt", f"rewrites {rewritten} rewritten_bytes {rewritten_bytes} | {entries}")
    return {
        "idle_p99": field(idle, "p99_us"), "busy_p99": field(busy, "p99_us"),
        "idle_max": field(idle, "max_us"), "busy_max": field(busy, "max_us"),
        "busy_acks": field(busy, "acked"), "seconds": f"{seconds:.1f}",
        "acked": field(filled, "acked"), "journal": journal, "rewrites": rewritten,
        "rewritten": rewritten_bytes, "emptied": "yes" if emptied else "no",
        "rows": " / ".join(text(field(entries, key))
                           for key in ("historico", "identities", "twice")),
    }


def run(ctx):
    count, idle_count = ctx.size(10000, 1000), ctx.size(1000, 200)
    ctx.log(f"drain: {ctx.runs} runs of {count:,} alarms of 8 KiB waiting for the log, then "
            "draining while single alarms come")
    ctx.record("drain.txt", f"load before {procfs.load()}")
    runs = [one_run(ctx, count, idle_count) for _ in range(ctx.runs)]
    ctx.record("drain.txt", f"load after {procfs.load()}")

    def each(key, show=text):
        return ", ".join(show(r[key]) for r in runs)

    busy, idle = median([r["busy_p99"] for r in runs]), median([r["idle_p99"] for r in runs])
    return [
        Row(f"drain: ACK latency p99 (ms) while {each('acked')} waiting 8 KiB alarms drain "
            f"({each('seconds')} s, {each('busy_acks')} ACKs), against the idle p99 of the same "
            "run; median of the runs", ms(busy), ms(idle), ratio(busy, idle), "≤ 2×"),
        Row("drain: each run's p99 while draining / idle (ms)",
            f"{each('busy_p99', ms)} / {each('idle_p99', ms)}", "", "", ""),
        Row("drain: each run's max while draining / idle (ms)",
            f"{each('busy_max', ms)} / {each('idle_max', ms)}", "", "", ""),
        Row("drain: journal file when the link came back (MiB) / rewrites / MiB rewritten",
            "; ".join(f"{mib(r['journal'] / 1024) if r['journal'] is not None else text(None)}"
                      f" / {r['rewrites']} / {mib(r['rewritten'] / 1024)}" for r in runs),
            "", "", "rewritten ≤ appended; emptied: " + each("emptied")),
        Row("drain: rows in HISTORICO / identities / twice", "; ".join(r["rows"] for r in runs),
            each("acked"), "", "every ACKed alarm once"),
    ]

"""Steady stream: 50 alarms a second with the link to the log cut, then on with the link back.

The journal must stay within its bound (what waits, plus what is done with: at most
Journal::compactionBytes or as much as waits, whichever is more, plus one batch read from the
socket) while the log is away and while the backlog is written with alarms still coming, and all
it kept must be written once the link is back, each once. The link is cut at the benchmark's relay, so the shared database server runs on
for everybody else.
"""

import subprocess
import threading
import time

from benchmarks.support import procfs
from benchmarks.support.table import Row, field, text

RUN_ORDER = 95
TABLE_ORDER = 62

RATE = 50
# The journal's figures (src/journal/Journal.h, JournalRecord.h, src/intake/AlarmReception.h).
COMPACTION_BYTES = 1 << 20
MAX_WAITING = 10000
RECORD_HEADER = 12
ENTRY_HEAD = 1 + 8 + 8 + 2
MARK_BYTES = RECORD_HEADER + 1 + 8
BATCH = 64
LOCATION_BYTES = 32


class Sampler:
    """The journal's size every 0.1 s, in a thread of its own, into results/FILE."""

    def __init__(self, ctx, file):
        self.ctx, self.file = ctx, ctx.results / file
        self.samples = []
        self.stopping = threading.Event()
        self.began = time.monotonic()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        with open(self.file, "w", encoding="utf-8") as out:
            while not self.stopping.is_set():
                size = self.ctx.receiver.journal_bytes() or 0
                at = time.monotonic() - self.began
                self.samples.append((at, size))
                print(f"{at:.1f} {size}", file=out)
                time.sleep(0.1)

    def now(self):
        return time.monotonic() - self.began

    def largest(self, since=0.0, until=float("inf")):
        """The largest size seen between two moments (s since the start): size, when."""
        return max(((size, at) for at, size in self.samples if since <= at < until),
                   default=(0, 0.0))

    def stop(self):
        self.stopping.set()
        self.thread.join()


def checked(ctx, location, sent_file):
    """The rows of one stream: check-rows and entries, as fields."""
    rows = ctx.eventlog("check-rows", location, sent_file).strip()
    entries = ctx.eventlog("entries", location).strip()
    figures = {key: field(rows, key) for key in (
        "acked", "rows_once", "missing", "duplicated", "unacked_logged", "in_order")}
    figures.update({key: field(entries, key)
                    for key in ("historico", "entradas", "identities", "twice", "linked")})
    return figures


def stream_rows(name, sent, figures):
    f = {key: text(value) for key, value in figures.items()}
    return [
        Row(f"steady, {name}: sent / ACKed / ACKed rows once, missing, twice / unACKed alarms "
            "logged / in order", f"{sent} / {f['acked']} / {f['rows_once']}, {f['missing']}, "
            f"{f['duplicated']} / {f['unacked_logged']} / {f['in_order']}", "", "",
            "every ACKed alarm once"),
        Row(f"steady, {name}: rows in HISTORICO / identities in ENTRADAS / twice / linked",
            f"{f['historico']} / {f['identities']} / {f['twice']} / {f['linked']}", "", "",
            "rows = identities, none twice"),
    ]


def run(ctx):
    away_s, tail_s = ctx.size(600, 60), ctx.size(60, 15)
    away_count, tail_count = RATE * away_s, RATE * tail_s
    stamp = time.time_ns()
    away, tail = f"Bench steady {stamp}", f"Bench back {stamp}"
    record_bytes = RECORD_HEADER + ENTRY_HEAD + LOCATION_BYTES + len("seq 00000")
    ctx.log(f"steady: {RATE} alarms/s for {away_s} s with the link to the log cut, then {tail_s} s "
            "more with the link back")
    ctx.record("steady.txt", f"load before {procfs.load()}")
    away_file, tail_file = ctx.results / "steady-sent.txt", ctx.results / "steady-back-sent.txt"
    ctx.receiver.start()
    sampler = None
    try:
        ctx.relay.stop()
        sampler = Sampler(ctx, "steady-journal.txt")
        away_file.write_text(ctx.button("steady", ctx.netns.RECEIVER_ADDRESS, RATE, away_s, away),
                             encoding="utf-8")
        at_back = ctx.receiver.journal_bytes()
        back_at = sampler.now()
        ctx.relay.start()
        back = time.time_ns()
        # When the backlog is written, watched while the stream goes on under a location of its
        # own.
        poller = ctx.spawn([ctx.bench / "bench-eventlog", "burst-rows", away, away_count,
                            back // 1000], stdout=subprocess.PIPE, text=True)
        tail_file.write_text(ctx.button("steady", ctx.netns.RECEIVER_ADDRESS, RATE, tail_s, tail),
                             encoding="utf-8")
    finally:
        if ctx.relay.process is None:
            ctx.relay.start()
    written = poller.communicate()[0].strip()
    ctx.end(poller)
    emptied = "yes" if ctx.receiver.wait_journal_empty(120) else "no"
    sampler.stop()
    ctx.receiver.stop()
    try:
        after_s = f"{(int(field(written, 'last_change_wall_us')) * 1000 - back) / 1e9:.1f}"
    except (TypeError, ValueError):
        after_s = None
    away_rows, tail_rows = checked(ctx, away, away_file), checked(ctx, tail, tail_file)
    # What waits in the file: the alarms stored, at most MAX_WAITING of them.
    stored = int(away_rows["acked"] or 0) + int(tail_rows["acked"] or 0)
    # What is done with is rewritten away once it passes both COMPACTION_BYTES and what waits.
    waiting = min(stored, MAX_WAITING) * record_bytes
    bound = max(COMPACTION_BYTES, waiting) + waiting + MARK_BYTES
    batch = BATCH * record_bytes
    away_largest, away_when = sampler.largest(until=back_at)
    back_largest, back_when = sampler.largest(since=back_at)
    ctx.record("steady.txt",
               f"away_s {away_s} tail_s {tail_s} record_bytes {record_bytes} "
               f"journal_largest_away {away_largest} at_s {away_when:.1f} journal_at_link_back "
               f"{text(at_back)} journal_largest_back {back_largest} at_s {back_when:.1f} "
               f"link_back_at_s {back_at:.1f} bound {bound} batch {batch} | backlog: {written} "
               f"s_after_back {text(after_s)} | journal_emptied {emptied} | away: "
               + " ".join(f"{key} {value}" for key, value in away_rows.items()) + " | back: "
               + " ".join(f"{key} {value}" for key, value in tail_rows.items()))
    ctx.record("steady.txt", f"load after {procfs.load()}")
    within = max(away_largest, back_largest) <= bound + batch
    return [
        Row(f"steady {RATE}/s, {away_s} s with the log away, then {tail_s} s with it back: journal "
            "file largest while away / when the link came back / largest afterwards (bytes)",
            f"{away_largest:,} / {text(at_back)} / {back_largest:,}",
            f"bound {bound:,} + one batch {batch:,}", "",
            f"≤ bound + one batch: {'yes' if within else '**no**'}"),
        *stream_rows(f"the {away_s} s with the log away", away_count, away_rows),
        Row("steady: the backlog written (s after the link was back) / journal emptied at the "
            "end", f"{text(after_s)} / {emptied}", "", "", "all written"),
        *stream_rows(f"the {tail_s} s with the log back", tail_count, tail_rows),
    ]

"""SIA DC-09: ACK latency and 100 panels' throughput, Vorlen against the peer receiver library.

Side by side in one run, the same transmitter (bench-dc09, in the button's namespace) sends the
same AES-256 SIA DCS frames to Vorlen's DC-09 port and to the receiver library of
../shared/peers (pysiaalarm), run as a home-automation user runs it (its asyncio client, the
accounts with their keys, a coroutine that takes each event: here it counts it, in memory), both
in the receiver's namespace. Latency: single panic events (PA) one at a time over one connection,
10 ms apart. Throughput: 100 panels at once, each over a connection of its own, each sending its
next event (a test report, RP) as soon as the last one was acknowledged, until COUNT are; then,
for Vorlen, until its journal is empty and every row is in the event log (checked there: each
once), for the library until its coroutine took the last one. In the same run, for reference:
Vorlen's own PANIC ACK latency (bench-button ack), and the floor of any ACK that promises the
event is kept, the C responder that syncs a record before its ACK (as the scenario "ack" runs
it), since the library keeps nothing before its ACK. Needs ../shared/peers; without it the rows
say so.
"""

import os
import subprocess
import time

from benchmarks import ack
from benchmarks.support import BenchError
from benchmarks.support.table import Row, field, median, ms, number, plain, ratio

RUN_ORDER = 45
TABLE_ORDER = 15

# 32 hex digits: the library takes a key's text as its bytes (AES-256); Vorlen's key file says
# so with the form "text".
KEY = "8A3F0C5D9E2B7164A0C3E5F7192B4D6E"
VORLEN_PORT = 12128
PEER_PORT = 12129
PANELS = 100
LATENCY_ACCOUNT = "A000"
LOAD_PREFIX = "B"


def accounts():
    return [LATENCY_ACCOUNT] + [f"{LOAD_PREFIX}{n:03d}" for n in range(PANELS)]


def settings(ctx, run):
    """A settings folder for Vorlen: the test account's vorlen.conf with the DC-09 port and
    files, the keys (mode 0600) and names that give each run's rows a location of their own."""
    folder = ctx.results / "dc09-settings"
    (folder / "vorlen").mkdir(parents=True, exist_ok=True)
    base = (ctx.results / "settings" / "vorlen" / "vorlen.conf").read_text(encoding="utf-8")
    keys, names = folder / "dc09-keys", folder / "dc09-names"
    stamp = time.strftime("%H%M%S")
    locations = {"latency": f"Bench DC-09 latency {stamp} {run}",
                 "load": f"Bench DC-09 load {stamp} {run}"}
    keys.write_text("".join(f"{account} {KEY} text\n" for account in accounts()),
                    encoding="utf-8")
    os.chmod(keys, 0o600)
    names.write_text(f"{LATENCY_ACCOUNT} = {locations['latency']}\n" + "".join(
        f"{account} = {locations['load']}\n" for account in accounts()[1:]), encoding="utf-8")
    conf = folder / "vorlen" / "vorlen.conf"
    conf.write_text(base + f"\ndc09_port={VORLEN_PORT}\ndc09_keys={keys}\ndc09_names={names}\n",
                    encoding="utf-8")
    os.chmod(conf, 0o600)
    return folder, locations


def start_peer(ctx, result):
    script = ctx.root / "scripts" / "benchmarks" / "support" / "dc09_peer_receiver.py"
    peer = ctx.spawn(ctx.netns.in_receiver(["/usr/bin/python3", script, peers(ctx), PEER_PORT, KEY,
                                            result, *accounts()]),
                     stdout=subprocess.PIPE, text=True)
    if peer.stdout.readline().strip() != "ready":
        raise BenchError("the peer DC-09 receiver did not come up")
    return peer


def peers(ctx):
    return ctx.root.parent / "shared" / "peers"


def transmit(ctx, *args):
    return ctx.run(ctx.netns.in_button([ctx.bench / "bench-dc09", *args])).strip()


def latency(ctx, figures, name, port, count):
    line = transmit(ctx, "latency", ctx.netns.RECEIVER_ADDRESS, port, LATENCY_ACCOUNT, KEY, count,
                    "PA", 10)
    ctx.record("dc09.txt", f"{name} latency {line}")
    for key in ("p50", "p99"):
        figures[f"{name}-{key}"].append(field(line, f"{key}_us"))


def load(ctx, port, count):
    line = transmit(ctx, "load", ctx.netns.RECEIVER_ADDRESS, port, LOAD_PREFIX, KEY, PANELS, count,
                    "RP")
    if field(line, "acked") != str(count):
        ctx.log(f"DC-09 load: not every event was acknowledged: {line}")
    return line


def vorlen_load(ctx, figures, count, location):
    """Vorlen's throughput: acknowledged, then logged, each event once."""
    line = load(ctx, VORLEN_PORT, count)
    start = int(field(line, "start_us")) / 1e6
    if not ctx.receiver.wait_journal_empty(300):
        ctx.log("DC-09 load: Vorlen's journal did not empty within 5 min")
    logged_at = time.monotonic()
    rows = ctx.eventlog("entries", location).strip()
    ctx.record("dc09.txt", f"vorlen load {line} logged_s {logged_at - start:.3f} {rows}")
    figures["vorlen-acked"].append(field(line, "per_second"))
    figures["vorlen-logged"].append(plain(round(int(field(line, "acked")) / (logged_at - start), 1)))
    figures["vorlen-once"].append(
        "yes" if field(rows, "historico") == field(line, "acked") and field(rows, "twice") == "0"
        and field(line, "unanswered") == "0" else "no")


def peer_load(ctx, figures, count, peer, result, before):
    line = load(ctx, PEER_PORT, count)
    ctx.end(peer)
    taken = result.read_text(encoding="utf-8").strip()
    start = int(field(line, "start_us")) / 1e6
    last = int(field(taken, "last_us")) / 1e6
    ctx.record("dc09.txt", f"peer load {line} taken {taken}")
    figures["peer-acked"].append(field(line, "per_second"))
    figures["peer-logged"].append(plain(round(int(field(line, "acked")) / (last - start), 1)))
    figures["peer-once"].append(
        "yes" if int(field(taken, "events")) - before == int(field(line, "acked")) else "no")


def sync_floor(ctx, figures, count):
    """The C responder that syncs a record before each ACK, on the receiver's port 4000 before
    Vorlen takes it, as the scenario "ack" measures it (its line goes to ack.txt)."""
    records = ctx.state / "responder" / "records"
    records.parent.mkdir(parents=True, exist_ok=True)
    ack.measure(ctx, count, figures, "sync", [ctx.bench / "bench-ack-responder", records])


def one_run(ctx, run, figures, sizes):
    sync_floor(ctx, figures, sizes["panic"])
    folder, locations = settings(ctx, run)
    ctx.receiver.start(XDG_CONFIG_HOME=str(folder))
    result = ctx.results / "dc09-peer.txt"
    peer = start_peer(ctx, result)
    try:
        latency(ctx, figures, "vorlen", VORLEN_PORT, sizes["latency"])
        latency(ctx, figures, "peer", PEER_PORT, sizes["latency"])
        panic = ctx.button("ack", ctx.netns.RECEIVER_ADDRESS, sizes["panic"], 15).strip()
        ctx.record("dc09.txt", f"vorlen panic {panic}")
        for key in ("p50", "p99"):
            figures[f"panic-{key}"].append(field(panic, f"{key}_us"))
        vorlen_load(ctx, figures, sizes["load"], locations["load"])
        peer_load(ctx, figures, sizes["load"], peer, result, sizes["latency"])
    finally:
        ctx.end(peer)
        ctx.receiver.stop()


def run(ctx):
    if not peers(ctx).is_dir():
        ctx.log("DC-09: skipped: no DC-09 peer")
        return [Row("DC-09 against the peer receiver library", "skipped: no DC-09 peer")]
    sizes = {"latency": ctx.size(1000, 100), "panic": ctx.size(1000, 100),
             "load": ctx.size(8000, 1000)}
    ctx.log(f"DC-09: {ctx.runs} runs of {sizes['latency']:,} AES-256 events one at a time and "
            f"{sizes['load']:,} from {PANELS} panels, into Vorlen and into the peer library")
    keys = ("vorlen-p50", "vorlen-p99", "peer-p50", "peer-p99", "panic-p50", "panic-p99",
            "sync-p50", "sync-p99",
            "vorlen-acked", "vorlen-logged", "vorlen-once", "peer-acked", "peer-logged",
            "peer-once")
    figures = {key: [] for key in keys}
    for run_number in range(ctx.runs):
        one_run(ctx, run_number, figures, sizes)
    m = {key: median(values) for key, values in figures.items() if not key.endswith("-once")}
    once = {name: "/".join(sorted(set(figures[f"{name}-once"]))) for name in ("vorlen", "peer")}
    per_second = lambda value: f"{number(value):,.0f}" if number(value) is not None else None
    return [
        Row("DC-09 ACK latency p50 (ms), AES-256 SIA DCS, against the peer library",
            ms(m["vorlen-p50"]), ms(m["peer-p50"]), ratio(m["vorlen-p50"], m["peer-p50"]),
            "≤ 0.5×"),
        Row("DC-09 ACK latency p99 (ms), AES-256 SIA DCS, against the peer library",
            ms(m["vorlen-p99"]), ms(m["peer-p99"]), ratio(m["vorlen-p99"], m["peer-p99"]),
            "≤ 0.5×"),
        Row(f"DC-09 events/s from {PANELS} panels, all ACKed (Vorlen: on the disk)",
            per_second(m["vorlen-acked"]), per_second(m["peer-acked"]),
            ratio(m["vorlen-acked"], m["peer-acked"]), "≥ 5×"),
        Row(f"DC-09 events/s from {PANELS} panels, to the last one logged (Vorlen: in the event "
            f"log; the library: taken by its coroutine)", per_second(m["vorlen-logged"]),
            per_second(m["peer-logged"]), ratio(m["vorlen-logged"], m["peer-logged"]), "≥ 5×"),
        Row("DC-09: every event ACKed and logged exactly once (Vorlen / the library)",
            once["vorlen"], once["peer"], "", "yes"),
        Row("PANIC ACK latency p50 / p99 (ms), same run, for reference",
            f"{ms(m['panic-p50'])} / {ms(m['panic-p99'])}", "", "", ""),
        Row("the floor of an ACK that promises: a C responder syncing a record first, p50 / p99 "
            "(ms)", f"{ms(m['sync-p50'])} / {ms(m['sync-p99'])}", "", "", ""),
    ]

"""Supervision of buttons: heartbeats of 10,000 buttons against a C responder, idle cost and memory.

Two parts, each with a journal folder of its own, so that the buttons of one are unknown to the
other:

- many: 10,000 simulated buttons (support/heartbeats.py in the button's namespace) at a 90 s
  interval, about 111 heartbeats a second. Once every button is known, the receiver's CPU time
  (schedstat, all its threads) over 30 s of heartbeats, per heartbeat, against the same figure
  of bench-ack-responder answering the same heartbeats, in turns (the receiver started again
  with the buttons it keeps), the median of each; the receiver's resident memory
  before the first heartbeat and once all are known, per button; and its CPU time and wake-ups
  over 30 s of silence with no button known and with the 10,000 known (none lost yet).
- cut: 1,000 buttons at a 5 s interval with a 5 s grace (supervision_grace_seconds), cut at once:
  when each loss is told (the receiver's "lost" line on standard error, read as it comes) against
  twice the interval plus the grace after the button's last heartbeat; then all back: when each
  return is told after the button's first heartbeat.
"""

import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

from benchmarks.support import BenchError, procfs
from benchmarks.support.table import Row, median, plain, ratio

RUN_ORDER = 95
TABLE_ORDER = 95

SENDER = Path(__file__).resolve().parent / "support" / "heartbeats.py"


class Heartbeats:
    """One run of the simulated buttons in the button's namespace."""

    def __init__(self, ctx, name, prefix, count, interval, duration):
        self.ctx = ctx
        self.times = ctx.results / f"supervision-{name}.times"
        self.times.unlink(missing_ok=True)
        self.count, self.interval = count, interval
        self.process = ctx.spawn(ctx.netns.in_button(
            [sys.executable, SENDER, ctx.netns.RECEIVER_ADDRESS, prefix, count, interval,
             duration, self.times]), stdout=subprocess.PIPE, text=True)
        self.started = time.monotonic()

    def rate(self):
        return self.count / self.interval

    def finish(self):
        """Waits for its end; returns (sent, acked, {location: (first, last)})."""
        summary = self.process.stdout.read()
        self.ctx.end(self.process)
        found = re.search(r"sent (\d+) acked (\d+)", summary)
        if not found:
            raise BenchError(f"supervision: the simulated buttons said {summary!r}")
        sent = {}
        with open(self.times, encoding="utf-8") as times:
            for line in times:
                location, first, last = line.split()
                sent[location] = (float(first), float(last))
        return int(found.group(1)), int(found.group(2)), sent


class Said:
    """The receiver's lines on standard error from now on, each with the moment it was read."""

    def __init__(self, ctx, pattern):
        self.path = ctx.results / "vorlen.log"
        self.offset = self.path.stat().st_size
        self.pattern = re.compile(pattern)
        self.rest = b""
        self.seen = {}

    def poll(self):
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        now = time.monotonic()
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            found = self.pattern.search(line.decode("utf-8", "replace"))
            if found:
                self.seen.setdefault(found.group(1), now)

    def wait(self, count, seconds):
        deadline = time.monotonic() + seconds
        while len(self.seen) < count and time.monotonic() < deadline:
            self.poll()
            time.sleep(0.01)
        return self.seen


def sample(pid):
    return time.monotonic(), procfs.cpu_ns(pid)


def thread_switches(pid):
    return {line.split()[0]: int(line.split()[-1]) for line in procfs.thread_switches(pid)}


def idle(pid, seconds):
    """CPU ms and context switches of the receiver over `seconds` of silence; the switches of
    the threads that ran all along (a thread that ends takes its count with it)."""
    start, switches = sample(pid), thread_switches(pid)
    time.sleep(seconds)
    end, later = sample(pid), thread_switches(pid)
    return (end[1] - start[1]) / 1e6, sum(later[tid] - switches[tid] for tid in later
                                          if tid in switches)


def cpu_per_heartbeat(pid, rate, seconds):
    """CPU µs per heartbeat of the process over `seconds` of heartbeats at `rate` a second."""
    start = sample(pid)
    time.sleep(seconds)
    end = sample(pid)
    return (end[1] - start[1]) / 1e3 / ((end[0] - start[0]) * rate)


def known_buttons(ctx, state):
    try:
        with open(Path(state) / "vorlen" / "buttons", encoding="utf-8") as store:
            return sum(1 for _ in store) - 1
    except FileNotFoundError:
        return 0


def fresh_state(ctx, name):
    state = ctx.state / name
    shutil.rmtree(state, ignore_errors=True)
    state.mkdir(parents=True)
    return str(state)


def responder_per_heartbeat(ctx, count, interval, window):
    """The floor: bench-ack-responder answering the same heartbeats, CPU µs per heartbeat."""
    responder = ctx.spawn(ctx.netns.in_receiver([ctx.bench / "bench-ack-responder"]))
    time.sleep(0.2)
    buttons = Heartbeats(ctx, "responder", "M", count, interval, window + 3)
    time.sleep(1)
    per_heartbeat = cpu_per_heartbeat(responder.pid, buttons.rate(), window)
    sent, acked, _ = buttons.finish()
    ctx.end(responder)
    return per_heartbeat, sent, acked


def vorlen_per_heartbeat(ctx, state, count, interval, window):
    """The receiver again with the buttons it knows from the first run, CPU µs per heartbeat."""
    ctx.receiver.start(XDG_STATE_HOME=state)
    buttons = Heartbeats(ctx, "many", "M", count, interval, window + 3)
    time.sleep(1)
    per_heartbeat = cpu_per_heartbeat(ctx.receiver.pid, buttons.rate(), window)
    sent, acked, _ = buttons.finish()
    ctx.receiver.stop()
    return per_heartbeat, sent, acked


def many(ctx):
    count, interval = ctx.size(10000, 1000), ctx.size(90, 20)
    window, quiet = ctx.size(30, 15), ctx.size(30, 10)
    ctx.log(f"supervision: {count:,} buttons every {interval} s, {ctx.runs} runs of {window} s "
            f"against the responder, {quiet} s of silence before and after")
    state = fresh_state(ctx, "many")
    ctx.receiver.start(XDG_STATE_HOME=state)
    pid = ctx.receiver.pid
    time.sleep(ctx.size(9, 4))  # the end of start-up
    idle_none = idle(pid, quiet)
    rss_before = procfs.rss_kb(pid)
    buttons = Heartbeats(ctx, "many", "M", count, interval, interval + window + 5)
    # One whole interval introduces every button; the last ones are kept a moment later.
    deadline = buttons.started + interval + 30
    while known_buttons(ctx, state) < count and time.monotonic() < deadline:
        time.sleep(0.5)
    known = known_buttons(ctx, state)
    rss_known = procfs.rss_kb(pid)
    runs = [(cpu_per_heartbeat(pid, buttons.rate(), window), *buttons.finish()[:2])]
    time.sleep(2)
    idle_known = idle(pid, quiet)
    ctx.receiver.stop()
    floors = [responder_per_heartbeat(ctx, count, interval, window)]
    for _ in range(ctx.runs - 1):
        runs.append(vorlen_per_heartbeat(ctx, state, count, interval, window))
        floors.append(responder_per_heartbeat(ctx, count, interval, window))

    per_heartbeat = median([plain(run[0]) for run in runs])
    floor_per_heartbeat = median([plain(floor[0]) for floor in floors])
    sent, acked = sum(run[1] for run in runs), sum(run[2] for run in runs)
    floor_sent, floor_acked = sum(f[1] for f in floors), sum(f[2] for f in floors)
    per_button = (rss_known - rss_before) / known if known else None
    ctx.record("supervision.txt",
               f"many buttons {count} interval {interval} known {known} sent {sent} "
               f"acked {acked} cpu_us_per_heartbeat "
               f"{'/'.join(f'{run[0]:.1f}' for run in runs)} floor_sent {floor_sent} "
               f"floor_acked {floor_acked} floor_cpu_us_per_heartbeat "
               f"{'/'.join(f'{floor[0]:.1f}' for floor in floors)} rss_before_kb {rss_before} "
               f"rss_known_kb {rss_known} "
               f"idle_none_cpu_ms {idle_none[0]:.1f} idle_none_switches {idle_none[1]} "
               f"idle_known_cpu_ms {idle_known[0]:.1f} idle_known_switches {idle_known[1]} "
               f"load {procfs.load().replace(' ', '/')}")
    return [
        Row(f"{count:,} buttons every {interval} s: CPU per heartbeat (µs), against a C "
            f"responder's per datagram", f"{float(per_heartbeat):.1f}",
            f"{float(floor_per_heartbeat):.1f}", ratio(per_heartbeat, floor_per_heartbeat),
            "≤ 2×"),
        Row(f"{count:,} buttons: heartbeats ACKed (sent)", f"{acked:,} ({sent:,})",
            f"{floor_acked:,} ({floor_sent:,})", "", "all"),
        Row(f"{quiet} s of silence, {known:,} buttons known: CPU (ms), against none known",
            f"{idle_known[0]:.1f}", f"{idle_none[0]:.1f}", ratio(idle_known[0], idle_none[0]),
            "unchanged"),
        Row(f"{quiet} s of silence, {known:,} buttons known: context switches, against none "
            f"known", idle_known[1], idle_none[1], "", "unchanged"),
        Row(f"resident memory per known button (bytes), {known:,} known",
            plain(round(per_button * 1024)) if per_button is not None else None, "", "",
            "≤ 1,024"),
    ]


def settings_with_grace(ctx, grace):
    """The scenario's vorlen.conf with supervision_grace_seconds set, in a folder of its own."""
    folder = ctx.results / "supervision-settings"
    (folder / "vorlen").mkdir(parents=True, exist_ok=True)
    conf = Path(ctx.env["XDG_CONFIG_HOME"]) / "vorlen" / "vorlen.conf"
    lines = conf.read_text(encoding="utf-8").splitlines()
    if "[General]" not in lines:
        lines[:0] = ["[General]"]
    lines.insert(lines.index("[General]") + 1, f"supervision_grace_seconds={grace}")
    target = folder / "vorlen" / "vorlen.conf"
    target.write_text("\n".join(lines) + "\n", encoding="utf-8")
    target.chmod(0o600)
    return str(folder)


def spread(values):
    values = sorted(values)
    if not values:
        return None, None
    return values[len(values) // 2], values[-1]


def cut(ctx):
    count, interval, grace = ctx.size(1000, 200), 5, 5
    allowed = 2 * interval + grace
    ctx.log(f"supervision: {count:,} buttons every {interval} s (grace {grace} s) cut at once, "
            f"then back")
    state = fresh_state(ctx, "cut")
    ctx.receiver.start(XDG_STATE_HOME=state, XDG_CONFIG_HOME=settings_with_grace(ctx, grace))
    losses = Said(ctx, r"supervision: (C-\d+) lost$")
    buttons = Heartbeats(ctx, "cut", "C", count, interval, 3 * interval)
    _, _, sent = buttons.finish()
    losses.wait(count, allowed + 10)
    late = [seen - (sent[location][1] + allowed) for location, seen in losses.seen.items()
            if location in sent]
    returns = Said(ctx, r"supervision: (C-\d+) back$")
    back = Heartbeats(ctx, "back", "C", count, interval, interval)
    returns.wait(count, interval + 10)
    _, _, back_sent = back.finish()
    returns.poll()
    delays = [seen - back_sent[location][0] for location, seen in returns.seen.items()
              if location in back_sent]
    ctx.receiver.stop()
    late_p50, late_max = spread(late)
    delay_p50, delay_max = spread(delays)
    ctx.record("supervision.txt",
               f"cut buttons {count} interval {interval} grace {grace} lost {len(late)} "
               f"late_p50_s {late_p50} late_max_s {late_max} back {len(delays)} "
               f"back_p50_s {delay_p50} back_max_s {delay_max} "
               f"load {procfs.load().replace(' ', '/')}")

    def seconds(value):
        return f"{value:.2f}" if value is not None else None

    return [
        Row(f"{count:,} buttons cut at once (every {interval} s, grace {grace} s): losses told",
            f"{len(late):,}", "", "", f"{count:,}"),
        Row(f"the same: loss told after 2 × interval + grace (s), p50 / max",
            f"{seconds(late_p50)} / {seconds(late_max)}", "", "", "max ≤ 1"),
        Row(f"the same, back: returns told", f"{len(delays):,}", "", "", f"{count:,}"),
        Row(f"the same: return told after its heartbeat (s), p50 / max",
            f"{seconds(delay_p50)} / {seconds(delay_max)}", "", "", "max ≤ 1"),
    ]


def run(ctx):
    return many(ctx) + cut(ctx)

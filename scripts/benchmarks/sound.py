"""Alarm sound: alarm to first sound, the sound server away and back, idle cost, sounded ends.

The scenario "sound" of scripts/bench.py, on the driver's desktop, namespaces, relay and
receiver (about 20 minutes): BENCH_ONLY=sound scripts/bench.sh. BENCH_SOUND_PARTS names the parts
to run, in order (default "ends latency away idle"; program-ends besides).

Figures (BENCHMARKS.md and RELIABILITY.md say what each means):
  latency   alarm datagram to the first sound on the sink's monitor (p50, p99), through the
            whole program; play() to the first sound of the sound alone (bench-sound play); and
            a stream kept running as the floor (bench-sound floor)
  away      the sound server stopped for 1 s, 10 s and 60 s while the program waits, started
            again, then an alarm: heard or not; the server restarted while an alarm sounds: the
            time from its return to the sound
  idle      CPU and context switches of all threads 10 to 60 s after start, and peak resident
            memory at 60 s, against bench-idle-tray started beside it; the sound thread's own
            switches
  ends      bench-sound sounded, 1,000 times: aborts and crashes
"""

import array
import os
import socket
import subprocess
import threading
import time
from pathlib import Path

from benchmarks.support import BenchError, procfs

RUN_ORDER = 700
TABLE_ORDER = 700

# A block of the monitor with a sample above this is sound (as bench-button screen counts it).
LOUD = 64


def percentile(values, p):
    """The value below which the fraction p of the values lie (nearest rank)."""
    ordered = sorted(values)
    if not ordered:
        return None
    rank = max(1, min(len(ordered), int(-(-p * len(ordered) // 1))))
    return ordered[rank - 1]


def ms(microseconds):
    return "-" if microseconds is None else f"{microseconds / 1000:.1f} ms"


def ratio(a, b):
    return "-" if a is None or not b else f"{a / b:.2f}×"


class Recorder:
    """Records the monitor of the sink in 2 ms blocks (parec) and keeps the CLOCK_MONOTONIC time,
    in microseconds, of every block that holds sound after at least 20 ms of silence (an onset),
    and of the latest block with sound."""

    BLOCK = 96  # samples: 2 ms at 48 kHz

    def __init__(self, env):
        self.onsets = []
        self.last_loud = 0
        self.last_read = 0
        self.process = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
             "--latency-msec=2", f"--device={env['VORLEN_RIG_SINK']}.monitor"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        stream = self.process.stdout
        while True:
            block = stream.read(self.BLOCK * 2)
            if not block:
                return
            now = time.monotonic_ns() // 1000
            self.last_read = now
            samples = array.array("h", block[: len(block) // 2 * 2])
            if max(samples, default=0) > LOUD or -min(samples, default=0) > LOUD:
                if now - self.last_loud > 20_000:
                    self.onsets.append(now)
                self.last_loud = now

    def wait_ready(self, seconds=5):
        deadline = time.monotonic() + seconds
        while not self.last_read and time.monotonic() < deadline:
            time.sleep(0.01)
        return bool(self.last_read)

    def first_sound_after(self, since, seconds):
        """The first onset after `since` (monotonic microseconds), waiting at most `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            later = [t for t in self.onsets if t > since]
            if later:
                return later[0]
            if time.monotonic() > deadline or self.process.poll() is not None:
                return None
            time.sleep(0.005)

    def sounds_within(self, seconds):
        """Whether sound is heard within `seconds` from now (also sound that goes on)."""
        start = time.monotonic_ns() // 1000
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.last_loud > start:
                return True
            time.sleep(0.01)
        return False

    def silent_for(self, seconds, timeout=10):
        """Waits until nothing was heard for `seconds`; whether that came within `timeout`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if time.monotonic_ns() // 1000 - self.last_loud > seconds * 1_000_000:
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


# --- measuring ---------------------------------------------------------------------------------

SENDER = r"""
import socket, sys, time
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("0.0.0.0", 4000))
sock.settimeout(5)
for line in sys.stdin:
    sent = time.monotonic_ns() // 1000
    sock.sendto(b"PANIC" + b"Bench sound".ljust(32) + line.strip().encode(), (sys.argv[1], 4000))
    try:
        ack = sock.recv(16).decode(errors="replace")
    except socket.timeout:
        ack = "-"
    print(sent, ack, flush=True)
"""


class Button:
    """A panic button in the button's namespace: send() returns the CLOCK_MONOTONIC time of the
    send, in microseconds, once the ACK is in (or 5 s went by)."""

    def __init__(self, ctx):
        self.process = subprocess.Popen(
            ctx.netns.in_button(["python3", "-c", SENDER, ctx.netns.RECEIVER_ADDRESS]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(self, message):
        self.process.stdin.write(message + "\n")
        self.process.stdin.flush()
        sent, ack = self.process.stdout.readline().split()
        return int(sent), ack == "ACK"

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def thread_switches(pid):
    """{thread id: (name, context switches so far)} of every thread of pid."""
    threads = {}
    for line in procfs.thread_switches(pid):
        tid, name, count = line.split()
        threads[tid] = (name, int(count))
    return threads


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def onsets_after(plays, onsets, seconds=2):
    """For each play time, the time to the first onset after it and before the next play (within
    `seconds`); None where none came."""
    found = []
    for index, played in enumerate(plays):
        until = min(plays[index + 1] if index + 1 < len(plays) else played + seconds * 1_000_000,
                    played + seconds * 1_000_000)
        later = [t for t in onsets if played < t < until]
        found.append(later[0] - played if later else None)
    return found


def sound_alone(ctx, mode, count):
    """bench-sound play or floor, recorded: the times from each play to its first sound."""
    recorder = Recorder(ctx.env)
    if not recorder.wait_ready():
        raise BenchError("parec records nothing from the rig's sink")
    time.sleep(0.5)
    played = subprocess.run([str(ctx.bench / "bench-sound"), mode, str(count), "400", "600"],
                            env=ctx.env, stdout=subprocess.PIPE, text=True, check=True).stdout
    time.sleep(0.5)
    recorder.stop()
    plays = [int(line.split()[1]) for line in played.splitlines() if line.startswith("play ")]
    return onsets_after(plays, recorder.onsets)


def summary(times):
    heard = [t for t in times if t is not None]
    return {"n": len(times), "heard": len(heard), "p50": percentile(heard, 0.5),
            "p99": percentile(heard, 0.99), "max": max(heard, default=None)}


def latency(ctx):
    count = ctx.size(200, 20)
    ctx.log(f"sound: play() to the first sound, {count} times, and a running stream as the floor")
    alone = summary(sound_alone(ctx, "play", count))
    floor = summary(sound_alone(ctx, "floor", count))
    ctx.record("sound-latency.txt", f"alone {alone}")
    ctx.record("sound-latency.txt", f"floor {floor}")

    alarms = ctx.size(100, 10)
    ctx.log(f"sound: alarm to the first sound through the program, {alarms} alarms")
    times = []
    ctx.receiver.start()
    recorder = Recorder(ctx.env)
    recorder.wait_ready()
    button = Button(ctx)
    for index in range(alarms + 1):
        sent, acked = button.send(f"latency {index:04d}")
        first = recorder.first_sound_after(sent, 2) if acked else None
        if index > 0:  # the first is a warm-up
            times.append(None if first is None else first - sent)
        time.sleep(0.2)
        ctx.receiver.close_alarm_window()
        recorder.silent_for(0.3)
    button.close()
    recorder.stop()
    ctx.receiver.stop()
    program = summary(times)
    ctx.record("sound-latency.txt", f"program {program} times_us {times}")
    return [
        ("alarm to first sound, p50 (program, from the datagram)", ms(program["p50"]),
         f"{ms(floor['p50'])} (a running stream)", ratio(program["p50"], floor["p50"]), "≤ 50 ms"),
        ("alarm to first sound, p99", ms(program["p99"]), f"{ms(floor['p99'])}",
         ratio(program["p99"], floor["p99"]), "≤ 200 ms"),
        ("alarms heard within 2 s", f"{program['heard']} of {program['n']}", "", "", "all"),
        ("play() to first sound, p50 / p99 (the sound alone)",
         f"{ms(alone['p50'])} / {ms(alone['p99'])}", f"{ms(floor['p50'])} / {ms(floor['p99'])}",
         "", ""),
    ]


def stream_after_restart(ctx):
    """Starts the sound server again and watches it: the time from its accepting connections to
    the program's stream being listed on it (pactl, every few milliseconds), and the moment it
    accepted them (CLOCK_MONOTONIC microseconds)."""
    socket_path = ctx.env["PULSE_SERVER"].removeprefix("unix:")
    starting = threading.Thread(target=ctx.desktop.sound_start)
    starting.start()
    up = None
    deadline = time.monotonic() + 20
    while up is None and time.monotonic() < deadline:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(socket_path)
                up = time.monotonic_ns() // 1000
            except OSError:
                time.sleep(0.002)
    starting.join()
    if up is None:
        raise BenchError("the sound server did not come back")
    appeared = None
    deadline = time.monotonic() + 10
    while appeared is None and time.monotonic() < deadline:
        listed = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=ctx.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                check=False).stdout
        if listed.strip():
            appeared = time.monotonic_ns() // 1000
        else:
            time.sleep(0.005)
    return (None if appeared is None else appeared - up), up


def away(ctx):
    absences = ctx.size((1, 10, 60), (1, 3))
    restarts = ctx.size(3, 1)
    ctx.log(f"sound: the sound server away {', '.join(map(str, absences))} s, then an alarm; "
            f"restarted {restarts} times while an alarm sounds")
    ctx.receiver.start()
    button = Button(ctx)
    recorder = Recorder(ctx.env)
    rows = []
    heard_after = []
    for seconds in absences:
        recorder.stop()
        ctx.desktop.sound_stop()
        time.sleep(seconds)
        ctx.desktop.sound_start()
        recorder = Recorder(ctx.env)
        recorder.wait_ready()
        sent, _ = button.send(f"away {seconds} s")
        first = recorder.first_sound_after(sent, 2)
        heard_after.append((seconds, None if first is None else first - sent))
        ctx.record("sound-away.txt", f"away_s {seconds} alarm_to_sound_us {heard_after[-1][1]}")
        ctx.receiver.close_alarm_window()
        recorder.silent_for(0.3)
    back, heard_back = [], []
    for run in range(restarts):
        sent, _ = button.send(f"restart {run}")
        recorder.first_sound_after(sent, 2)
        recorder.stop()
        ctx.desktop.sound_stop()
        stream_back, up = stream_after_restart(ctx)
        back.append(stream_back)
        # The monitor of a null sink that has just started delivers its first data up to two
        # seconds late, sound or not: what it hears is an upper bound only.
        recorder = Recorder(ctx.env)
        first = recorder.first_sound_after(up, 10)
        heard_back.append(None if first is None else first - up)
        ctx.record("sound-away.txt", f"restart {run} server_up_to_stream_us {back[-1]} "
                   f"server_up_to_heard_us {heard_back[-1]}")
        ctx.receiver.close_alarm_window()
        recorder.silent_for(0.3)
    recorder.stop()
    button.close()
    ctx.receiver.stop()
    heard = sum(1 for _, t in heard_after if t is not None)
    rows.append(("sound server away " + ", ".join(f"{s} s" for s, _ in heard_after)
                 + ", then back: an alarm sounds within 2 s",
                 f"{heard} of {len(heard_after)} ("
                 + ", ".join(ms(t) for _, t in heard_after) + ")", "", "", "all"))
    rows.append(("sound server restarted while an alarm sounds: its stream back on the server "
                 "(heard on the monitor)",
                 ", ".join(f"{ms(t)} ({ms(h)})" for t, h in zip(back, heard_back)), "", "",
                 "≤ 2 s"))
    return rows


def idle(ctx):
    start_s, end_s = ctx.size(10, 5), ctx.size(60, 15)
    ctx.log(f"sound: idle {start_s}–{end_s} s after start, vorlen beside bench-idle-tray")
    ctx.receiver.start()
    tray = subprocess.Popen(ctx.netns.in_receiver([ctx.bench / "bench-idle-tray"]), env=ctx.env)
    programs = {"vorlen": ctx.receiver.pid, "tray": tray.pid}
    cpu, first, last = {}, {}, {}
    # Each thread's switches when the window opens (or when it is born) and when last seen: a
    # thread that ends within the window (a thread pool's idle worker) keeps what it did.
    while any((who, end_s) not in cpu for who in programs):
        for who, pid in programs.items():
            age = procfs.age_s(pid)
            if age < start_s or (who, end_s) in cpu:
                continue
            threads = thread_switches(pid)
            if (who, start_s) not in cpu:
                cpu[who, start_s] = procfs.cpu_ms(pid)
                first[who] = dict(threads)
            first[who].update({tid: (name, 0) for tid, (name, _) in threads.items()
                               if tid not in first[who]})
            last.setdefault(who, {}).update(threads)
            if age >= end_s:
                cpu[who, end_s] = procfs.cpu_ms(pid)
        time.sleep(0.05)
    hwm = {who: procfs.hwm_kb(pid) for who, pid in programs.items()}
    ctx.receiver.stop()
    tray.terminate()
    tray.wait()
    woke = {who: {f"{last[who][tid][0]}({tid})": last[who][tid][1] - first[who][tid][1]
                  for tid in last[who] if last[who][tid][1] != first[who][tid][1]}
            for who in programs}
    figures = {who: (cpu[who, end_s] - cpu[who, start_s], sum(woke[who].values()), hwm[who])
               for who in programs}
    sound_thread = sum(n for name, n in woke["vorlen"].items() if name.startswith("vorlen-sound("))
    ctx.record("sound-idle.txt", f"vorlen cpu_ms {figures['vorlen'][0]:.0f} switches "
               f"{figures['vorlen'][1]} hwm_kb {figures['vorlen'][2]} threads_that_woke "
               f"{woke['vorlen']} floor cpu_ms {figures['tray'][0]:.0f} switches "
               f"{figures['tray'][1]} hwm_kb {figures['tray'][2]} threads_that_woke "
               f"{woke['tray']}")
    vorlen, floor = figures["vorlen"], figures["tray"]
    return [
        (f"idle {start_s}–{end_s} s: CPU", f"{vorlen[0]:.0f} ms", f"{floor[0]:.0f} ms (Qt tray)",
         ratio(vorlen[0], floor[0]), "≤ 1.5×"),
        (f"idle {start_s}–{end_s} s: context switches, all threads", vorlen[1], floor[1],
         ratio(vorlen[1], floor[1]), "≤ 2×"),
        (f"idle {start_s}–{end_s} s: context switches of the sound thread", sound_thread, "", "",
         "0"),
        (f"peak resident memory at {end_s} s", f"{vorlen[2] / 1024:.1f} MiB",
         f"{floor[2] / 1024:.1f} MiB", ratio(vorlen[2], floor[2]), "≤ 1.3×"),
    ]


def ends(ctx):
    count = ctx.size(1000, 50)
    ctx.log(f"sound: {count} processes that sound the alarm for 50 ms and end")
    outcomes = {}
    for _ in range(count):
        done = subprocess.run([str(ctx.bench / "bench-sound"), "sounded", "50"], env=ctx.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              check=False)
        outcomes[done.returncode] = outcomes.get(done.returncode, 0) + 1
        if done.returncode != 0:
            ctx.record("sound-ends.txt", f"exit {done.returncode}: {done.stderr.strip()}")
    ctx.record("sound-ends.txt", f"processes {count} outcomes {outcomes}")
    failed = count - outcomes.get(0, 0)
    return [(f"{count:,} starts and ends with a sound played: aborts or crashes", failed, "", "",
             "0")]


def program_ends(ctx):
    """The program itself started and ended (SIGTERM, as a session's end) with an alarm sounded,
    with its database connection kept and with it cut just before the end."""
    count = ctx.size(100, 5)
    ctx.log(f"sound: the program started and ended {count} times with its connection, {count} "
            "times with it cut before the end")
    rows = []
    for cut in (False, True):
        outcomes = {}
        for index in range(count):
            ctx.receiver.start()
            button = Button(ctx)
            button.send(f"end {index}")
            time.sleep(0.3)
            if cut:
                ctx.relay.stop()
                # The writer finds the connection gone with the next entry.
                button.send(f"end {index} cut")
                time.sleep(0.5)
            button.close()
            process = ctx.receiver.process
            ctx.receiver.stop()
            code = process.returncode
            outcomes[code] = outcomes.get(code, 0) + 1
            if cut:
                ctx.relay.start()
        ctx.record("sound-ends.txt", f"program cut {cut} runs {count} outcomes {outcomes}")
        rows.append((f"program started and ended {count} times, connection "
                     + ("cut before the end" if cut else "kept") + ": aborts or crashes",
                     count - outcomes.get(0, 0), "", "", "0"))
    return rows


PARTS = {"latency": latency, "away": away, "idle": idle, "ends": ends,
         "program-ends": program_ends}
# What runs unless BENCH_SOUND_PARTS names others; program-ends answers a question of the code
# (which library needs the exit-time work-around) more than it measures, and takes long.
DEFAULT_PARTS = ("ends", "latency", "away", "idle")


def chosen_parts():
    """The parts BENCH_SOUND_PARTS names, in its order, else DEFAULT_PARTS."""
    parts = os.environ.get("BENCH_SOUND_PARTS", "").split() or list(DEFAULT_PARTS)
    unknown = [part for part in parts if part not in PARTS]
    if unknown:
        raise BenchError(f"no sound part {' '.join(unknown)}; there are: {' '.join(sorted(PARTS))}")
    return parts


def run(ctx):
    parts = chosen_parts()
    ctx.log(f"sound: load average {load_average()} at the start")
    rows = []
    for part in parts:
        rows += PARTS[part](ctx)
    ctx.log(f"sound: load average {load_average()} at the end")
    ctx.record("sound-load.txt", f"load average at the end {load_average()}")
    return rows

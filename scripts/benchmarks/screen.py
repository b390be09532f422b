"""Alarm to screen and to sound, with the event log and with its connection cut.

The send to the alarm window becoming visible and to the first non-silent block on the null
sink's monitor; the floor is the same path with nothing written.
"""

from benchmarks.support.table import Row, field, ms, ratio, text

RUN_ORDER = 50
TABLE_ORDER = 20


def measure(ctx, count, kind):
    with open(ctx.results / "screen-detail.txt", "a", encoding="utf-8") as detail:
        line = ctx.button("screen", ctx.netns.RECEIVER_ADDRESS, count, ctx.receiver.window,
                          ctx.env["VORLEN_RIG_SINK"], env={"BENCH_DEBUG": "1"},
                          stderr=detail).strip()
    ctx.record("screen.txt", f"{kind} {line}")
    heard = f"{text(field(line, 'sound_n'))}/{text(field(line, 'window_n'))}"
    return field(line, "window_p50_us"), field(line, "sound_p50_us"), heard


def run(ctx):
    count = ctx.size(20, 6)
    ctx.log(f"alarm to screen: {count} alarms with the event log, {count} with its connection cut")
    ctx.receiver.start()
    window, sound, heard = measure(ctx, count, "logged")
    # Without the relay the connection is gone: LogEvent makes its one attempt to attach again,
    # which the namespace's loopback refuses at once, and the entry is lost. What remains of
    # the path is everything but the insert and its commit.
    ctx.relay.stop()
    window_nolog, sound_nolog, heard_nolog = measure(ctx, count, "unlogged")
    ctx.receiver.stop()
    ctx.relay.start()
    return [
        Row("alarm to window p50 (ms)", ms(window), f"{ms(window_nolog)} (no insert)",
            ratio(window, window_nolog), "≤ 50 ms"),
        Row("alarm to sound p50 (ms)", ms(sound), f"{ms(sound_nolog)} (no insert)",
            ratio(sound, sound_nolog), "≤ 200 ms"),
        Row("alarms that sounded within 2 s (of those shown)", heard,
            f"{heard_nolog} (no insert)", "", "all"),
    ]

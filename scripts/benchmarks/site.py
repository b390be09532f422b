"""Site feed: an alarm of one desk at the others (2 and 16 desks), a burst, a desk cut, idle cost.

The listening desks sit in a namespace of their own and hear the central log's events across a
veth link (encrypted, SRP); one desk on the server's machine logs the alarms. The latency runs to
the moment the listening desk hands the alarm to its window's thread (the window's own showing
is the "alarm to window" figure of the screen scenario).
"""

from benchmarks.support.table import Row, field

RUN_ORDER = 31
TABLE_ORDER = 91


def _site(ctx, *args, note):
    ctx.server.wait()
    return ctx.run([ctx.bench / "bench-site", *args], save=f"site-{args[0]}.txt", echo=True,
                   failure_note=note)


def run(ctx):
    alarms, burst, cut, cut_alarms, idle = (ctx.size(200, 20), ctx.size(1000, 100),
                                            ctx.size(60, 10), ctx.size(100, 10),
                                            ctx.size(60, 10))
    ctx.log(f"site: {alarms} alarms to 2 and 16 desks, a burst of {burst} to 4, a desk cut for "
            f"{cut} s during {cut_alarms} alarms, {idle} s idle")
    rows = []
    for desks in (2, 16):
        line = _site(ctx, "latency", desks, alarms,
                     note=f"site: not every alarm reached each of {desks} desks once")
        rows.append(Row(f"site: alarm at one desk to the hand-over at another, p50 / p99 (ms), "
                        f"{desks} desks across a link",
                        f"{field(line, 'p50_ms')} / {field(line, 'p99_ms')}", "", "",
                        "≤ 250 / ≤ 1000"))
        rows.append(Row(f"site: alarms shown exactly once, {desks} desks",
                        f"{field(line, 'once')} of {field(line, 'of')}", "", "", "all"))
    line = _site(ctx, "burst", burst, 4, note="site: the burst lost or doubled alarms")
    rows.append(Row(f"site: alarms lost / told twice in a burst of {burst} at one desk, 4 desks "
                    "listening", f"{field(line, 'lost')} / {field(line, 'twice')}", "", "",
                    "0 / 0"))
    line = _site(ctx, "cut", cut, cut_alarms, note="site: the cut desk missed alarms")
    rows.append(Row(f"site: a desk cut for {cut} s during {cut_alarms} alarms, then back: shown "
                    "(each once)",
                    f"{field(line, 'shown')} ({field(line, 'once')}), "
                    f"{field(line, 'caught_up_ms')} ms after", "", "", f"{cut_alarms} (yes)"))
    output = _site(ctx, "idle", idle, note="site: idle figures missing")
    idle_lines = {field(line, "feed"): line for line in output.splitlines()
                  if line.startswith("site idle")}
    without, with_feed = idle_lines.get("0"), idle_lines.get("1")
    rows.append(Row(f"site: idle {idle} s, CPU ms / wake-ups, hearing the site",
                    f"{field(with_feed, 'cpu_ms')} / {field(with_feed, 'wakeups')}",
                    f"{field(without, 'cpu_ms')} / {field(without, 'wakeups')} (log's writer "
                    "alone)", "", "≤ +10%"))
    return rows

"""Central log: 1, 4 and 16 desks logging at once across a link; its history.

The desks sit in a namespace of their own and reach the server encrypted through a veth
link; the history holds a million rows from 16 desks, opened from a desk across the link and
on the server's machine.
"""

from benchmarks.support.table import Row, field, ratio, text

RUN_ORDER = 30
TABLE_ORDER = 90


def run(ctx):
    per_desk, history = ctx.size(200, 20), ctx.size(1000000, 20000)
    ctx.log(f"central: 1, 4 and 16 desks logging at once across a veth link; {history:,} rows "
            "from 16 desks")
    output = ctx.eventlog("central", per_desk, ctx.runs, save="central.txt", echo=True,
                          failure_note="central: not every row was kept, or no scratch database "
                                       "(see above)")
    rates, kept = {}, None
    for line in output.splitlines():
        if field(line, "desks") and field(line, "desks").isdigit():
            rates[field(line, "desks"), field(line, "wire")] = field(line, "rows_per_s")
        elif "rows_kept" in line.split():
            kept = f"{field(line, 'rows_kept')} of {field(line, 'of')}"
    output = ctx.eventlog("central-history", history, ctx.runs, save="central-history.txt",
                          echo=True,
                          failure_note="central history left out: no scratch database under the "
                                       f"account of {ctx.env['VORLEN_TEST_DB_CONF']}")
    opened = {(field(line, "central-history"), field(line, "wire")): line
              for line in output.splitlines()}
    local = rates.get(("1", "local"))
    rows = [Row(f"central log: rows/s from {desks} desk(s) at once, encrypted across a link",
                rates.get((desks, "encrypted")), f"{text(local)} (1 desk, local)",
                ratio(rates.get((desks, "encrypted")), local), "")
            for desks in ("1", "4", "16")]
    rows.append(Row("central log: rows kept", kept, "", "", "all"))
    for span in ("week", "all"):
        remote, here = opened.get((span, "encrypted")), opened.get((span, "local"))
        rows.append(Row(f"central OpenHistory {span}, {history:,} rows from 16 desks (ms; "
                        f"{text(field(remote, 'rows_shown'))} rows shown)",
                        f"{text(field(remote, 'open_ms'))} (desk across the link)",
                        f"{text(field(here, 'open_ms'))} (on the server's machine)",
                        ratio(field(remote, "open_ms"), field(here, "open_ms")), ""))
    return rows

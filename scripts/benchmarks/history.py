"""History at scale: OpenHistory over a million rows, against isql-fb's first 100.

Two years of rows in a scratch database, with and without the descending index on DATA.
"""

from benchmarks.support.table import Row, field, ratio, text

RUN_ORDER = 10
TABLE_ORDER = 70


def run(ctx):
    rows = ctx.size(1000000, 20000)
    ctx.log(f"history: {rows:,} rows over two years in a scratch database")
    # The test account's password changes when the test command runs from another build
    # folder; then this figure is left out rather than the whole run.
    output = ctx.eventlog("history", rows, ctx.runs, save="history.txt", echo=True,
                          failure_note="history left out: no scratch database under the account "
                                       f"of {ctx.env['VORLEN_TEST_DB_CONF']}")
    found = {(field(line, "history"), field(line, "index")): line for line in output.splitlines()}
    table = []
    for span in ("week", "all"):
        for index in ("yes", "no"):
            line = found.get((span, index))
            opened, isql = field(line, "open_ms"), field(line, "isql_ms")
            table.append(Row(f"OpenHistory {span}, index {index} (ms; "
                             f"{text(field(line, 'rows_shown'))} rows shown)", opened,
                             f"{text(isql)} (isql first 100)", ratio(opened, isql), "≤ 2×"))
    return table

"""Export: a million rows to CSV, against isql-fb writing them to a file.

Time, and the resident memory before the export and at its peak.
"""

from benchmarks.support.table import Row, field, mib, ratio, text

RUN_ORDER = 20
TABLE_ORDER = 80


def run(ctx):
    rows = ctx.size(1000000, 20000)
    ctx.log(f"export: {rows:,} rows to CSV, against isql-fb writing them to a file")
    line = ctx.eventlog("export", rows, ctx.runs, save="export.txt",
                        failure_note="export left out: no scratch database under the account of "
                                     f"{ctx.env['VORLEN_TEST_DB_CONF']}")
    exported, isql = field(line, "export_ms"), field(line, "isql_ms")
    return [
        Row(f"export of {rows:,} rows to CSV (ms)", exported, f"{text(isql)} (isql-fb to a file)",
            ratio(exported, isql), "≤ 2×"),
        Row("export: resident before / peak (MiB)",
            f"{mib(field(line, 'rss_before_kb'))} / {mib(field(line, 'peak_kb'))}",
            f"{mib(field(line, 'isql_peak_kb'))} (isql-fb peak)", "", "flat"),
    ]

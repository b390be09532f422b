#!/usr/bin/env python3
"""The benchmark table's cells: medians, ratios and units as the figures have always been
printed, so that a table of today reads like BENCHMARKS.md's."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from benchmarks.support import table  # noqa: E402


class Median(unittest.TestCase):
    def test_cases(self):
        cases = [
            (["3", "1", "2"], "2"),
            # Of an even count the lower middle one, as a figure of one of the runs.
            (["4", "1", "3", "2"], "2"),
            # Numbers, not texts: "100" sorts after "9".
            (["100", "9", "10"], "10"),
            # Shown as the run printed it.
            (["16.0", "9.50", "11.40"], "11.40"),
            (["0", "488", "314"], "314"),
            # A run that gave no figure does not count.
            ([None, "7", "-", ""], "7"),
            ([], None),
            ([None], None),
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                self.assertEqual(table.median(values), expected)


class Cells(unittest.TestCase):
    def test_ratio(self):
        for value, floor, expected in [
            ("250", "125", "2.00"),
            ("1252", "87", "14.39"),
            ("30", "0", "-"),  # nothing to compare with
            (None, "87", "-"),
            ("87", None, "-"),
            ("-", "87", "-"),
            ("0", "5", "0.00"),
        ]:
            with self.subTest(value=value, floor=floor):
                self.assertEqual(table.ratio(value, floor), expected)

    def test_units(self):
        self.assertEqual(table.ms("250"), "0.25")
        self.assertEqual(table.ms("-1"), "-")
        self.assertEqual(table.ms(None), "-")
        self.assertEqual(table.mib("44340"), "43.3")
        self.assertEqual(table.mib(None), "-")
        self.assertEqual(table.plain(190.0), "190")
        self.assertEqual(table.plain(193.3333333), "193.333")

    def test_field(self):
        line = "acked 1000 p50_us 250 p99_us 3100 acked 5 last"
        self.assertEqual(table.field(line, "p50_us"), "250")
        self.assertEqual(table.field(line, "acked"), "1000")  # the first
        self.assertIsNone(table.field(line, "last"))  # a word without a value
        self.assertIsNone(table.field(line, "max_us"))
        self.assertIsNone(table.field(None, "acked"))


class Render(unittest.TestCase):
    def test_rows(self):
        rows = [
            table.Row("ACK latency p50 (ms)", "0.25", "0.12", "2.00", "≤ 2×"),
            table.Row("alarms that sounded", "20/20", "20/20 (no insert)", "", "all"),
            table.Row("outage: last row written (ms)", None),
        ]
        self.assertEqual(table.render(rows), [
            "| figure | vorlen | floor | ratio | goal |",
            "|---|---|---|---|---|",
            "| ACK latency p50 (ms) | 0.25 | 0.12 | 2.00 | ≤ 2× |",
            "| alarms that sounded | 20/20 | 20/20 (no insert) | | all |",
            "| outage: last row written (ms) | - | | | |",
        ])


if __name__ == "__main__":
    unittest.main()

"""The table of the benchmark: its rows, and the medians, ratios and units of its cells.

Figures travel as the programs print them (strings such as "250" or "16.0"), so that a median
shows exactly the value of the run it comes from; None stands for a figure that was not taken
and is shown as "-".
"""

import math
import os
from typing import NamedTuple

MISSING = "-"
HEADER = ("figure", "vorlen", "floor", "ratio", "goal")


class Row(NamedTuple):
    """One line of the table. An empty cell stays empty; None shows as "-"."""

    figure: str
    vorlen: object = ""
    floor: object = ""
    ratio: object = ""
    goal: str = ""


def field(line, name):
    """The value after the word `name` in a "name value name value ..." line, or None."""
    words = line.split() if line else []
    for key, value in zip(words, words[1:]):
        if key == name:
            return value
    return None


def number(value):
    """The value as a float, or None where it is no number (a missing figure, "-")."""
    try:
        result = float(value)
    except (TypeError, ValueError):
        return None
    return None if math.isnan(result) else result


def median(values):
    """The middle one of the values that are numbers (of an even count, the lower one), as it
    was given; None when there is none."""
    taken = sorted((v for v in values if number(v) is not None), key=number)
    return taken[(len(taken) + 1) // 2 - 1] if taken else None


def distinct(values):
    """The different values, sorted and joined by "/" ("yes", or "no/yes" when runs differ)."""
    return "/".join(sorted({str(v) for v in values if v is not None})) or None


def ratio(value, floor):
    """value / floor to two places, "-" where either is missing or the floor is not above 0."""
    a, b = number(value), number(floor)
    return f"{a / b:.2f}" if a is not None and b is not None and b > 0 else MISSING


def ms(micros):
    """Microseconds as milliseconds to two places."""
    u = number(micros)
    return f"{u / 1000:.2f}" if u is not None and u >= 0 else MISSING


def mib(kib):
    """KiB as MiB to one place."""
    k = number(kib)
    return f"{k / 1024:.1f}" if k is not None else MISSING


def plain(value):
    """A computed number as the figures print them: whole numbers without a fraction, others to
    six significant digits."""
    if value is None:
        return None
    if float(value).is_integer():
        return str(int(value))
    return f"{value:.6g}"


def text(value):
    """A cell's text: None is "-"."""
    return MISSING if value is None else str(value)


def render(rows):
    """The table as Markdown lines, the header first."""
    lines = [line(HEADER), "|" + "---|" * len(HEADER)]
    for row in rows:
        lines.append(line(text(cell) for cell in row))
    return lines


def line(cells):
    return "|" + "".join(f" {cell} |" if cell else " |" for cell in cells)


def machine(started, now, results, note="", load=None):
    """The line under the table: the machine, how long the run took, its load averages (1, 5,
    15 min) when the scenarios began and when they ended, and where its raw figures are."""
    model = "?"
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        for entry in cpuinfo:
            if entry.startswith("model name"):
                model = entry.partition(": ")[2].strip()
                break
    memory = 0.0
    with open("/proc/meminfo", encoding="utf-8") as meminfo:
        for entry in meminfo:
            if entry.startswith("MemTotal:"):
                memory = int(entry.split()[1]) / 1048576
    cores = len(os.sched_getaffinity(0))
    loads = f"load average {load[0]} before, {load[1]} after; " if load else ""
    return (f"{cores} cores, {model}, {memory:.0f} GiB; {int(now - started) // 60} min; {loads}"
            f"raw figures in {results}{note}")

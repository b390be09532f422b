"""An event log of a scenario's own (bench-eventlog scratch): for alarms that the tests' event log
need not keep, or whose rows only a log of their own can count."""

import subprocess

from . import BenchError


class ScratchLog:
    """A scratch database with HISTORICO for the time of a `with`; config_home is the
    XDG_CONFIG_HOME that points the program at it (receiver.start(XDG_CONFIG_HOME=...))."""

    def __init__(self, ctx, name):
        self.ctx = ctx
        self.name = name
        self.config_home = ctx.results / f"{name}-settings"
        self.process = None

    def __enter__(self):
        (self.config_home / "vorlen").mkdir(parents=True, exist_ok=True)
        self.ctx.server.wait()
        with open(self.ctx.results / f"{self.name}-scratch.log", "a", encoding="utf-8") as raw:
            self.process = self.ctx.spawn(
                [self.ctx.bench / "bench-eventlog", "scratch",
                 self.config_home / "vorlen" / "vorlen.conf"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=raw, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.ctx.end(self.process)
            raise BenchError(f"no scratch database for {self.name}")
        return self

    def rows(self):
        """"rows N program M": all rows of HISTORICO, and the program's own entries among them."""
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def __exit__(self, *_):
        # The end of its input drops the database.
        self.ctx.end(self.process)

"""The receiver under test: build-bench/vorlen in its network namespace, on the benchmark's own
desktop, with the settings and the journal folder of the scenario that runs."""

import os
import subprocess
import time

from . import BenchError, procfs

TITLE = "^Vorlen 1.00$"


class Receiver:
    def __init__(self, ctx):
        self.ctx = ctx
        self.process = None
        self.window = None  # the alarm window's X id, once started

    @property
    def pid(self):
        return self.process.pid if self.process is not None else None

    def start(self, **env):
        """Starts vorlen with the scenario's environment and `env` on top (LD_PRELOAD=...,
        XDG_CONFIG_HOME=...); returns a second after its alarm window exists."""
        # The receiver of another run (the end-to-end tests) may be up; ours never runs beside
        # one.
        deadline = time.monotonic() + 600
        while procfs.running("vorlen"):
            if time.monotonic() >= deadline:
                raise BenchError("another vorlen keeps running")
            time.sleep(1)
        self.ctx.server.wait()
        environment = dict(self.ctx.env, **env)
        os.makedirs(environment["XDG_STATE_HOME"], exist_ok=True)
        log = self.ctx.results / "vorlen.log"
        with open(log, "ab") as output:
            self.process = subprocess.Popen(
                self.ctx.netns.in_receiver([str(self.ctx.build / "vorlen")]), env=environment,
                stdout=output, stderr=subprocess.STDOUT)
        self.window = None
        for _ in range(150):
            self.window = self._search()
            if self.window or self.process.poll() is not None:
                break
            time.sleep(0.1)
        if not self.window:
            self.stop()
            raise BenchError(f"vorlen did not come up, see {log}")
        time.sleep(1)

    def stop(self):
        """Ends it as a session's end does (SIGTERM), after 10 s with SIGKILL."""
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def reap(self):
        """After a SIGKILL from elsewhere: makes sure it is gone, and reaps it."""
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None

    def _search(self, visible=False):
        found = subprocess.run(
            ["xdotool", "search", *(["--onlyvisible"] if visible else []), "--name", TITLE],
            env=self.ctx.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            check=False).stdout.split()
        return found[0] if found else None

    def visible_window(self):
        """The alarm window's X id while it is on screen, else None."""
        return self._search(visible=True)

    def close_alarm_window(self):
        """Puts the alarm window away with Fechar, as the operator does."""
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "361", "332", "click",
                        "1", "mousemove", "5", "5"], env=self.ctx.env, check=True)

    def journal_bytes(self):
        """The size of the journal in the scenario's state folder; None while there is none."""
        try:
            return os.stat(os.path.join(self.ctx.env["XDG_STATE_HOME"], "vorlen",
                                        "journal")).st_size
        except FileNotFoundError:
            return None

    def wait_journal_empty(self, seconds):
        """Whether the journal had nothing waiting within `seconds`: everything logged and
        shown."""
        for _ in range(seconds * 10):
            if self.journal_bytes() == 0:
                return True
            time.sleep(0.1)
        return False

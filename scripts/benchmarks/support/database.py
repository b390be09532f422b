"""The shared Firebird server on the host's loopback: waiting for it, stopping and starting it."""

import subprocess
import sys
import time

from . import BenchError


def listening(port=3050):
    """Whether something listens on 127.0.0.1:port of the host (its /proc/net/tcp)."""
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp", encoding="ascii") as tcp:
        next(tcp)
        return any(words[1] == wanted and words[3] == "0A"
                   for words in (line.split() for line in tcp))


class Server:
    """The server as admin/firebird-server.sh runs it. Whoever stops it must start it again;
    the driver does so at the end of the run if a scenario could not."""

    def __init__(self, root, log):
        self.script = f"{root}/admin/firebird-server.sh"
        self.log = log
        self.stopped = False

    def wait(self, timeout_s=300):
        """Until the server listens (tests that stop it may be running), at most 5 min."""
        deadline = time.monotonic() + timeout_s
        while not listening():
            if time.monotonic() >= deadline:
                raise BenchError("the database server on 127.0.0.1:3050 did not come back")
            time.sleep(1)

    def stop(self):
        self.stopped = True
        if subprocess.run([self.script, "stop"], stdout=sys.stderr, check=False).returncode != 0:
            raise BenchError("the database server did not stop")

    def start(self):
        if subprocess.run([self.script, "start"], stdout=sys.stderr, check=False).returncode != 0:
            self.log("the database server did not start: run admin/firebird-server.sh start")
        self.stopped = False

"""bench-relay: the receiver's way to the database server, which listens on the host's loopback
only. It listens on 127.0.0.1:3050 inside the receiver's namespace and on the host's
127.0.0.1:13050, so that a floor can go through the same hop."""

import subprocess
import time

PORT = 3050
HOST_PORT = 13050


class Relay:
    def __init__(self, bench, namespace):
        self.program = f"{bench}/bench-relay"
        self.namespace = namespace
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            [self.program, self.namespace, str(PORT), str(PORT), str(HOST_PORT)])
        time.sleep(0.2)

    def stop(self):
        """Cuts the connection: without the relay the receiver's loopback refuses at once."""
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
            self.process = None

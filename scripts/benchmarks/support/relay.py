"""bench-relay: the receiver's way to the database server, which listens on the host's loopback
only. It listens on 127.0.0.1:3050 inside the receiver's namespace and on the host's
127.0.0.1:13050, so that a floor can go through the same hop. Held (hold()), it carries
nothing and takes new connections without reaching the server: to the receiver the server is
out of reach and does not answer, while the shared server itself runs on undisturbed."""

import signal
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

    def hold(self):
        """Stops carrying: open connections stay open and silent, new ones never reach the
        server."""
        self.process.send_signal(signal.SIGUSR1)

    def carry(self):
        """Carries again what was held, and what comes from now on."""
        self.process.send_signal(signal.SIGUSR2)

    def stop(self):
        """Cuts the connection: without the relay the receiver's loopback refuses at once."""
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
            self.process = None

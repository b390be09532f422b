"""The benchmark's own desktop and network namespaces, through the scripts the tests use for
theirs (scripts/rig.sh, scripts/netns.sh)."""

import os
import re
import shutil
import subprocess
import tempfile

from . import BenchError


class Desktop:
    """Xvfb, openbox, trayer and a PulseAudio null sink on a display the X server finds free, in a
    rig folder of this run's own, so that nothing shows up on, or sounds into, the test rig."""

    def __init__(self, root):
        self.script = os.path.join(root, "scripts", "rig.sh")
        self.folder = tempfile.mkdtemp(prefix="vorlen-bench-rig.", dir="/tmp")
        self.env = {}

    def _rig(self, command, **kwargs):
        env = dict(os.environ, VORLEN_RIG_DIR=self.folder)
        return subprocess.run([self.script, command], env=env, check=False, **kwargs)

    def start(self):
        """Starts it; returns the variables the programs need (DISPLAY, XDG_RUNTIME_DIR,
        PULSE_SERVER, VORLEN_RIG_SINK)."""
        started = self._rig("start", stdout=subprocess.PIPE, text=True)
        if started.returncode != 0:
            raise BenchError("the rig did not come up")
        for line in started.stdout.splitlines():
            name, equals, value = line.removeprefix("export ").partition("=")
            if equals:
                self.env[name] = value
        return self.env

    def stop(self):
        self._rig("stop")
        shutil.rmtree(self.folder, ignore_errors=True)

    def sound_stop(self):
        """Stops the sound server alone, as a sound server that goes away."""
        self._rig("sound-stop")

    def sound_start(self):
        """Starts the sound server again, with the same null sink."""
        self._rig("sound-start")

    def restart_tray(self):
        """Ends the tray host and starts it again."""
        self._rig("tray")


class Namespaces:
    """The receiver's network namespace, joined by a veth pair to a second one that plays the
    panic button (10.231.250.0/30): the benchmark never touches this host's UDP port 4000."""

    RECEIVER = "vorlen-bench-rx"
    BUTTON = "vorlen-bench-btn"
    LINK = "vbench0"
    RECEIVER_ADDRESS = "10.231.250.1"
    BUTTON_ADDRESS = "10.231.250.2"

    def __init__(self, root):
        self.script = os.path.join(root, "scripts", "netns.sh")

    def add(self):
        self.remove()  # what a killed run left behind
        subprocess.run([self.script, "add", self.RECEIVER, self.RECEIVER_ADDRESS, self.LINK,
                        self.BUTTON_ADDRESS, self.BUTTON], check=True)

    def remove(self):
        subprocess.run([self.script, "del", self.RECEIVER, "", self.BUTTON], check=False)

    def in_receiver(self, command):
        """The command line that runs `command` in the receiver's namespace."""
        return ["ip", "netns", "exec", self.RECEIVER, *command]

    def in_button(self, command):
        """The command line that runs `command` in the button's namespace."""
        return ["ip", "netns", "exec", self.BUTTON, *command]

    def udp_drops(self):
        """Datagrams the receiver namespace's UDP sockets dropped so far for a full receive
        queue (RcvbufErrors of its /proc/net/snmp)."""
        snmp = subprocess.run(self.in_receiver(["cat", "/proc/net/snmp"]), check=True,
                              stdout=subprocess.PIPE, text=True).stdout
        udp = [line.split()[1:] for line in snmp.splitlines() if line.startswith("Udp:")]
        return int(dict(zip(udp[0], udp[1]))["RcvbufErrors"])

    def socket_buffer(self, port=4000):
        """The receive buffer the kernel gave the socket on UDP `port` in the receiver's
        namespace, bytes, as "ss -m" shows it; None when there is no such socket."""
        ss = subprocess.run(self.in_receiver(["ss", "-uamn", f"sport = :{port}"]), check=False,
                            stdout=subprocess.PIPE, text=True).stdout
        found = re.search(r"rb(\d+)", ss)
        return found.group(1) if found else None

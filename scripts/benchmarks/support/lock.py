"""The machine lock that the developers sharing this machine take around whatever makes network
namespaces, binds UDP port 4000 or stops the database server: exclusively here, for the whole
run, since the benchmark does all three."""

import fcntl
import os
import time

from . import BenchError

MACHINE_LOCK = "/tmp/vorlen-machine.lock"


def _ancestors():
    pid = os.getpid()
    while pid > 1:
        yield pid
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
                line = stat.read()
        except FileNotFoundError:
            return
        pid = int(line[line.rindex(")") + 2:].split()[1])


def held_by_caller(path):
    """Whether this process or one it was started by (`flock -x LOCK scripts/bench.sh`) holds
    the file's lock exclusively already; taking it again would wait for ourselves."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        return False
    device = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    holders = set()
    with open("/proc/locks", encoding="utf-8") as locks:
        for entry in locks:
            words = entry.split()
            if "->" in words:
                continue  # a request that waits, not a lock held
            if words[1:2] == ["FLOCK"] and words[3:4] == ["WRITE"] and words[5:6] == [device]:
                holders.add(int(words[4]))
    return any(pid in holders for pid in _ancestors())


class MachineLock:
    """Holds the machine lock exclusively while in use; waits at most wait_s seconds for it."""

    def __init__(self, wait_s, log, path=MACHINE_LOCK):
        self.wait_s, self.log, self.path = wait_s, log, path
        self.file = None

    def __enter__(self):
        if held_by_caller(self.path):
            self.log(f"the machine lock ({self.path}) is held by the caller")
            return self
        # Python's descriptors are not inherited: nothing the benchmark starts keeps the lock.
        self.file = open(self.path, "a", encoding="utf-8")
        deadline = time.monotonic() + self.wait_s
        announced = False
        while True:
            try:
                fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    self.file.close()
                    self.file = None
                    raise BenchError(f"the machine lock ({self.path}) stayed taken for "
                                     f"{self.wait_s} s (BENCH_LOCK_WAIT)") from None
                if not announced:
                    self.log(f"waiting for the exclusive machine lock ({self.path}), "
                             f"at most {self.wait_s} s")
                    announced = True
                time.sleep(1)

    def __exit__(self, *exc):
        if self.file is not None:
            fcntl.flock(self.file, fcntl.LOCK_UN)
            self.file.close()
            self.file = None

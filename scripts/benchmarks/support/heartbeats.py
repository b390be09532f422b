#!/usr/bin/env python3
"""Simulated buttons for the supervision's benchmark: COUNT buttons named PREFIX-00001, ... each
send a heartbeat (ALIVE, the location padded to its 32 bytes, the interval in digits) every
INTERVAL seconds, their heartbeats spread evenly over the interval, to HOST's port 4000 from this
host's port 4000, where the ACKs come back; for DURATION seconds, or until SIGTERM.

    heartbeats.py HOST PREFIX COUNT INTERVAL DURATION TIMES

At the end it writes TIMES: a line per button, its location, when it sent its first heartbeat of
this run and when its last (time.monotonic(), which every process of the machine shares), and
prints one line: "sent N acked M".

Runs in the buttons' network namespace (python3 heartbeats.py ... under ip netns exec), with the
standard library only.
"""

import select
import signal
import socket
import sys
import time

LOCATION_SIZE = 32


def datagram(location, interval):
    return b"ALIVE" + location.encode("latin-1").ljust(LOCATION_SIZE) + str(interval).encode()


def main(host, prefix, count, interval, duration, times_path):
    count, interval, duration = int(count), int(interval), float(duration)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("", 4000))
    sock.setblocking(False)
    buttons = [f"{prefix}-{number:05d}" for number in range(1, count + 1)]
    payloads = [datagram(location, interval) for location in buttons]
    first = [None] * count
    last = [None] * count
    step = interval / count
    start = time.monotonic()
    end = start + duration
    sent = acked = 0
    while not stopping:
        now = time.monotonic()
        if now >= end:
            break
        # Every heartbeat whose time has come; the nth heartbeat of the run is due at n * step.
        while start + sent * step <= now and start + sent * step < end:
            button = sent % count
            try:
                sock.sendto(payloads[button], (host, 4000))
            except BlockingIOError:
                break  # the socket's send queue is full: try again on the next turn
            if first[button] is None:
                first[button] = now
            last[button] = now
            sent += 1
        wait = max(0.0, min(start + sent * step, end) - time.monotonic())
        ready, _, _ = select.select([sock], [], [], wait)
        if ready:
            while True:
                try:
                    answer = sock.recv(64)
                except BlockingIOError:
                    break
                if answer == b"ACK":
                    acked += 1
    # The last ACKs.
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.05)
        while ready:
            try:
                acked += sock.recv(64) == b"ACK"
            except BlockingIOError:
                break
    with open(times_path, "w", encoding="utf-8") as times:
        for location, sent_first, sent_last in zip(buttons, first, last):
            if sent_first is not None:
                times.write(f"{location} {sent_first:.6f} {sent_last:.6f}\n")
    print(f"sent {sent} acked {acked}", flush=True)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    main(*sys.argv[1:])

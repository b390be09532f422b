#!/usr/bin/python3
"""Sends SIA DC-09 messages to a receiver with the independent transmitter of ../shared/peers
(dc09_spt), as the panels of a site would, and writes what came of each as JSON: whether the
transmitter took the answer for an ACK, and for the stale timestamp what the answer said.

    dc09-transmit.py PEERS HOST PORT RESULTS
"""
import json
import os
import socket
import sys
import time

PEERS, HOST, PORT, RESULTS = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, os.path.join(PEERS, "dc09_spt"))

from dc09_spt.dc09_spt import dc09_spt  # noqa: E402
from dc09_spt.msg.dc03_msg import dc03_msg  # noqa: E402
from dc09_spt.msg.dc05_msg import dc05_msg  # noqa: E402
from dc09_spt.msg.dc09_msg import dc09_msg  # noqa: E402

# The accounts of dc09-e2e's key file: 5678 takes the bytes of its key's text (AES-256), 9ABC the
# bytes of its hex digits (AES-128); 1234 sends in clear.
TEXT_KEY = b"Vorlen-DC09-e2e-key-of-32-bytes!"
HEX_KEY = bytes.fromhex("000102030405060708090A0B0C0D0E0F")


def payload(kind, account, params):
    if kind == "SIA-DCS":
        return dc03_msg.dc03event(account, params)
    if kind == "ADM-CID":
        return dc05_msg.dc05event(account, params)
    return "]"


def transfer(account, key, transport, kind, params, number, receiver=None, line=None):
    """One message through the transmitter's own path; True when it took the answer for an ACK."""
    spt = dc09_spt(account, receiver, line)
    spt.set_path("main", "primary", HOST, PORT, account=account, key=key, type=transport)
    path = spt.tpaths["main"]["primary"]["path"]
    return spt.transfer_msg(number, kind, payload(kind, account, params), path)


def exchange(block):
    """Sends one block over TCP; the answer as text."""
    with socket.create_connection((HOST, PORT), timeout=5) as connection:
        connection.sendall(block.encode())
        return connection.recv(1024).decode()


def stale(account, key, number):
    """A panel whose clock is two minutes behind: the NAK tells it the receiver's time, and the
    message sent again with that offset is taken."""
    params = {"code": "HA", "zone": 4}
    message = dc09_msg(account, key, 1, 2, -120)
    first = message.dc09answer(number, exchange(message.dc09block(number, "SIA-DCS",
                                                                  payload("SIA-DCS", account,
                                                                          params))))
    # As the transmitter does with a NAK: its clock set to the receiver's time.
    corrected = dc09_msg(account, key, 1, 2, first[1] or 0)
    then = corrected.dc09answer(number, exchange(corrected.dc09block(number, "SIA-DCS",
                                                                     payload("SIA-DCS", account,
                                                                             params))))
    return {"first": first[0], "offset": first[1], "then": then[0]}


def link_tests(account, key):
    """Two link tests a second apart; True when both were acknowledged."""
    first = transfer(account, key, "tcp", "NULL", {}, 0, 1, 2)
    time.sleep(1)
    return first and transfer(account, key, "tcp", "NULL", {}, 0, 1, 2)


def main():
    results = {
        "clear-sia-tcp": transfer("1234", None, "tcp", "SIA-DCS", {"code": "PA", "zone": 12}, 1,
                                  1, 2),
        "clear-cid-udp": transfer("1234", None, "udp", "ADM-CID",
                                  {"code": 120, "q": 1, "zone": 7}, 2),
        "aes256-sia-tcp": transfer("5678", TEXT_KEY, "tcp", "SIA-DCS", {"code": "MA", "zone": 3},
                                   3, 1, 2),
        "aes256-cid-udp": transfer("5678", TEXT_KEY, "udp", "ADM-CID",
                                   {"code": 130, "q": 1, "zone": 9}, 4),
        "aes128-cid-tcp": transfer("9ABC", HEX_KEY, "tcp", "ADM-CID",
                                   {"code": 110, "q": 1, "zone": 5}, 5, 1, 2),
        # Two link tests a second apart: the gap is the interval that the account is
        # supervised by.
        "link-test": link_tests("5678", TEXT_KEY),
        "stale": stale("5678", TEXT_KEY, 6),
        # The same message twice, as a panel that missed its ACK sends it again.
        "retransmission": [transfer("9ABC", HEX_KEY, "tcp", "SIA-DCS", {"code": "FA", "zone": 8},
                                    7, 1, 2) for _ in range(2)],
    }
    with open(RESULTS, "w") as out:
        json.dump(results, out)


if __name__ == "__main__":
    main()

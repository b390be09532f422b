#!/usr/bin/python3
"""The DC-09 receiver library of ../shared/peers (pysiaalarm) as a home-automation user runs it:
its asyncio client on a TCP port, the accounts with their keys, and a coroutine that takes each
event (here it counts it and notes when it came, in memory). On SIGTERM it writes
"events N last_us L" (L on the monotonic clock that every namespace shares) to RESULT and ends.

    dc09_peer_receiver.py PEERS PORT KEY RESULT ACCOUNT...
"""
import asyncio
import importlib
import importlib.abc
import importlib.util
import os
import signal
import sys
import time


class CryptoAlias(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    """Debian's pycryptodome is the package Cryptodome; the library imports Crypto. A link named
    Crypto would load every module a second time under the other name, and the library's check
    that its cipher is a CbcMode would then fail, so that it decrypted nothing: Crypto.X is made
    the very module Cryptodome.X instead."""

    def find_spec(self, name, path, target=None):
        if name == "Crypto" or name.startswith("Crypto."):
            return importlib.util.spec_from_loader(name, self)
        return None

    def create_module(self, spec):
        return importlib.import_module("Cryptodome" + spec.name[len("Crypto"):])

    def exec_module(self, module):
        pass


def import_library(peers):
    sys.meta_path.insert(0, CryptoAlias())
    sys.path.insert(0, os.path.join(peers, "pysiaalarm", "src"))


async def serve(port, key, result, accounts):
    from pysiaalarm import SIAAccount
    from pysiaalarm.aio import SIAClient

    taken = {"events": 0, "last": 0.0}

    async def take(event):
        taken["events"] += 1
        taken["last"] = time.monotonic()

    ended = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, ended.set)
    client = SIAClient("", port, [SIAAccount(account, key) for account in accounts], take)
    async with client:
        print("ready", flush=True)
        await ended.wait()
    with open(result, "w", encoding="utf-8") as out:
        print(f"events {taken['events']} last_us {int(taken['last'] * 1e6)}", file=out)


def main():
    peers, port, key, result, accounts = (sys.argv[1], int(sys.argv[2]), sys.argv[3],
                                          sys.argv[4], sys.argv[5:])
    import_library(peers)
    asyncio.run(serve(port, key, result, accounts))


if __name__ == "__main__":
    main()

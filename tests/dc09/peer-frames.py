#!/usr/bin/python3
"""Prints the frames that the DC-09 receiver library of ../shared/peers keeps from real panels
(its test cases), one JSON object a line, with what that library makes of each, and then its
test key. Nothing of the library is copied: it is read where it lies, at test time.

    peer-frames.py PEERS_FOLDER
"""
import importlib
import json
import os
import sys
import tempfile
import types


def load(peers):
    root = os.path.join(peers, "pysiaalarm")
    # Debian's pycryptodome is the module Cryptodome; the library imports Crypto.
    shim = tempfile.mkdtemp()
    os.symlink("/usr/lib/python3/dist-packages/Cryptodome", os.path.join(shim, "Crypto"))
    sys.path[:0] = [shim, os.path.join(root, "src"), root]
    # pytest_cases only marks the cases for pytest; reading them needs none of it.
    marks = types.ModuleType("pytest_cases")
    marks.case = lambda *args, **kwargs: (lambda function: function)
    sys.modules["pytest_cases"] = marks
    cases = importlib.import_module("tests.test_sia_package_cases")
    utils = importlib.import_module("tests.test_utils")
    return cases.EventParsing(), utils.KEY


def main():
    parsing, key = load(sys.argv[1])
    for name in sorted(n for n in dir(parsing) if n.startswith("case_")):
        line, account, _, code, error, extended, encrypted = getattr(parsing, name)()
        print(json.dumps({"name": name[len("case_"):], "line": line, "account": account,
                          "code": code, "error": error is not None, "extended": extended,
                          "encrypted": encrypted}))
    print(json.dumps({"key": key}))


if __name__ == "__main__":
    main()

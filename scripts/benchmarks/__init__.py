"""The benchmark's scenarios, one module each; scripts/bench.py finds them and runs them.

A scenario is a module here whose name does not start with "_" and that offers run(ctx),
returning its rows of the table; what ctx holds is in the driver's docstring. The shared pieces
(the rig and the namespaces, the relay, the receiver, the database server, /proc, the table)
are in the package support.
"""

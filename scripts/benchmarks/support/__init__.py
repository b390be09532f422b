"""The pieces every scenario shares: the rig and the namespaces, the relay, the receiver, the
database server, the machine lock, /proc and the table."""


class BenchError(Exception):
    """Something without which the benchmark cannot go on; the run ends with its message."""

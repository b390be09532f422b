"""What bench-button crash and paced print: one line per alarm sent, "SEQ SENT_WALL_US ACKED"."""


def acked(sent_file):
    """How many of the alarms in the file got their ACK."""
    with open(sent_file, encoding="utf-8") as sent:
        return sum(1 for line in sent if line.split()[2:3] == ["1"])

"""What /proc tells about a process: its memory, its CPU time, its age and its wake-ups."""

import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _status(path, key):
    with open(path, encoding="utf-8") as status:
        for entry in status:
            if entry.startswith(key + ":"):
                return int(entry.split()[1])
    return None


def rss_kb(pid):
    """Resident memory now (VmRSS), KiB."""
    return _status(f"/proc/{pid}/status", "VmRSS")


def hwm_kb(pid):
    """Peak resident memory so far (VmHWM), KiB."""
    return _status(f"/proc/{pid}/status", "VmHWM")


def stat_field(pid, number):
    """Field `number` (counted from 1, as proc(5) does) of /proc/PID/stat; None when the process
    is gone. The name in brackets may hold spaces, so the count starts after it."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            line = stat.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return line[line.rindex(")") + 2:].split()[number - 3]


def state(pid):
    """The process's state letter (R, S, Z, ...), None when it is gone."""
    return stat_field(pid, 3)


def cpu_ms(pid):
    """CPU time of all its threads so far (utime + stime), ms."""
    return (int(stat_field(pid, 14)) + int(stat_field(pid, 15))) * 1000 / CLOCK_TICKS


def cpu_ns(pid):
    """CPU time of its threads that still run, ns, as the scheduler counts it (schedstat): finer
    than cpu_ms's clock ticks, for the few microseconds a datagram costs. A thread that ended
    takes its time with it."""
    total = 0
    for _, task in _tasks(pid):
        try:
            with open(f"{task}/schedstat", encoding="utf-8") as schedstat:
                total += int(schedstat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return total


def age_s(pid):
    """Seconds since the process started."""
    with open("/proc/uptime", encoding="utf-8") as uptime:
        up = float(uptime.read().split()[0])
    return up - int(stat_field(pid, 22)) / CLOCK_TICKS


def _task_switches(task):
    name, count = "?", 0
    try:
        with open(f"{task}/status", encoding="utf-8") as status:
            for entry in status:
                if entry.startswith("Name:"):
                    name = (entry.split() + ["?"])[1]
                elif "ctxt_switches" in entry:
                    count += int(entry.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass  # the thread ended meanwhile
    return name, count


def _tasks(pid):
    folder = f"/proc/{pid}/task"
    return [(int(tid), f"{folder}/{tid}") for tid in sorted(os.listdir(folder), key=int)]


def switches(pid):
    """Context switches of all its threads so far, voluntary or not (a wake-up is one)."""
    return sum(_task_switches(task)[1] for _, task in _tasks(pid))


def thread_switches(pid):
    """One line per thread: its id, its name and its context switches so far."""
    return [f"{tid} {name} {count}"
            for tid, (name, count) in ((tid, _task_switches(task)) for tid, task in _tasks(pid))]


def running(name):
    """Whether a process of that name (as pgrep -x sees it) runs on the machine."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm", encoding="utf-8") as comm:
                    if comm.read().strip() == name:
                        return True
            except (FileNotFoundError, ProcessLookupError):
                pass
    return False


def load():
    """The machine's load averages over 1, 5 and 15 minutes, as uptime shows them: "1.05 2.10
    3.40"."""
    return " ".join(f"{average:.2f}" for average in os.getloadavg())

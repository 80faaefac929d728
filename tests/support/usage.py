"""What a running process has used, read from /proc: CPU time and resident memory."""

import os


def cpu_seconds(pid):
    """Every thread's run time so far, to the nanosecond (the clock-tick counts of /proc/PID/stat
    can move by two ticks for a fraction of one), the sound library's threads included."""
    task = f"/proc/{pid}/task"
    total = 0
    for thread in os.listdir(task):
        try:
            with open(f"{task}/{thread}/schedstat", encoding="ascii") as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:  # a thread that ended since the listing
            pass
    return total / 1e9


def _status_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise LookupError(f"no {field} for process {pid}")


def resident_kib(pid):
    """The memory the process holds now (VmRSS), in KiB."""
    return _status_kib(pid, "VmRSS")


def peak_resident_kib(pid):
    """The most memory the process has held at once so far (VmHWM), in KiB."""
    return _status_kib(pid, "VmHWM")

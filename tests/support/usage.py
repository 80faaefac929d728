"""What a running process has used, read from /proc: CPU time and resident memory; and the
listener's share of a core while it listens live."""

import os
import signal
import subprocess
import threading
import time

from . import private_pulse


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


def listening_cpu(command, played, seconds, rounds):
    """A listener's (`command`, writing plain lines) CPU share of one core in each of `rounds`
    stretches of `seconds` while it listens on a private PulseAudio server's null sink monitor,
    the sound files `played` playing into the sink over and over, and its lines a second: ((the
    shares in %, the lines a second), None), or (None, why it could not be measured)."""
    pulse = private_pulse.PrivatePulse()
    environment = dict(pulse.environment, PULSE_SOURCE=f"{private_pulse.SINK}.monitor")
    stop = threading.Event()

    def play():
        while not stop.is_set():
            for path in played:
                if stop.is_set():
                    break
                subprocess.run(["paplay", path], env=pulse.environment, stderr=subprocess.DEVNULL)

    lines = []
    listener = subprocess.Popen(command, env=environment, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    reader = threading.Thread(target=lambda: lines.extend(listener.stdout), daemon=True)
    reader.start()
    player = threading.Thread(target=play, daemon=True)
    try:
        time.sleep(1)
        if listener.poll() is not None:
            return None, (f"it exited with status {listener.returncode} on start: "
                          f"{listener.stderr.read().strip()[:120]!r}")
        player.start()
        shares, heard = [], len(lines)
        began = time.monotonic()
        for _ in range(rounds):
            before, round_began = cpu_seconds(listener.pid), time.monotonic()
            time.sleep(seconds)
            shares.append(100 * (cpu_seconds(listener.pid) - before)
                          / (time.monotonic() - round_began))
        if listener.poll() is not None:
            return None, f"it exited with status {listener.returncode} while listening"
        return (shares, (len(lines) - heard) / (time.monotonic() - began)), None
    finally:
        stop.set()
        if listener.poll() is None:
            listener.send_signal(signal.SIGINT)
            try:
                listener.wait(5)
            except subprocess.TimeoutExpired:
                listener.kill()
                listener.wait(5)
        if player.is_alive():
            player.join(10)
        pulse.close()

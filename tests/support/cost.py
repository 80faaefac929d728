"""The listener's cost, for the benchmarks: live, each way of listening side by side with a bare
recorder on the same private PulseAudio source in the same stretches of time, so that a figure
is read against what merely recording costs on the machine as loaded as it is then; and in file
mode, the seconds of sound read per second of CPU, starting up included. Every figure is CPU
time (from /proc and the processes' own resource usage), never the clock's.
"""

import os
import shlex
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

import numpy

from . import private_pulse, usage, wav

# How the bare recorders record: as the listener reads its capture device (alsa-lib's `default`,
# here PulseAudio's plugin; one channel of floats at 48 kHz, 40 ms periods in a 500 ms buffer),
# and as a native PulseAudio client asked for the same 40 ms.
ARECORD = ["arecord", "-q", "-t", "raw", "-f", "FLOAT_LE", "-c", "1", "-r", "48000",
           "--period-time=40000", "--buffer-time=500000", "/dev/null"]
PAREC = ["parec", f"--device={private_pulse.SINK}.monitor", "--format=float32le", "--rate=48000",
         "--channels=1", "--raw", "--latency-msec=40", "/dev/null"]
RECORDERS = {"arecord": ARECORD, "parec": PAREC}
# Seconds every process is given to start and find its capture stream before it is measured.
SETTLE = 2.0


class Process:
    """A command run on the private server: plain output (its lines counted as they come), or
    in a terminal of its own (tmux, 80 × 24) when `terminal` is set."""

    def __init__(self, command, environment, folder, terminal=False):
        self.lines = 0
        self.tmux = None
        if terminal:
            self.tmux = ["tmux", "-S", os.path.join(folder, f"tmux-{id(self)}.socket"), "-f",
                         "/dev/null"]
            subprocess.run(self.tmux + ["new-session", "-d", "-x", "80", "-y", "24",
                                        "exec " + shlex.join(command)],
                           env=environment, check=True, timeout=10)
            self.pid = int(subprocess.run(self.tmux + ["display-message", "-p", "#{pane_pid}"],
                                          capture_output=True, text=True, check=True,
                                          timeout=10).stdout)
            self.process = None
            return
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        self.reader = threading.Thread(target=self._count, daemon=True)
        self.reader.start()

    def _count(self):
        for _ in self.process.stdout:
            self.lines += 1

    def running(self):
        return os.path.exists(f"/proc/{self.pid}/status")

    def stop(self):
        if self.tmux:
            subprocess.run(self.tmux + ["kill-server"], capture_output=True, timeout=10)
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.reader.join(5)
        self.process.stdout.close()


class LiveFigures:
    """One way of listening to one sound: its share of a core in each stretch, its ratio to each
    bare recorder's share in the same stretch ({recorder: [ratio]}), its lines a second (plain
    output) and its peak resident memory."""

    def __init__(self, shares, ratios, lines_per_second, peak_kib):
        self.shares, self.ratios = shares, ratios
        self.lines_per_second, self.peak_kib = lines_per_second, peak_kib

    @property
    def share(self):
        return statistics.median(self.shares)

    def ratio(self, recorder):
        return statistics.median(self.ratios[recorder])


def live(modes, sounds, seconds, rounds):
    """Every mode of `modes` ({name: (command, in a terminal)}) and each bare recorder listening
    at once on a private PulseAudio server's null sink monitor, once for each sound of `sounds`
    ({name: sound files played into the sink one after another over and over; none for
    silence}), measured over `rounds` stretches of `seconds`: {(sound, mode or recorder):
    LiveFigures}. Raises RuntimeError when a process cannot listen."""
    pulse = private_pulse.PrivatePulse()
    folder = tempfile.mkdtemp(prefix="quorvelandis-cost-")
    environment = dict(pulse.environment, PULSE_SOURCE=f"{private_pulse.SINK}.monitor")
    results = {}
    try:
        for sound, paths in sounds.items():
            results.update(_listen_to(sound, paths, modes, pulse, environment, folder, seconds,
                                      rounds))
    finally:
        pulse.close()
        shutil.rmtree(folder, ignore_errors=True)
    return results


def _listen_to(sound, paths, modes, pulse, environment, folder, seconds, rounds):
    stop = threading.Event()

    def play():
        while not stop.is_set():
            for path in paths:
                if stop.is_set():
                    break
                subprocess.run(["paplay", path], env=pulse.environment, stderr=subprocess.DEVNULL)

    player = threading.Thread(target=play, daemon=True)
    if paths:
        player.start()
    processes = {}
    try:
        for name, (command, terminal) in modes.items():
            processes[name] = Process(command, environment, folder, terminal)
        for name, command in RECORDERS.items():
            processes[name] = Process(command, environment, folder)
        time.sleep(SETTLE)
        for name, process in processes.items():
            if not process.running():
                raise RuntimeError(f"{name} ended on start, hearing {sound}")
        shares = {name: [] for name in processes}
        lines = {name: process.lines for name, process in processes.items()}
        began = time.monotonic()
        for _ in range(rounds):
            before = {name: usage.cpu_seconds(process.pid) for name, process in processes.items()}
            round_began = time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - round_began
            for name, process in processes.items():
                shares[name].append(100 * (usage.cpu_seconds(process.pid) - before[name]) / elapsed)
        elapsed = time.monotonic() - began
        results = {}
        for name, process in processes.items():
            if not process.running():
                raise RuntimeError(f"{name} ended while it listened to {sound}")
            ratios = {recorder: [share / base if base > 0 else float("inf")
                                 for share, base in zip(shares[name], shares[recorder])]
                      for recorder in RECORDERS}
            results[(sound, name)] = LiveFigures(
                shares[name], ratios, (process.lines - lines[name]) / elapsed,
                usage.peak_resident_kib(process.pid))
        return results
    finally:
        stop.set()
        for process in processes.values():
            process.stop()
        if paths:
            player.join(10)


def live_cell(figures):
    """'share % (ratio× arecord, ratio× parec)'."""
    ratios = ", ".join(f"{figures.ratio(name):.1f}× {name}" for name in RECORDERS)
    return f"{figures.share:.2f} % ({ratios})"


def live_table(results, modes, sounds, targets):
    """A Markdown table of `live`'s results: a row for each mode of `modes` ({name: label}) and
    each bare recorder, a column for each sound; `targets` is {mode: target text}."""
    lines = ["| | " + " | ".join(sounds) + " | target | most memory (MB) |",
             "|---|" + "---:|" * len(sounds) + "---|---:|"]
    labels = dict(modes, **{name: f"`{name}` alone" for name in RECORDERS})
    for name, label in labels.items():
        cells = [live_cell(results[(sound, name)]) if name in modes
                 else f"{results[(sound, name)].share:.2f} %" for sound in sounds]
        memory = max(results[(sound, name)].peak_kib for sound in sounds) / 1024
        lines.append(f"| {label} | " + " | ".join(cells)
                     + f" | {targets.get(name, '')} | {memory:.1f} |")
    return "\n".join(lines)


def file_speed(commands):
    """The seconds of sound read per second of CPU over `commands`, a list of (command, seconds of
    sound), one run each, every run's own CPU time (user and system) counted, starting up
    included."""
    sound, cpu = 0.0, 0.0
    for command, seconds in commands:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        _, status, own = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise RuntimeError(f"{shlex.join(command)}: exit {process.returncode}")
        sound += seconds
        cpu += own.ru_utime + own.ru_stime
    return sound / cpu if cpu else float("inf")


def peak_memory(command):
    """The most resident memory `command` held, in KiB: its VmHWM, read from /proc every
    millisecond while it runs, the last reading before it ends. (Its own resource usage cannot
    say: a child's peak counts the memory of the process it was forked from.) Meant for a run
    of a tenth of a second or more, which holds its memory from the start."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    peak = 0
    while process.poll() is None:
        try:
            peak = max(peak, usage.peak_resident_kib(process.pid))
        except (OSError, LookupError):  # ending: its memory is gone from /proc
            pass
        time.sleep(0.001)
    if process.returncode != 0:
        raise RuntimeError(f"{shlex.join(command)}: exit {process.returncode}")
    return peak


def long_file(path, clips, seconds=60):
    """The first `seconds` of `clips` (sound files of one rate) one after another, in one file at
    `path`, made where not made already; its seconds of sound."""
    if not os.path.exists(path):
        rates = {wav.read(clip.path)[1] for clip in clips}
        if len(rates) != 1:
            raise ValueError(f"clips at {len(rates)} rates")
        rate = rates.pop()
        samples = numpy.concatenate([wav.read(clip.path)[0] for clip in clips])
        if len(samples) < seconds * rate:
            raise ValueError(f"{len(samples) / rate:.1f} s of clips, not {seconds} s")
        wav.write(path, samples[:int(seconds * rate)], rate)
    samples, rate = wav.read(path)
    return len(samples) / rate

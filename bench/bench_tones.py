#!/usr/bin/python3
"""Benchmark: the tuner against sox `play`, `paplay` and `aplay`, all playing into a private
sound server's null sink, recorded and measured: first a PulseAudio daemon, then a PipeWire graph
(at the quantum its clients ask for). Prints figures; asserts nothing.

Usage: bench/bench_tones.py [--plugin-cache DIR] [BINARY] [ROUNDS]
(default build/quorvelandis, 5 rounds; DIR keeps the unpacked PipeWire plugin for alsa-lib, by
default build-deps/pipewire-alsa/, where the sound tests keep it.)

Each round runs every player once per measurement, alternating, and the table gives the
median, min and max over the rounds (the stalls over half of them, rounded up, and the 5 s tone
over half, rounded down, which keeps a run of 5 rounds to five or six minutes):
- wall: one 400 ms tone, from starting the process to its exit;
- latency: from the key (a line written to the idle tuner; starting the player for the
  others) to the arrival of the first sound at the recorder of the sink (so it includes the
  recorder's blocks: 2 ms on PulseAudio, a cycle of the graph on PipeWire);
- one tone's length error (first to last non-zero sample against 19200 frames; the tuner's
  first and last samples are exact zeros on its fades, so it reads 2 frames, 0.04 ms, short) and
  pitch error;
- strum: the longest stretch under 1% of the peak between the first and last of six strings
  played back to back (the others: a shell loop of six players), the error of the six tones'
  total sound against 2.4 s, and the worst pitch error;
- stalls: 2.5 s of back-to-back 50 ms tones while a process is frozen for 100 ms every 0.25 to
  0.45 s. The tuner plays `t50` then `R` (50 random tones); the others play a 2.5 s WAV of 50
  random square tones of 50 ms from the same range, 37 to 2037 Hz. Frozen is the player itself,
  or (PulseAudio only: on PipeWire a frozen server loses a cycle whatever its clients do) the
  server. Gaps are the runs of exact silence of 0.5 ms or more inside the sound (the recording's
  tone groups at 0.5 ms, minus one); the length error is the sound heard, the groups added up,
  against 2.5 s: sound lost (below 0) or added;
- CPU seconds (from the process's resource usage) and peak RSS (VmHWM) for a 5 s tone.
paplay speaks PulseAudio's protocol only, which the PipeWire graph does not: its cells there are
n/a. On each server the tuner's idle CPU while it waits for a key is measured over 5 s after a
tone, and the time from its start to the help screen on a terminal; once more with no sound.
"""

import argparse
import os
import pty
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(REPOSITORY, "tests"))
from support import analysis, private_pipewire, private_pulse, program, usage, wav  # noqa: E402
from support.freezing import Freezing  # noqa: E402

RATE = analysis.RATE
TONE = 400 * RATE // 1000
STRINGS = program.STRINGS
PLAYERS = ["quorvelandis", "sox play", "paplay", "aplay"]
STALLED_TONES = 50
STALLED_TONE = 50 * RATE // 1000  # frames in each tone of the stalled run


def square_wav(directory, hertz, seconds):
    path = os.path.join(directory, f"{hertz}-{seconds}.wav")
    if not os.path.exists(path):
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth",
                        str(seconds), "square", str(hertz), "vol", "0.5"], check=True)
    return path


def random_run_wav(directory):
    """A WAV of back-to-back 50 ms square tones at random pitches, at half scale as the sox tones
    above; the wave goes on from one tone to the next without a jump, as the tuner's does."""
    draws = random.Random(1)
    hertz = numpy.repeat([draws.randint(37, 2037) for _ in range(STALLED_TONES)], STALLED_TONE)
    phase = numpy.cumsum(hertz / RATE)
    samples = numpy.where(phase % 1 < 0.5, 16383, -16384).astype(numpy.int16)
    return wav.write(os.path.join(directory, "random-run.wav"), samples, RATE)


def one_shot(player, directory, hertz, seconds):
    """The command line of a one-shot player sounding one tone."""
    if player == "sox play":
        return ["play", "-q", "-n", "-r", str(RATE), "-c", "1", "synth", str(seconds), "square",
                str(hertz), "vol", "0.5"]
    return playing(player, square_wav(directory, hertz, seconds))


def playing(player, path):
    """The command line of a one-shot player playing a WAV file."""
    commands = {"sox play": ["play", "-q"], "paplay": ["paplay"], "aplay": ["aplay", "-q"]}
    return commands[player] + [path]


def run(command, environment, stdin=None):
    """Runs a command to its end; returns (wall seconds, CPU seconds, peak RSS in MiB). The CPU
    time is the command's own, from reaping it here: the usage of all children would also count
    the recorders and players that ended since the last look."""
    began = time.monotonic()
    process = subprocess.Popen(command, env=environment, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin is not None:
        process.stdin.write(stdin)
    process.stdin.close()
    peak = 0
    while True:
        pid, status, own = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        try:
            peak = max(peak, usage.peak_resident_kib(process.pid))
        except (FileNotFoundError, LookupError):  # it has just ended
            pass
        time.sleep(0.02)
    wall = time.monotonic() - began
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, own.ru_utime + own.ru_stime, peak / 1024


def stalled(server, command, stdin, frozen):
    """Runs `command` on `stdin` to its end while recording, with `frozen` ("player" or
    "server") frozen again and again; returns the recording."""
    recording = server.record()
    process = subprocess.Popen(command, env=server.environment, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with Freezing(process.pid if frozen == "player" else server.daemon.pid):
        process.communicate(stdin, timeout=60)
    return recording.finish(linger=0.3)


def stall_figures(samples):
    """The gaps in the sound and the error of its length against the run's."""
    groups = analysis.tone_groups(samples, silence_ms=0.5)
    heard = sum(end - start for start, end in groups)
    return len(groups) - 1, (heard - STALLED_TONES * STALLED_TONE) * 1000 / RATE


def help_screen_time(binary, environment):
    """Milliseconds from starting the tuner on a terminal to the first text of its help screen:
    the sound device is opened before it is drawn."""
    master, slave = pty.openpty()
    began = time.monotonic()
    tuner = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=slave,
                             stderr=subprocess.DEVNULL, env=environment)
    os.close(slave)
    os.read(master, 16)
    took = (time.monotonic() - began) * 1000
    tuner.stdin.close()
    tuner.wait()
    os.close(master)
    return took


def idle_cpu(binary, environment):
    """CPU seconds the tuner spends over 5 s waiting for a key after a tone."""
    tuner = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             env=environment)
    tuner.stdin.write(b"A\n")
    tuner.stdin.flush()
    time.sleep(1)
    before = usage.cpu_seconds(tuner.pid)
    time.sleep(5)
    idle = usage.cpu_seconds(tuner.pid) - before
    tuner.stdin.close()
    tuner.wait()
    return idle


def strum_figures(samples):
    """The longest quiet stretch between the first and last tone, the error of the tones' total
    length against 2.4 s, and the worst pitch error."""
    groups = analysis.tone_groups(samples, silence_ms=0.5)
    start, end = groups[0][0], groups[-1][1]
    gap = analysis.longest_dip(samples, start, end)
    total = sum(b - a for a, b in groups)
    if len(groups) == 1:  # back to back: the boundaries fall every 400 ms from the start
        tones = [(start - 1 + i * TONE, start - 1 + (i + 1) * TONE) for i in range(6)]
    else:
        tones = groups
    pitches = [abs(analysis.frequency(samples, a + 480, b - 480) - hertz)
               for (a, b), hertz in zip(tones, STRINGS)]
    return gap, (total - 6 * TONE) * 1000 / RATE, max(pitches), len(groups)


def stall_rounds(rounds):
    return (rounds + 1) // 2


def cpu_rounds(rounds):
    return max(1, rounds // 2)


def measure(server, binary, rounds, directory, players, frozen_ones):
    """Every measurement on one server, with each of `frozen_ones` ("player", "server") frozen
    in turn for the stalls; returns {player: {row: [values]}} and the tuner's idle CPU and times
    to the help screen there."""
    environment = server.environment
    stall_run = random_run_wav(directory)
    figures = {player: {} for player in players}

    def note(player, name, value):
        figures[player].setdefault(name, []).append(value)

    for round_number in range(rounds):
        for player in players:
            # One 400 ms tone: start to exit, and the latency from the key to the first sound.
            # The tuner is timed from its start, and from the key once it waits for one; a
            # player's one run gives both.
            if player == "quorvelandis":
                wall, _, _ = run([binary], environment, b"A")
                recording = server.record()
                tuner = subprocess.Popen([binary], stdin=subprocess.PIPE,
                                         stdout=subprocess.DEVNULL, env=environment)
                time.sleep(0.3)
                key = time.monotonic()
                tuner.stdin.write(b"A\n")
                tuner.stdin.close()
                tuner.wait()
            else:
                recording = server.record()
                key = time.monotonic()
                wall, _, _ = run(one_shot(player, directory, 440, 0.4), environment)
            note(player, "wall one tone (ms)", wall * 1000)
            samples = recording.finish()
            (start, end), = analysis.tone_groups(samples)
            note(player, "latency key to sound (ms)", (recording.arrival_of(start) - key) * 1000)
            note(player, "one tone length error (ms)", (end - start - TONE) * 1000 / RATE)
            note(player, "one tone pitch error (Hz)",
                 analysis.frequency(samples, start + 480, end - 480) - 440)

            # The strum.
            recording = server.record()
            if player == "quorvelandis":
                run([binary], environment, b"s")
            else:
                loop = " ; ".join(subprocess.list2cmdline(one_shot(player, directory, hertz, 0.4))
                                  for hertz in STRINGS)
                run(["bash", "-c", loop], environment)
            gap, length, pitch, groups = strum_figures(recording.finish())
            note(player, "strum longest gap (ms)", gap)
            note(player, "strum separate sounds", groups)
            note(player, "strum total length error (ms)", length)
            note(player, "strum worst pitch error (Hz)", pitch)

            # 2.5 s of 50 ms tones with the player, then the server, frozen again and again.
            if round_number >= stall_rounds(rounds):
                continue
            if player == "quorvelandis":
                command, stdin = [binary], b"t50\nR\nq"
            else:
                command, stdin = playing(player, stall_run), b""
            for frozen in frozen_ones:
                gaps, length = stall_figures(stalled(server, command, stdin, frozen))
                note(player, f"gaps, {frozen} frozen", gaps)
                note(player, f"length error, {frozen} frozen (ms)", length)

    for _ in range(cpu_rounds(rounds)):
        for player in players:
            if player == "quorvelandis":
                _, cpu, rss = run([binary], environment, b"t5000\nA")
            else:
                _, cpu, rss = run(one_shot(player, directory, 440, 5), environment)
            note(player, "5 s tone CPU (s)", cpu)
            note(player, "5 s tone peak RSS (MiB)", rss)

    idle = idle_cpu(binary, environment)
    to_help = [help_screen_time(binary, environment) for _ in range(rounds)]
    return figures, idle, to_help


def cell(values):
    """median (min to max), or the one figure when they all read the same."""
    if not values:
        return "n/a"
    median, low, high = (f"{value:.3g}" for value in
                         (statistics.median(values), min(values), max(values)))
    return median if low == high else f"{median} ({low} to {high})"


def print_table(title, figures, rows, rounds):
    print(f"{title}: median (min to max) of {rounds} rounds, alternated; the stalls of "
          f"{stall_rounds(rounds)}, the 5 s tone of {cpu_rounds(rounds)}")
    width = max(len(name) for name in rows)
    print(f"{'':{width}}  " + "  ".join(f"{player:>26}" for player in PLAYERS))
    for name in rows:
        cells = [cell(figures.get(player, {}).get(name)) for player in PLAYERS]
        print(f"{name:{width}}  " + "  ".join(f"{text:>26}" for text in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plugin-cache", help="where scripts/install-deps.sh --pipewire-alsa "
                        "unpacked PipeWire's plugin for alsa-lib (default: build-deps/pipewire-alsa/)")
    parser.add_argument("binary", nargs="?", default=program.DEFAULT_BINARY)
    parser.add_argument("rounds", nargs="?", type=int, default=5)
    arguments = parser.parse_args()
    binary = os.path.abspath(arguments.binary)
    cache = arguments.plugin_cache or os.path.join(REPOSITORY, "build-deps", "pipewire-alsa")

    directory = tempfile.mkdtemp(prefix="quorvelandis-bench-")
    servers = [("PulseAudio", private_pulse.PrivatePulse, PLAYERS, ("player", "server")),
               ("PipeWire", lambda: private_pipewire.PrivatePipeWire(cache),
                [player for player in PLAYERS if player != "paplay"], ("player",))]
    results = []
    try:
        for name, start, players, frozen_ones in servers:
            server = start()
            try:
                results.append((name, *measure(server, binary, arguments.rounds, directory,
                                               players, frozen_ones)))
            finally:
                server.close()
        silent, root = private_pulse.no_sound_environment()
        no_sound = [help_screen_time(binary, silent) for _ in range(arguments.rounds)]
        shutil.rmtree(root, ignore_errors=True)
    finally:
        shutil.rmtree(directory, ignore_errors=True)

    # Both tables have every row, n/a where a server had no such measurement.
    rows = list(dict.fromkeys(row for _, figures, _, _ in results
                              for values in figures.values() for row in values))
    for name, figures, _, _ in results:
        print_table(name, figures, rows, arguments.rounds)
        print()
    for name, _, idle, to_help in results:
        print(f"quorvelandis on {name}: idle CPU while waiting for a key {idle * 1000:.1f} ms "
              f"over 5 s; start to the help screen on a terminal {statistics.median(to_help):.1f}"
              f" ms ({min(to_help):.1f}-{max(to_help):.1f})")
    print(f"quorvelandis with no sound: start to the help screen on a terminal "
          f"{statistics.median(no_sound):.1f} ms ({min(no_sound):.1f}-{max(no_sound):.1f})")


if __name__ == "__main__":
    main()

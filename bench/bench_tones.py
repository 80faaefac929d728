#!/usr/bin/python3
"""Benchmark: the tuner against sox `play`, `paplay` and `aplay`, all playing into the same
private PulseAudio null sink, recorded and measured. Prints figures; asserts nothing.

Usage: bench/bench_tones.py [BINARY] [ROUNDS]   (default build/quorvelandis, 5 rounds)

Each round runs every player once per measurement, alternating, and the table gives the
median, min and max over the rounds:
- wall: one 400 ms tone, from starting the process to its exit;
- latency: from the key (a line written to the idle tuner; starting the player for the
  others) to the arrival of the first sound at the recorder of the sink's monitor (so it
  includes the monitor's 2 ms blocks);
- one tone's length error (first to last non-zero sample against 19200 frames; the tuner's
  first and last samples are exact zeros on its fades, so it reads 2 frames, 0.04 ms, short) and
  pitch error;
- strum: the longest stretch under 1% of the peak between the first and last of six strings
  played back to back (the others: a shell loop of six players), the error of the six tones'
  total sound against 2.4 s, and the worst pitch error;
- CPU seconds (from the process's resource usage) and peak RSS (VmHWM) for a 5 s tone.
The tuner's idle CPU while it waits for a key is measured over 5 s after a tone, and the time
from its start to the help screen on a terminal with and without a sound server.
"""

import os
import pty
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import analysis, private_pulse, program, usage  # noqa: E402

BINARY = program.binary()
ROUNDS = int(program.argument(5))
RATE = analysis.RATE
TONE = 400 * RATE // 1000
STRINGS = program.STRINGS
PLAYERS = ["quorvelandis", "sox play", "paplay", "aplay"]


def wav(directory, hertz, seconds):
    path = os.path.join(directory, f"{hertz}-{seconds}.wav")
    if not os.path.exists(path):
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth",
                        str(seconds), "square", str(hertz), "vol", "0.5"], check=True)
    return path


def one_shot(player, directory, hertz, seconds):
    """The command line of a one-shot player sounding one tone."""
    if player == "sox play":
        return ["play", "-q", "-n", "-r", str(RATE), "-c", "1", "synth", str(seconds), "square",
                str(hertz), "vol", "0.5"]
    if player == "paplay":
        return ["paplay", wav(directory, hertz, seconds)]
    return ["aplay", "-q", wav(directory, hertz, seconds)]


def run(command, environment, stdin=None):
    """Runs a command to its end; returns (wall seconds, CPU seconds, peak RSS in MiB)."""
    began = time.monotonic()
    process = subprocess.Popen(command, env=environment, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin is not None:
        process.stdin.write(stdin)
    process.stdin.close()
    peak = 0
    while process.poll() is None:
        try:
            peak = max(peak, usage.peak_resident_kib(process.pid))
        except (FileNotFoundError, ProcessLookupError, LookupError):  # it has just ended
            pass
        time.sleep(0.02)
    wall = time.monotonic() - began
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = children.ru_utime + children.ru_stime - run.cpu_so_far
    run.cpu_so_far += cpu
    return wall, cpu, peak / 1024


run.cpu_so_far = 0.0


def help_screen_time(environment):
    """Milliseconds from starting the tuner on a terminal to the first text of its help screen:
    the sound device is opened before it is drawn."""
    master, slave = pty.openpty()
    began = time.monotonic()
    tuner = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=slave,
                             stderr=subprocess.DEVNULL, env=environment)
    os.close(slave)
    os.read(master, 16)
    took = (time.monotonic() - began) * 1000
    tuner.stdin.close()
    tuner.wait()
    os.close(master)
    return took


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


def main():
    pulse = private_pulse.PrivatePulse()
    environment = pulse.environment
    directory = tempfile.mkdtemp(prefix="quorvelandis-bench-")
    figures = {player: {} for player in PLAYERS}

    def note(player, name, value):
        figures[player].setdefault(name, []).append(value)

    try:
        for _ in range(ROUNDS):
            for player in PLAYERS:
                # One 400 ms tone, start to exit.
                if player == "quorvelandis":
                    wall, _, _ = run([BINARY], environment, b"A")
                else:
                    wall, _, _ = run(one_shot(player, directory, 440, 0.4), environment)
                note(player, "wall one tone (ms)", wall * 1000)

                # Latency from the key to the first sound.
                recording = pulse.record()
                if player == "quorvelandis":
                    tuner = subprocess.Popen([BINARY], stdin=subprocess.PIPE,
                                             stdout=subprocess.DEVNULL, env=environment)
                    time.sleep(0.3)
                    key = time.monotonic()
                    tuner.stdin.write(b"A\n")
                    tuner.stdin.flush()
                    time.sleep(0.6)
                    tuner.stdin.close()
                    tuner.wait()
                else:
                    key = time.monotonic()
                    subprocess.run(one_shot(player, directory, 440, 0.4), env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                samples = recording.finish()
                (start, end), = analysis.tone_groups(samples)
                note(player, "latency key to sound (ms)",
                     (recording.arrival_of(start) - key) * 1000)
                note(player, "one tone length error (ms)", (end - start - TONE) * 1000 / RATE)
                note(player, "one tone pitch error (Hz)",
                     analysis.frequency(samples, start + 480, end - 480) - 440)

                # The strum.
                recording = pulse.record()
                if player == "quorvelandis":
                    run([BINARY], environment, b"s")
                else:
                    loop = " ; ".join(subprocess.list2cmdline(one_shot(player, directory, hertz, 0.4))
                                      for hertz in STRINGS)
                    run(["bash", "-c", loop], environment)
                gap, length, pitch, groups = strum_figures(recording.finish())
                note(player, "strum longest gap (ms)", gap)
                note(player, "strum separate sounds", groups)
                note(player, "strum total length error (ms)", length)
                note(player, "strum worst pitch error (Hz)", pitch)

        for _ in range(max(1, ROUNDS // 2)):
            for player in PLAYERS:
                if player == "quorvelandis":
                    _, cpu, rss = run([BINARY], environment, b"t5000\nA")
                else:
                    _, cpu, rss = run(one_shot(player, directory, 440, 5), environment)
                note(player, "5 s tone CPU (s)", cpu)
                note(player, "5 s tone peak RSS (MiB)", rss)

        tuner = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 env=environment)
        tuner.stdin.write(b"A\n")
        tuner.stdin.flush()
        time.sleep(1)

        before = usage.cpu_seconds(tuner.pid)
        time.sleep(5)
        idle = usage.cpu_seconds(tuner.pid) - before
        tuner.stdin.close()
        tuner.wait()

        silent, root = private_pulse.no_sound_environment()
        to_help = {name: [help_screen_time(env) for _ in range(ROUNDS)]
                   for name, env in (("with the server", environment), ("with no sound", silent))}
        shutil.rmtree(root, ignore_errors=True)
    finally:
        pulse.close()

    print(f"{ROUNDS} rounds, alternated; median (min-max)")
    width = max(len(name) for values in figures.values() for name in values)
    print(f"{'':{width}}  " + "  ".join(f"{player:>20}" for player in PLAYERS))
    for name in figures["quorvelandis"]:
        cells = []
        for player in PLAYERS:
            values = figures[player][name]
            cells.append(f"{statistics.median(values):.3g} ({min(values):.3g}-{max(values):.3g})")
        print(f"{name:{width}}  " + "  ".join(f"{cell:>20}" for cell in cells))
    print(f"quorvelandis idle CPU while waiting for a key: {idle * 1000:.1f} ms over 5 s")
    for name, times in to_help.items():
        print(f"quorvelandis start to the help screen on a terminal, {name}: "
              f"{statistics.median(times):.1f} ms ({min(times):.1f}-{max(times):.1f})")


if __name__ == "__main__":
    main()

"""Small sound files of plucked notes for the listener's end-to-end and live tests: a few
harmonic partials of an exactly known first partial, an exponential decay, written as 16-bit WAV
by the standard library, or in any format sox writes."""

import math
import os
import subprocess
import wave

import numpy

LINE = r"^\d+\.\d{3}\t\d+\.\d{4}\t[A-G]#?-?\d\t[+-]\d+\.\d{2}\t\d+\t[+-]\d+\.\d{2}$"
# A line of --strum: TIME, STRUM, then NUMBER:CENTS for each string heard.
STRUM_LINE = r"^\d+\.\d{3}\tSTRUM(\t[1-7]:[+-]\d+\.\d{2})+$"


def note(frequency, seconds, rate=48000, decay=1.5, silence_after=0.0, level=0.5):
    """A plucked note as float samples: five partials falling with their number, a 5 ms attack
    and an exponential decay of `decay` seconds, then `silence_after` seconds of silence."""
    times = numpy.arange(int(seconds * rate)) / rate
    wave_ = sum(numpy.sin(2 * math.pi * frequency * n * times) / n for n in range(1, 6))
    envelope = numpy.exp(-times / decay) * numpy.minimum(1.0, times / 0.005)
    samples = wave_ * envelope
    samples *= level / numpy.max(numpy.abs(samples))
    return numpy.concatenate([samples, numpy.zeros(int(silence_after * rate))])


def strum(frequencies, seconds, rate=48000, gap=0.020, decay=3.0, level=0.8):
    """A strum as float samples: a plucked note, as `note` makes it, at each of `frequencies` in
    turn, each started `gap` seconds after the one before as a pick moves across the strings,
    the whole `seconds` long and scaled to peak at `level`."""
    sound = numpy.zeros(int(seconds * rate))
    for order, frequency in enumerate(frequencies):
        start = int(order * gap * rate)
        sound[start:] += note(frequency, seconds - start / rate, rate, decay)[:len(sound) - start]
    return level * sound / numpy.max(numpy.abs(sound))


def write_wav(path, samples, rate=48000, channels=1):
    """Writes float samples (one channel, copied to each of `channels`) as 16-bit WAV."""
    frames = numpy.repeat(numpy.round(samples * 32767).astype("<i2")[:, None], channels, axis=1)
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames.tobytes())
    return path


def convert(source, target, *options):
    """Converts a sound file with sox (`options` go before the target: -r 44100, -c 2 ...)."""
    subprocess.run(["sox", source, *options, target], check=True, capture_output=True)
    return target


def readings(text):
    """The plain output's lines as (time, frequency, note, cents, string, string cents)."""
    rows = []
    for line in text.splitlines():
        time_, frequency, name, cents, string, string_cents = line.split("\t")
        rows.append((float(time_), float(frequency), name, float(cents), int(string),
                     float(string_cents)))
    return rows


def strum_readings(text):
    """--strum's lines as (time, {string number: cents})."""
    rows = []
    for line in text.splitlines():
        time_, word, *fields = line.split("\t")
        if word != "STRUM":
            raise ValueError(f"not a strum line: {line!r}")
        rows.append((float(time_), {int(number): float(cents) for number, cents in
                                    (field.split(":") for field in fields)}))
    return rows


def in_folder(folder, name):
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)

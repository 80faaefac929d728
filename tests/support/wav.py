"""Sound files: 16-bit PCM WAV written and read by the standard library, and sox's conversions to
any other format."""

import os
import subprocess
import wave

import numpy


def write(path, samples, rate=48000, channels=1):
    """Writes `samples` (floats at full scale ±1, or 16-bit integers as they are; one channel,
    copied to each of `channels`) as a 16-bit WAV, atomically: a run stopped half-way leaves no
    half-written file to be taken for a finished one. Returns the path."""
    samples = numpy.asarray(samples)
    if samples.dtype != numpy.int16:
        samples = numpy.clip(numpy.round(samples * 32767), -32768, 32767)
    frames = numpy.repeat(samples.astype("<i2")[:, None], channels, axis=1)
    partial = path + ".part"
    with wave.open(partial, "wb") as file:
        file.setnchannels(channels)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(frames.tobytes())
    os.replace(partial, path)
    return path


def read(path, integers=False):
    """(samples, rate) of a 16-bit WAV: floats at full scale ±1, mixed to one channel; or with
    `integers` the 16-bit samples as they are, of a file of one channel."""
    with wave.open(path, "rb") as file:
        rate, channels = file.getframerate(), file.getnchannels()
        data = numpy.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
    if integers:
        if channels != 1:
            raise ValueError(f"{path}: {channels} channels, not one")
        return data, rate
    return data.reshape(-1, channels).mean(axis=1) / 32768, rate


def convert(source, target, *options):
    """Converts a sound file with sox (`options` go before the target: -r 44100, -c 2 ...)."""
    subprocess.run(["sox", source, *options, target], check=True, capture_output=True)
    return target

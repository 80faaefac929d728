"""The real listener on hostile input, a table of files a new user or a damaged recording brings:
non-finite and absurd samples, a sound from the file's first sample, every rate and channel count,
compressed formats, files too short or not sound, and what the fuzz targets found. Each row says
what the program must do: status 0 with well-formed lines (and, where the row names one, only
that note, read again soon after a hole), or status 2 with one line on standard error and nothing
on standard output. Every file read is also read with --strum, which must give well-formed lines.

Usage: test_hostile.py BINARY WORKDIR
"""

import dataclasses
import math
import os
import re
import struct
import subprocess
import unittest

import numpy

from support import notes, program, wav
from support.listener import PLAIN_LINE, STRUM_LINE, parse_plain, parse_strum

ARGUMENTS = program.test_arguments(
    "The real listener on hostile input: a table of files and what it must do with each.",
    (["workdir"], {"nargs": "?", "default": "build/listen-hostile", "type": os.path.abspath,
                 "help": "a folder for the test's files"}),
    binary="build/quorvelandis-listen")
BINARY, WORKDIR = ARGUMENTS.binary, ARGUMENTS.workdir

A2 = 110.0
# A hole of 100 samples in a steady sine, one second in (as the files that first showed the
# faults had it).
HOLE_AT, HOLE_SAMPLES = 1.0, 100
# After a hole the engine reads again within this of the sound's return, in tune to a tenth of a
# cent, for a note as high as E2 (it waits for 6½ of the note's periods: 59 ms at A2).
RESUME_SECONDS, RESUME_CENTS = 0.1, 0.1


def ieee_wav(path, samples, rate, bits=32):
    """A WAV of IEEE floats (32 or 64 bits), every value written as it is, NaN and infinities
    included, which no sound tool writes on purpose; `samples` has a column a channel, or is one
    channel."""
    data = numpy.asarray(samples, dtype="<f4" if bits == 32 else "<f8")
    data = data.reshape(len(data), -1)
    channels = data.shape[1]
    data = data.tobytes()
    size = bits // 8
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * size * channels, size * channels, bits)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data"
            + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def sine(seconds, rate, level=0.5, frequency=A2):
    return level * numpy.sin(2 * math.pi * frequency * numpy.arange(round(seconds * rate)) / rate)


def with_hole(values, rate=48000, seconds=3.0):
    """A steady A2 sine with a run of `values` (cycled over HOLE_SAMPLES) one second in."""
    samples = sine(seconds, rate)
    start = round(HOLE_AT * rate)
    samples[start:start + HOLE_SAMPLES] = numpy.resize(numpy.array(values), HOLE_SAMPLES)
    return samples


@dataclasses.dataclass
class Row:
    name: str
    make: object  # writes the file at the path it is given
    suffix: str = ".wav"
    # Read: the note every reading names (None: any note), whether readings must come at all,
    # and the second the sound returns after a hole (None: none).
    note: str = "A2"
    readings: bool = True
    hole_end: float = None
    # Refused: status 2 and one line, naming the file.
    refused: bool = False
    stdin: bool = False


def hole_row(name, values, **kwargs):
    return Row(name, lambda path: ieee_wav(path, with_hole(values), 48000),
               hole_end=HOLE_AT + HOLE_SAMPLES / 48000, **kwargs)


def pcm(rate, channels=1, seconds=1.0):
    return lambda path: wav.write(path, notes.note(A2, seconds, rate), rate, channels)


def converted(*options):
    def make(path):
        source = path + ".source.wav"
        wav.write(source, notes.note(A2, 1.0, 48000), 48000)
        wav.convert(source, path, *options)
    return make


def ogg_cut(size):
    def make(path):
        converted()(path)
        with open(path, "r+b") as out:
            out.truncate(size)
    return make


def truncated(path):
    wav.write(path, notes.note(A2, 1.0, 48000), 48000)
    with open(path, "r+b") as out:
        out.truncate(100)


def random_bytes(count, seed):
    def make(path):
        with open(path, "wb") as out:
            out.write(numpy.random.default_rng(seed).bytes(count))
    return make


def damaged_floats(path):
    """A float WAV whose second half is random bits, as a damaged file's data reads."""
    samples = sine(2.0, 48000).astype("<f4")
    noise = numpy.random.default_rng(5).bytes(4 * 48000)
    samples[48000:] = numpy.frombuffer(noise, dtype="<f4")
    ieee_wav(path, samples, 48000)


def fading_into_denormals(path):
    """A steady A2 that fades out over its last half second down through the denormals (a float
    file's fade-out), then half a second of digital silence."""
    samples = sine(2.0, 48000)
    samples[48000:] *= numpy.logspace(0, -44, 48000)
    ieee_wav(path, numpy.concatenate([samples, numpy.zeros(24000)]), 48000)


ROWS = [
    # The files that first showed the faults: a run of +Inf aborted the listener; after a run of
    # NaN no reading came back.
    hole_row("+Inf run in a steady A2, 48 kHz float WAV", [numpy.inf]),
    hole_row("NaN run in a steady A2, 48 kHz float WAV", [numpy.nan]),
    hole_row("NaN run in a steady A2, from a pipe", [numpy.nan], stdin=True),
    hole_row("both infinities and NaN in turn", [numpy.inf, -numpy.inf, numpy.nan]),
    hole_row("values past 2^31 (a damaged stretch)", [1e30, -3e38, 2.2e9]),
    Row("values past a float's range in a 64-bit float WAV",
        lambda path: ieee_wav(path, with_hole([1e300, -1e300]), 48000, bits=64),
        hole_end=HOLE_AT + HOLE_SAMPLES / 48000),
    Row("NaN in one channel of two (each such frame is a hole)",
        lambda path: ieee_wav(path, numpy.stack([with_hole([numpy.nan]), sine(3.0, 48000)], 1),
                              48000),
        hole_end=HOLE_AT + HOLE_SAMPLES / 48000),
    # A step into sound is not a note: a sine from the file's first sample read as itself only.
    Row("A2 sine from the first sample, 48 kHz", lambda path: ieee_wav(path, sine(3.0, 48000), 48000)),
    Row("A2 sine from the first sample, 1 kHz", lambda path: ieee_wav(path, sine(3.0, 1000), 1000)),
    Row("A2 sine at +-3e5 (integers written unscaled)",
        lambda path: ieee_wav(path, sine(3.0, 48000, level=3e5), 48000)),
    Row("A2 sine at +-2^31, the loudest sample",
        lambda path: ieee_wav(path, sine(2.0, 48000, level=2.0 ** 31), 48000)),
    Row("A2 fading out through the denormals into silence", fading_into_denormals),
    # Every rate the listener reads, and the channels and formats libsndfile brings.
    *[Row(f"plucked A2, 16-bit WAV at {rate} Hz", pcm(rate))
      for rate in (1000, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400,
                   192000, 384000)],
    Row("plucked A2 at 768 kHz, the highest rate", pcm(768000, seconds=0.5)),
    Row("plucked A2 in six channels", pcm(48000, channels=6)),
    Row("FLAC, 44.1 kHz stereo", converted("-r", "44100", "-c", "2"), suffix=".flac"),
    Row("Ogg Vorbis", converted(), suffix=".ogg"),
    Row("rate 999 Hz", pcm(999), refused=True),
    Row("rate 768001 Hz", pcm(768001, seconds=0.01), refused=True),
    # Too little to read, or not sound at all.
    Row("a WAV cut to 100 bytes", truncated, readings=False),
    Row("100 bytes of noise", random_bytes(100, 1), refused=True),
    Row("a float WAV half random bits (damaged)", damaged_floats, note=None, readings=False),
    # Found by the engine fuzz target: a constant offset's side lobes, whose phases do not turn,
    # were measured as a partial of 0 Hz and read as NaN, then as C#1. It is no note.
    Row("a constant full-scale offset at 34064 Hz",
        lambda path: ieee_wav(path, numpy.ones(64253), 34064), readings=False),
    # Found by the file fuzz target: libsndfile gives up on an Ogg Vorbis file whose headers are
    # cut short (and leaks what it set up for it; see sanitizer_suppressions.txt).
    Row("an Ogg Vorbis file cut within its headers", ogg_cut(1000), suffix=".ogg", refused=True),
]


def run(*arguments, stdin=None):
    result = subprocess.run([BINARY, *arguments], stdin=stdin, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORKDIR, "hostile")
        os.makedirs(cls.folder, exist_ok=True)

    def file_of(self, row):
        path = os.path.join(self.folder, re.sub(r"[^A-Za-z0-9]+", "-", row.name).strip("-")
                            + row.suffix)
        row.make(path)
        return path

    def read(self, row, path, *options):
        if row.stdin:
            with open(path, "rb") as source:
                data = source.read()
            result = subprocess.run([BINARY, *options, "--file", "-"], input=data,
                                    capture_output=True, timeout=120)
            return result.returncode, result.stdout.decode(), result.stderr.decode()
        return run(*options, "--file", path)

    def check_times(self, times):
        self.assertEqual(times, sorted(times), "TIME in order")

    def check_read(self, row, out):
        for line in out.splitlines():
            self.assertRegex(line, PLAIN_LINE)
        readings = parse_plain(out)
        self.check_times([r.time for r in readings])
        if not row.readings:
            if row.note is not None:
                self.assertEqual(readings, [])
            return
        self.assertGreater(len(readings), 5)
        wrong = [(r.time, r.note) for r in readings if r.note != row.note]
        self.assertEqual(wrong, [], "readings of another note")
        if row.hole_end is not None:
            self.assertFalse([r for r in readings if HOLE_AT < r.time <= row.hole_end],
                             "a reading within the hole")
            after = [r for r in readings if r.time > row.hole_end]
            self.assertTrue(after, "no reading after the hole")
            self.assertLessEqual(after[0].time - row.hole_end, RESUME_SECONDS)
            worst = max(abs(1200 * math.log2(r.frequency / A2)) for r in after)
            self.assertLessEqual(worst, RESUME_CENTS)

    def check_strum(self, out):
        for line in out.splitlines():
            self.assertRegex(line, STRUM_LINE)
        self.check_times([r.time for r in parse_strum(out)])

    def test_each_file_is_read_or_refused_as_its_row_says(self):
        for row in ROWS:
            with self.subTest(row.name):
                path = self.file_of(row)
                status, out, err = self.read(row, path)
                if row.refused:
                    self.assertEqual((status, out), (2, ""))
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.startswith("quorvelandis-listen: "), err)
                    self.assertIn(os.path.basename(path), err)
                    continue
                self.assertEqual((status, err), (0, ""))
                self.check_read(row, out)
                status, out, err = self.read(row, path, "--strum")
                self.assertEqual((status, err), (0, ""))
                self.check_strum(out)


if __name__ == "__main__":
    unittest.main()

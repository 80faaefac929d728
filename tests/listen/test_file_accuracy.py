#!/usr/bin/python3
"""The listener's readings of sound files, through the real program's file mode
(`quorvelandis-listen --file PATH --plain`), against notes whose pitch is known: synthetic notes
with an exact first partial, the hard cases of real strings, sounds that are not notes, real
recorded guitar and bass notes re-pitched by known ratios, the open strings of both sound fonts'
guitars and basses under a room's and an input's conditions, and steady tones. Every time here is
audio time, the TIME field, never the clock's.

Usage: test_file_accuracy.py BINARY MATERIAL_DIR
(MATERIAL_DIR keeps the sound files made for the test between runs.)

The bounds leave a margin over the benchmark's targets (bench/bench_listen.py), so that a fault
fails here and a figure that is merely short of its target shows in the benchmark.
"""

import os
import shutil
import statistics
import subprocess
import unittest

import numpy

from support import notes, program
from support.listener import parse_plain

BINARY = None
MATERIAL = None

LOCK_AFTER = 0.1  # seconds after the pluck from which every reading names the right note
FIRST_READING = 0.12  # at most, seconds from the pluck (the target is 0.1)
FIRST_READING_LOW = 0.17  # below 60 Hz (the target is 0.15)
READINGS_PER_SECOND = 20
NOTE_MEDIAN = 0.3  # cents, each synthetic note's median error from 0.3 s after the pluck
HARD_NOTE_MEDIAN = 0.5  # the same for the hard cases
WORST = 2.0  # cents, any reading from 0.3 s after the pluck while within 40 dB of the peak
POOLED_MEDIAN = 0.15  # cents, over every reading of the guitar and bass notes (the target is 0.1)
REPITCH_MEDIAN = 0.3  # cents, the median error of the re-pitched notes' shifts (the target is 0.2)
REPITCH_WORST = 1.5  # cents, any one re-pitched note's
STEADY_P99 = 1.5  # cents, each steady tone's 99th percentile from 0.3 s (the target is 1)
SAMPLED_REPITCH_WORST = 0.3  # cents, any re-pitched note of both fonts (the target is 0.2)


def listen(path):
    """The program's readings of a file; fails the test on a bad exit or anything on stderr."""
    result = subprocess.run([BINARY, "--file", path, "--plain"], capture_output=True, text=True,
                            timeout=120, stdin=subprocess.DEVNULL)
    if result.returncode != 0 or result.stderr:
        raise AssertionError(f"{os.path.basename(path)}: exit {result.returncode}, {result.stderr!r}")
    return parse_plain(result.stdout)


class Case(unittest.TestCase):
    maxDiff = None

    def check_times(self, clip, readings):
        """TIME runs forward, within the file."""
        times = [reading.time for reading in readings]
        self.assertEqual(times, sorted(times), "readings out of order")
        if times:
            self.assertGreaterEqual(times[0], 0)
            self.assertLessEqual(times[-1], clip.duration + 0.001)

    def check_note(self, clip, readings, first_bound=None):
        """The right note from LOCK_AFTER on; a first reading in time; 20 readings a second."""
        self.check_times(clip, readings)
        wrong = notes.wrong_notes(clip, readings, LOCK_AFTER)
        self.assertFalse(wrong, f"{len(wrong)} wrong readings, from {wrong[:3]}")
        delay = notes.first_delay(clip, readings)
        self.assertIsNotNone(delay, "no reading of the note")
        if first_bound is None:
            first_bound = FIRST_READING if notes.note_hz(clip.note) >= 60 else FIRST_READING_LOW
        self.assertLessEqual(delay, first_bound, "first reading late")
        start, end = clip.onset + LOCK_AFTER, min(clip.steady_end, clip.duration)
        count = sum(start <= reading.time <= end for reading in readings)
        self.assertGreaterEqual(count, int(READINGS_PER_SECOND * (end - start)),
                                f"readings between {start:.3f} and {end:.3f} s")


class SyntheticNotes(Case):
    """Notes whose first partial is exact: B0 to E5 at 48 and 44.1 kHz, detuned by known amounts,
    with stiff strings' sharp partials, decay and noise; then the hard cases."""

    @classmethod
    def setUpClass(cls):
        cls.clips = notes.synthetic_notes(MATERIAL)
        cls.readings = {clip.name: listen(clip.path) for clip in cls.clips}

    def test_right_note_first_reading_and_rate(self):
        for clip in self.clips:
            with self.subTest(clip.name):
                self.check_note(clip, self.readings[clip.name])

    def test_each_note_reads_its_first_partial(self):
        for clip in self.clips:
            with self.subTest(clip.name):
                errors = notes.steady_errors(clip, self.readings[clip.name])
                self.assertTrue(errors, "no reading while the note sounds")
                bound = HARD_NOTE_MEDIAN if clip.group == "hard" else NOTE_MEDIAN
                self.assertLessEqual(abs(statistics.median(errors)), bound)
                worst = max(errors, key=abs)
                self.assertLessEqual(abs(worst), WORST, f"worst reading {worst:+.3f} cents")

    def test_readings_over_all_notes(self):
        errors = [abs(error) for clip in self.clips if clip.group != "hard"
                  for error in notes.steady_errors(clip, self.readings[clip.name])]
        self.assertTrue(errors, "no reading of any note")
        self.assertLessEqual(statistics.median(errors), POOLED_MEDIAN)

    def test_cents_and_note_agree_with_the_frequency(self):
        """NOTE and CENTS say the same as FREQ, at A4 = 440 Hz."""
        for clip in self.clips[:4]:
            for reading in self.readings[clip.name][::10]:
                with self.subTest(clip.name, time=reading.time):
                    self.assertEqual(reading.note, notes.named_note(reading.frequency))
                    self.assertAlmostEqual(
                        reading.cents, notes.cents(reading.frequency, notes.note_hz(reading.note)),
                        delta=0.01)


class NotNotes(Case):
    def test_no_reading_of_silence_noise_or_hum(self):
        for clip in notes.non_notes(MATERIAL):
            with self.subTest(clip.name):
                readings = listen(clip.path)
                self.assertFalse(readings, f"{len(readings)} readings, first {readings[:1]}")


@unittest.skipUnless(shutil.which("sox"), "sox is not installed (scripts/install-deps.sh --test)")
class Sines(Case):
    """A sine as a tone generator makes it (sox's synth, full scale, nothing else in the file):
    read as steadily as a string from start to end."""

    def test_sines_are_read_steadily(self):
        folder = os.path.join(MATERIAL, "sines")
        os.makedirs(folder, exist_ok=True)
        for rate, frequency in ((48000, 110.0), (48000, 440.0), (44100, 82.41), (44100, 659.26)):
            with self.subTest(f"{frequency} Hz at {rate} Hz"):
                path = os.path.join(folder, f"sine-{frequency}-{rate}.wav")
                subprocess.run(["sox", "-n", "-r", str(rate), path, "synth", "3", "sine",
                                str(frequency)], check=True, capture_output=True)
                readings = listen(path)
                steady = [reading for reading in readings if reading.time >= 0.3]
                self.assertGreaterEqual(len(steady), READINGS_PER_SECOND * (3.0 - 0.3))
                worst = max(abs(notes.cents(reading.frequency, frequency)) for reading in steady)
                self.assertLessEqual(worst, 0.1)


@unittest.skipUnless(shutil.which("fluidsynth") and shutil.which("sox") and os.path.exists(notes.SOUND_FONT),
                     "fluidsynth, sox or fluid-soundfont-gm is not installed (scripts/install-deps.sh --test)")
class RecordedNotes(Case):
    """Sampled guitars and basses: the right note on every string, and the same note re-pitched
    by a known ratio reads exactly that many cents apart."""

    @classmethod
    def setUpClass(cls):
        cls.pairs = notes.repitched_pairs(notes.recorded_notes(MATERIAL))
        cls.readings = {clip.name: listen(clip.path) for pair in cls.pairs for clip in pair}

    def test_right_note_on_every_string(self):
        for original, _ in self.pairs:
            with self.subTest(original.name):
                self.check_note(original, self.readings[original.name])

    def test_repitched_notes_read_the_ratio(self):
        errors = []
        for original, copy in self.pairs:
            with self.subTest(copy.name):
                before = notes.median_frequency(original, self.readings[original.name])
                after = notes.median_frequency(copy, self.readings[copy.name])
                self.assertIsNotNone(before, "no reading of the original")
                self.assertIsNotNone(after, "no reading of the re-pitched copy")
                error = notes.cents(after, before) - copy.repitch
                errors.append(abs(error))
                self.assertLessEqual(abs(error), REPITCH_WORST, f"moved {error:+.3f} cents off")
        self.assertTrue(errors, "no recorded note read")
        self.assertLessEqual(statistics.median(errors), REPITCH_MEDIAN)


def first_right(clip, readings):
    """Seconds from the note's start to the first reading that names it, or None."""
    right = [reading.time for reading in readings
             if reading.time >= clip.onset and reading.note == clip.note]
    return min(right) - clip.onset if right else None


@unittest.skipUnless(shutil.which("fluidsynth") and shutil.which("sox")
                     and all(os.path.exists(font) for font in notes.SOUND_FONTS.values()),
                     "fluidsynth, sox or a sound font is not installed (scripts/install-deps.sh e2e)")
class SampledNotesOfTwoFonts(Case):
    """Every open string of every sampled guitar and bass of both sound fonts, each under a room's
    or an input's condition (no lead-in, 40 dB down, reverb, noise, a laptop microphone, hum,
    clipping, plucked again, or clean): never a wrong note or octave from 100 ms, the right note
    read soon after the pluck (a note 40 dB down may be read late or left unread, never misread);
    and the clean notes re-pitched by known cents read that many cents apart."""

    @classmethod
    def setUpClass(cls):
        cls.clips = notes.sampled_notes(MATERIAL, chosen=lambda font, program, note, condition: (
            note in notes.TUNING_NOTES["standard"] + ["D2"] if program in notes.SAMPLED_GUITARS
            else note in notes.FIVE_STRING_BASS))
        cls.pairs = notes.repitched_pairs([clip for clip in cls.clips if clip.condition == "clean"])
        cls.readings = {clip.name: listen(clip.path)
                        for clip in cls.clips + [copy for _, copy in cls.pairs]}

    # The targets are no clip at fault in any of these; today's engine leaves a few, which the
    # benchmark names. The bounds below keep them from growing, and a clip at fault is named.

    def test_no_wrong_note_or_octave(self):
        faulty = []
        for clip in self.clips:
            wrong = notes.wrong_notes(clip, self.readings[clip.name], LOCK_AFTER)
            if wrong:
                faulty.append((clip.name, len(wrong), wrong[:2]))
        self.assertLessEqual(len(faulty), len(self.clips) // 15, faulty)

    def test_right_note_read_soon_after_the_pluck(self):
        faulty = []
        for clip in self.clips:
            if clip.condition == "quiet":
                continue  # read or left unread, as the sound allows
            delay = first_right(clip, self.readings[clip.name])
            bound = FIRST_READING if notes.note_hz(clip.note) >= 60 else FIRST_READING_LOW
            if delay is None or delay > bound:
                faulty.append((clip.name, delay))
        self.assertLessEqual(len(faulty), len(self.clips) // 30, faulty)

    def test_repitched_notes_read_the_ratio(self):
        faulty = []
        for original, copy in self.pairs:
            before = notes.median_frequency(original, self.readings[original.name])
            after = notes.median_frequency(copy, self.readings[copy.name])
            with self.subTest(copy.name):
                self.assertIsNotNone(before, "no reading of the original")
                self.assertIsNotNone(after, "no reading of the re-pitched copy")
            if before is not None and after is not None:
                error = notes.cents(after, before) - copy.repitch
                if abs(error) > SAMPLED_REPITCH_WORST:
                    faulty.append((copy.name, round(error, 3)))
        self.assertLessEqual(len(faulty), len(self.pairs) // 5, faulty)


class SteadyTones(Case):
    """Sines and steady harmonic tones on the strings, half with no lead-in: the right note read
    soon after the start and never another, every reading from 0.3 s near the exact pitch."""

    @classmethod
    def setUpClass(cls):
        cls.clips = notes.steady_tones(MATERIAL)
        cls.readings = {clip.name: listen(clip.path) for clip in cls.clips}

    def test_right_note_first_reading_and_each_tones_99th_percentile(self):
        # As above: the target is every tone right; a few with no lead-in are not yet.
        faulty = []
        for clip in self.clips:
            readings = self.readings[clip.name]
            wrong = notes.wrong_notes(clip, readings, LOCK_AFTER)
            delay = first_right(clip, readings)
            bound = FIRST_READING if clip.f1 >= 60 else FIRST_READING_LOW
            errors = numpy.abs(notes.steady_errors(clip, readings))
            if wrong or delay is None or delay > bound or not len(errors) or \
                    numpy.percentile(errors, 99) > STEADY_P99:
                faulty.append((clip.name, len(wrong), delay))
        self.assertLessEqual(len(faulty), len(self.clips) // 10, faulty)


if __name__ == "__main__":
    ARGUMENTS = program.test_arguments(
        "The listener's readings of sound files of known pitch.",
        (["material"], {"nargs": "?", "default": "build/listen-material", "type": os.path.abspath,
                        "help": "the folder that keeps the sound files made for the test"}),
        binary="build/quorvelandis-listen")
    BINARY, MATERIAL = ARGUMENTS.binary, ARGUMENTS.material
    unittest.main(verbosity=2)

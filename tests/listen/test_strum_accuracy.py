#!/usr/bin/python3
"""The strum listener's readings of sound files, through the real program's file mode
(`quorvelandis-listen --strum --tuning T --file PATH --plain`), against strums whose strings are
known: synthetic strums of exactly known first partials (detuned strings, the hard cases where a
string lies on a lower string's partial, every subset of strings left out, one string far off)
and sampled chords rendered by fluidsynth, unbent and with one string bent by known cents. Every
time here is audio time, the TIME field, never the clock's.

Usage: test_strum_accuracy.py BINARY MATERIAL_DIR
(MATERIAL_DIR keeps the sound files made for the test between runs.)

The bounds are the targets themselves (bench/bench_strum.py prints the figures): a string
read more than a cent off its true first partial is a tuner that tunes it wrong.
"""

import os
import shutil
import subprocess
import unittest

import numpy

from support import notes, program, strums

BINARY = None
MATERIAL = None

JUDGED_AFTER = 0.5  # seconds after the strum from which readings are judged
MEDIAN = 1.0  # cents, each string's median error
P99 = 3.0  # cents, each string's 99th percentile
HARD_MEDIAN = 2.0  # the same for a string on a lower string's partial
HARD_P99 = 5.0
HARD_LATE_AFTER = 1.5  # from here a string on a lower string's partial is within HARD_LATE
HARD_LATE = 1.0
FIRST_FULL = 0.5  # seconds from the strum to the first reading of every string played
READINGS_PER_SECOND = 10
BEND_ERROR = 1.0  # cents, a bent string's shift and an unbent string's move between renderings
RENDERER_BEND = 0.1  # cents, what fluidsynth applies against what is asked for


def listen(strum):
    """The program's strum readings of a file; fails the test on a bad exit or stderr."""
    result = subprocess.run([BINARY, "--strum", "--tuning", strum.tuning, "--file", strum.path,
                             "--plain"], capture_output=True, text=True, timeout=120,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0 or result.stderr:
        raise AssertionError(f"{strum.name}: exit {result.returncode}, {result.stderr!r}")
    return strums.parse_strum(result.stdout)


def listen_all(strum_list):
    return {strum.name: listen(strum) for strum in strum_list}


class Case(unittest.TestCase):
    maxDiff = None

    def check_times(self, strum, readings):
        """TIME runs forward within the file; no reading before the strum (noise alone)."""
        times = [reading.time for reading in readings]
        self.assertEqual(times, sorted(times), "readings out of order")
        self.assertEqual(len(set(times)), len(times), "two readings at one time")
        self.assertTrue(all(reading.cents for reading in readings), "a reading of no string")
        if times:
            self.assertGreaterEqual(times[0], strum.onset, "a reading of the noise before the strum")
            self.assertLessEqual(times[-1], strum.duration + 0.001)

    def check_no_phantom(self, strum, readings):
        ghosts = strums.phantoms(strum, readings)
        self.assertFalse(ghosts, f"{len(ghosts)} readings with a string not played, first {ghosts[:2]}")

    def check_strings(self, strum, readings, hard=frozenset()):
        """Every string played is in every reading from JUDGED_AFTER while the chord is within
        30 dB of its peak, within its targets; a first full reading in time; 10 readings a
        second."""
        self.check_times(strum, readings)
        self.check_no_phantom(strum, readings)
        delay = strums.first_full(strum, readings)
        self.assertIsNotNone(delay, "no reading of every string played")
        self.assertLessEqual(delay, FIRST_FULL, "first full reading late")
        start, end = strum.onset + JUDGED_AFTER, strum.window_end
        count = sum(start <= reading.time <= end for reading in readings)
        self.assertGreaterEqual(count, int(READINGS_PER_SECOND * (end - start)),
                                f"readings between {start:.3f} and {end:.3f} s")
        errors, missed = strums.string_errors(strum, readings, after=JUDGED_AFTER)
        late, _ = strums.string_errors(strum, readings, hard, after=HARD_LATE_AFTER)
        for number in sorted(errors):
            with self.subTest(strum.name, string=number):
                self.assertEqual(missed[number], 0, "readings that leave the string out")
                sizes = numpy.abs(errors[number])
                median, p99 = numpy.median(sizes), numpy.percentile(sizes, 99)
                bounds = (HARD_MEDIAN, HARD_P99) if number in hard else (MEDIAN, P99)
                self.assertLessEqual(median, bounds[0], f"median {median:.3f} cents")
                self.assertLessEqual(p99, bounds[1], f"99th percentile {p99:.3f} cents")
                if number in hard:
                    worst = max(numpy.abs(late[number]), default=0)
                    self.assertLessEqual(worst, HARD_LATE, f"worst from 1.5 s {worst:.3f} cents")


class DetunedStrums(Case):
    """Every string of standard, drop-d and bass, each detuned by up to ±50 cents, down and up."""

    def test_each_string_read_within_its_targets(self):
        material = strums.detuned_strums(MATERIAL)
        found = listen_all(material)
        for strum in material:
            with self.subTest(strum.name):
                self.check_strings(strum, found[strum.name], strums.hard_strings(strum))


class HardCases(Case):
    """A string on a lower string's partial: B3 and E4 on the low E's third and fourth and on
    A2's third in standard tuning, D3 on D2's second in drop-d."""

    def test_strings_on_partials_read_within_their_targets(self):
        material = strums.hard_strums(MATERIAL)
        found = listen_all(material)
        for strum in material:
            with self.subTest(strum.name):
                self.assertTrue(strums.hard_strings(strum), "the case is no hard case")
                self.check_strings(strum, found[strum.name], strums.hard_strings(strum))


class StringsLeftOut(Case):
    """Every subset of standard tuning's and the bass's strings played, down and up, and drop-d's
    with D2 and without D3: a string left out is never shown, whatever lower string's partials
    lie on it; every string played is shown."""

    def test_no_phantom_string_and_every_string_played_heard(self):
        material = strums.subset_strums(MATERIAL)
        found = listen_all(material)
        for strum in material:
            readings = found[strum.name]
            with self.subTest(strum.name):
                self.check_times(strum, readings)
                self.check_no_phantom(strum, readings)
                self.assertIsNotNone(strums.first_full(strum, readings),
                                     "no reading of every string played")


class OneStringFarOff(Case):
    """One string 50 to 100 cents off, the others in tune: read as its own string, with its true
    cents, and no other string shown."""

    def test_far_off_string_read_as_itself(self):
        material = strums.far_off_strums(MATERIAL)
        found = listen_all(material)
        for strum in material:
            with self.subTest(strum.name):
                self.check_strings(strum, found[strum.name], strums.hard_strings(strum))


@unittest.skipUnless(shutil.which("fluidsynth") and os.path.exists(notes.SOUND_FONT),
                     "fluidsynth or fluid-soundfont-gm is not installed (scripts/install-deps.sh e2e)")
class RendererBends(unittest.TestCase):
    def test_renderer_applies_the_bends_asked_for(self):
        """What the differences below rest on: fluidsynth bends a single note by the whole cents
        `bend_value` asks for (measured by phase, not by the listener)."""
        folder = os.path.join(MATERIAL, "bend-check")
        os.makedirs(folder, exist_ok=True)
        for program_, note in ((24, "A2"), (25, "B3")):
            for cents in sorted({cents for _, cents in strums.BENDS}):
                with self.subTest(program=program_, note=note, cents=cents):
                    applied = strums.measured_bend(folder, program_, note, cents)
                    self.assertAlmostEqual(applied, cents, delta=RENDERER_BEND)


@unittest.skipUnless(shutil.which("fluidsynth") and os.path.exists(notes.SOUND_FONT),
                     "fluidsynth or fluid-soundfont-gm is not installed (scripts/install-deps.sh e2e)")
class SampledStrums(Case):
    """Chords of the sampled guitars and basses: every string heard, none made up, and a string
    bent by known cents read that many cents apart with the others where they were."""

    @classmethod
    def setUpClass(cls):
        cls.material = strums.sampled_strums(MATERIAL)
        cls.found = listen_all(cls.material)

    def test_every_string_heard_and_no_phantom(self):
        for strum in self.material:
            readings = self.found[strum.name]
            with self.subTest(strum.name):
                self.check_times(strum, readings)
                self.check_no_phantom(strum, readings)
                delay = strums.first_full(strum, readings)
                self.assertIsNotNone(delay, "no reading of every string")
                self.assertLessEqual(delay, FIRST_FULL, "first full reading late")

    def test_bent_string_moves_by_the_bend_and_the_others_stay(self):
        for strum in self.material:
            if not strum.bend:
                continue
            bent, cents = strum.bend
            for string in strum.strings:
                with self.subTest(strum.name, string=string.number):
                    before = strums.median_cents(strum.original, self.found[strum.original.name],
                                                 string.number)
                    after = strums.median_cents(strum, self.found[strum.name], string.number)
                    self.assertIsNotNone(before, "the string unread in the unbent chord")
                    self.assertIsNotNone(after, "the string unread in the bent chord")
                    expected = cents if string.number == bent else 0.0
                    self.assertAlmostEqual(after - before, expected, delta=BEND_ERROR)


if __name__ == "__main__":
    ARGUMENTS = program.test_arguments(
        "The strum listener's readings of sound files of known strings.",
        (["material"], {"nargs": "?", "default": "build/listen-material", "type": os.path.abspath,
                        "help": "the folder that keeps the sound files made for the test"}),
        binary="build/quorvelandis-listen")
    BINARY, MATERIAL = ARGUMENTS.binary, ARGUMENTS.material
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""The real strum listener hearing real sound: synthetic strums played with paplay into the null
sink of a private PulseAudio daemon whose monitor is the default source, read by
`quorvelandis-listen --strum --plain` through alsa-lib's `default` capture device; and the
listener frozen for seconds across a restruck chord, which must give no reading of sound from
both sides of it (the server may hold what the listener misses, or drop it: a hole).

Usage: test_strum_live.py BINARY WORKDIR
"""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import numpy

from support import program, strums, wav
from support.listener import PlainListener, parse_strum
from support.private_pulse import SINK, PrivatePulse

ARGUMENTS = program.test_arguments(
    "The real strum listener hearing strums through a private PulseAudio server.",
    (["workdir"], {"nargs": "?", "default": "build/listen-live", "type": os.path.abspath,
                   "help": "a folder for the test's files"}),
    binary="build/quorvelandis-listen")
BINARY, WORKDIR = ARGUMENTS.binary, ARGUMENTS.workdir

# Every string of standard tuning detuned by a known amount, none within 5 cents of a lower
# string's partial (those hard cases are the accuracy tests' and the benchmark's: the high E at
# +9 lay on the A's third at +7, and was read up to 6.5 cents off); the same chord 20 cents
# sharper, and 10 cents flatter.
DETUNES = (-12.0, 7.0, 0.0, 3.5, -4.0, 15.0)
SHARPER = tuple(cents + 20 for cents in DETUNES)
FLATTER = tuple(cents - 10 for cents in DETUNES)
# The low strings alone, in tune, where their partials lie on the B and high E strings.
LOW_ONLY = (0.0, 0.0, 0.0, None, None, None)
MEDIAN, WORST = 1.0, 3.0  # cents, each string's median and 95th percentile, from 0.5 s
# Seconds between one file's end and the next: a chord's last readings come after its sound by
# the capture's latency, and are told from the next chord's by when they arrive.
GAP = 1.5
LOST = r"^quorvelandis-listen: sound input lost: .+\n$"


class StrumListener(PlainListener):
    """The listener's plain strum lines, read as they come; a line that is not one goes to
    `errors`, so that a test sees it."""

    def _read_stdout(self):
        for line in self.process.stdout:
            try:
                reading = parse_strum(line)[0]
            except ValueError as error:
                with self.lock:
                    self.errors.append(str(error))
                continue
            with self.lock:
                self.rows.append((time.monotonic(), reading))


def strum_sound(detunes, direction, seed, seconds=3.0):
    plan = strums.StrumPlan("standard", detunes, direction, "live", seconds=seconds, seed=seed)
    return strums.render_strum(plan)[0]


class LiveStrums(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = os.path.join(WORKDIR, "strum-live")
        os.makedirs(folder, exist_ok=True)
        cls.files = {}
        for name, sound in (
                ("detuned", strum_sound(DETUNES, "down", 1)),
                ("low-only", strum_sound(LOW_ONLY, "up", 2)),
                # Restruck 20 cents sharper 3.3 s in: the listener is frozen across the change.
                ("restruck", numpy.concatenate((strum_sound(DETUNES, "down", 3, seconds=2.7),
                                                strum_sound(SHARPER, "down", 4, seconds=5.0)))),
                ("flatter", strum_sound(FLATTER, "up", 5))):
            cls.files[name] = os.path.join(folder, name + ".wav")
            wav.write(cls.files[name], sound, 48000)

    def setUp(self):
        self.server = PrivatePulse()
        subprocess.run(["pactl", "set-default-source", f"{SINK}.monitor"],
                       env=self.server.environment, check=True, capture_output=True, timeout=10)
        self.listener = StrumListener([BINARY, "--strum", "--plain"], self.server.environment)
        # Sound played before the listener's capture stream runs would not be heard.
        deadline = time.monotonic() + 20
        while not self.server.capturing():
            self.assertLess(time.monotonic(), deadline, "the listener's capture stream never ran")
            time.sleep(0.02)

    def tearDown(self):
        self.listener.kill()
        self.server.close()

    def play(self, name):
        """Plays a file into the sink; returns the monotonic times it began and ended."""
        began = time.monotonic()
        subprocess.run(["paplay", self.files[name]], env=self.server.environment, check=True,
                       capture_output=True, timeout=60)
        return began, time.monotonic()

    def strum_readings(self, began, until):
        """The readings that arrived from when a file began to play until the monotonic time
        `until` (they lag the sound by the capture's latency: the next file starts later)."""
        return [reading for arrival, reading in self.listener.arrivals()
                if began <= arrival < until]

    def assert_chord(self, readings, detunes, steady_from=0.5):
        """Readings of a sustained chord from `steady_from` s after its first reading to 2 s:
        every string played in nine in ten of them, its median within MEDIAN cents and its 95th
        percentile within WORST, and no string left out shown at any time."""
        played = {strums.string_number("standard", index): cents
                  for index, cents in enumerate(detunes) if cents is not None}
        self.assertTrue(readings, "no reading of the chord")
        self.assertTrue(all(reading.cents for reading in readings), "a reading of no string")
        shown = set().union(*(reading.cents for reading in readings))
        self.assertLessEqual(shown, set(played), "a string left out is shown")
        # From `steady_from` after the first reading to 2 s: the chord's loud part, well within
        # 30 dB of its peak, and before the file's end.
        first, last = readings[0].time, min(readings[-1].time, readings[0].time + 2.0)
        steady = [reading for reading in readings
                  if first + steady_from <= reading.time <= last]
        self.assertGreaterEqual(len(steady), 10 * (last - first - steady_from))
        for number, cents in played.items():
            with self.subTest(string=number):
                # A string whose fit is unsure for more than 100 ms is left out of those readings
                # (a partial lost to a neighbour's beat): in one reading in ten at most.
                left_out = [reading.time for reading in steady if number not in reading.cents]
                self.assertLessEqual(len(left_out), len(steady) / 10,
                                     f"{len(left_out)} of {len(steady)} readings leave the "
                                     f"string out, at {left_out[:5]} s")
                errors = numpy.abs([reading.cents[number] - cents for reading in steady
                                    if number in reading.cents])
                self.assertLessEqual(numpy.median(errors), MEDIAN)
                # All but a frame or two: where the frames fall against the sound throws a fit
                # now and then (this test's flatter chord read its B string 4.03 cents off for
                # two frames when they fell 18 ms later), which is the engine's fault, not the
                # live path's, and is counted by the file tests (FramesFalling).
                self.assertLessEqual(numpy.percentile(errors, 95), WORST)

    def test_strums_played_are_read_string_by_string(self):
        detuned = self.play("detuned")
        time.sleep(GAP)
        low_only = self.play("low-only")
        time.sleep(GAP)
        ended = time.monotonic()
        self.assertEqual(self.listener.stop(), 0)
        self.assertEqual(self.listener.errors, [])
        readings = self.listener.readings()
        times = [reading.time for reading in readings]
        self.assertEqual(times, sorted(times))
        self.assertEqual(len(set(times)), len(times))
        self.assert_chord(self.strum_readings(detuned[0], low_only[0]), DETUNES)
        self.assert_chord(self.strum_readings(low_only[0], ended), LOW_ONLY)

    def test_listener_frozen_across_a_change_reads_nothing_across_the_hole(self):
        player = subprocess.Popen(["paplay", self.files["restruck"]], env=self.server.environment,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        began = time.monotonic()
        # Frozen from 1.5 to 5 s into the file, across the restrike at 3.3 s.
        time.sleep(1.5)
        os.kill(self.listener.process.pid, signal.SIGSTOP)
        try:
            time.sleep(3.5)
        finally:
            os.kill(self.listener.process.pid, signal.SIGCONT)
        player.wait(30)
        time.sleep(GAP)
        flatter = self.play("flatter")
        time.sleep(GAP)
        ended = time.monotonic()
        self.assertEqual(self.listener.stop(), 0)
        # A second without sound may be told as a lost input, once; nothing else.
        self.assertTrue(all(re.match(LOST, line) for line in self.listener.errors),
                        self.listener.errors)
        self.assertLessEqual(len(self.listener.errors), 1)
        readings = [reading for arrival, reading in self.listener.arrivals()
                    if began <= arrival < flatter[0]]
        times = [reading.time for reading in readings]
        self.assertEqual(times, sorted(times))
        self.assertGreater(len(readings), 2, "no readings of the chords")
        # The server may hold all that a frozen client misses, or drop some (a hole, TIME
        # jumping over it): either way no reading is made of sound from both sides of the
        # restrike, which would read the strings between the two chords. Up to the first
        # reading of the restruck chord every string is the first chord's; from then on the
        # restruck one's; within a few cents once each has sounded for half a second (the first
        # readings of a chord, from a short window, may be off by more).
        def restruck(reading):
            return any(abs(cents - SHARPER[len(DETUNES) - number])
                       < abs(cents - DETUNES[len(DETUNES) - number])
                       for number, cents in reading.cents.items())
        change = next((index for index, reading in enumerate(readings) if restruck(reading)),
                      None)
        self.assertIsNotNone(change, "the restruck chord never read")
        changed, struck = readings[change].time, readings[0].time
        for reading in readings:
            chord = SHARPER if reading.time >= changed else DETUNES
            settling = reading.time < struck + 0.5 or changed <= reading.time < changed + 0.5
            allowed = 15 if settling else 5
            for number, cents in reading.cents.items():
                played = chord[len(DETUNES) - number]
                self.assertLess(abs(cents - played), allowed,
                                f"string {number} at {reading.time:.3f} s: {cents:+.2f} cents, "
                                f"{played:+.2f} played (the restruck chord first read at "
                                f"{changed:.3f} s)")
        # And the listener hears the next strum as ever.
        self.assert_chord(self.strum_readings(flatter[0], ended), FLATTER)


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(os.path.join(WORKDIR, "strum-live"), ignore_errors=True)

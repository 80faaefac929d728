"""Real sound at start-up: short tones piped into the tuner as it starts are asked for one by one
while it opens its sound device and just after, and must still sound as one unbroken stretch of
exactly their length. Each case is run twenty times into a private PulseAudio daemon's null sink
and into a private PipeWire graph (at its longest cycle, 4096 frames), and recorded.

Usage: test_start_up.py BINARY PIPEWIRE_PLUGIN_FOLDER
"""

import subprocess
import unittest

from support import analysis, private_pipewire, private_pulse, program, recording

ARGUMENTS = program.test_arguments(
    __doc__.split("\n\n")[0],
    (["plugin_folder"], {"help": "where scripts/install-deps.sh --pipewire-alsa unpacked "
                                 "PipeWire's alsa-lib plugin"}))

RATE = recording.RATE
RUNS = 20
# What is piped in, and the frames its tones add up to: 50 random tones of 2 ms, and the six
# strings at 5 ms and at 10 ms.
CASES = ((b"t\n2\nRq", 50 * 2 * RATE // 1000),
         (b"t\n5\neadgbEq", 6 * 5 * RATE // 1000),
         (b"t\n10\neadgbEq", 6 * 10 * RATE // 1000))


class StartUpCases:
    server = None

    def test_short_tones_piped_at_start_up_are_never_split(self):
        # The stream must not start on the first few milliseconds of the tones and run dry
        # before the rest comes: a silence of 0.5 ms or more inside a run splits it in two.
        for stdin, frames in CASES:
            with self.subTest(stdin=stdin):
                sink = self.server.record()
                for _ in range(RUNS):
                    tuner = subprocess.run([ARGUMENTS.binary], input=stdin, capture_output=True,
                                           timeout=30, env=self.server.environment)
                    self.assertEqual((tuner.returncode, tuner.stderr), (1, b""))
                samples = sink.finish()
                # Each run ends before the next starts: one stretch of sound each. A fade-in's
                # first sample is an exact zero, and the last few of a fade-out can round to
                # zero, so a stretch may read up to 5 frames short; never long.
                # A cycle the PipeWire graph itself played as silence in place of a run's sound
                # is passed over (see private_pipewire.GraphRecording).
                heard = analysis.bridged(samples, sink.dropped)
                lengths = [end - start for start, end in analysis.tone_groups(heard, 0.5)]
                self.assertEqual(len(lengths), RUNS, lengths)
                for length in lengths:
                    self.assertIn(frames - length, range(6), lengths)


class PulseAudioStartUp(StartUpCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = private_pulse.PrivatePulse()
        cls.addClassCleanup(cls.server.close)


class PipeWireStartUp(StartUpCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = private_pipewire.PrivatePipeWire(ARGUMENTS.plugin_folder)
        cls.addClassCleanup(cls.server.close)
        cls.server.force_quantum(4096)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The private PipeWire graph that sound tests can run on: a plain alsa-lib client playing to
the `default` device is heard in the graph's recording sample for sample, at the quantum the
clients settle on and at a forced 4096.

Usage: test_private_pipewire.py PLUGIN_FOLDER  (where install-deps.sh unpacked pipewire-alsa).
"""

import argparse
import os
import subprocess
import sys
import unittest

import numpy

from support import private_pipewire, recording, wav

PARSER = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
PARSER.add_argument("plugin_folder", help="where scripts/install-deps.sh --pipewire-alsa unpacked "
                    "PipeWire's alsa-lib plugin")
ARGUMENTS, sys.argv[1:] = PARSER.parse_known_args()


class PrivatePipeWireTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.graph = private_pipewire.PrivatePipeWire(ARGUMENTS.plugin_folder)
        cls.sound = os.path.join(cls.graph.root, "noise.wav")
        # Noise at half scale: every bit of a sample varies, so any conversion, volume or
        # resampling on the way shows, and no stretch of it could be mistaken for another.
        subprocess.run(["sox", "-n", "-r", str(recording.RATE), "-c", "1", "-b", "16",
                        cls.sound, "synth", "0.5", "whitenoise", "vol", "0.5"], check=True)
        cls.played, _ = wav.read(cls.sound, integers=True)

    @classmethod
    def tearDownClass(cls):
        cls.graph.close()

    def test_default_device_is_recorded_bit_exact(self):
        # At 4096 frames the graph cycles more slowly than aplay's 6000-frame periods ask for.
        for quantum in (0, 4096):
            with self.subTest(quantum=quantum):
                self.graph.force_quantum(quantum)
                self.addCleanup(self.graph.force_quantum, 0)
                recording = self.graph.record()
                player = subprocess.run(["aplay", "-q", "-D", "default", self.sound],
                                        env=self.graph.environment, capture_output=True,
                                        timeout=30)
                self.assertEqual((player.returncode, player.stderr), (0, b""))
                samples = recording.finish(linger=0.5)
                sounding = numpy.nonzero(samples)[0]
                self.assertGreater(len(sounding), 0, "nothing was recorded")
                start = sounding[0] - numpy.nonzero(self.played)[0][0]
                heard = samples[start:start + len(self.played)]
                numpy.testing.assert_array_equal(heard, self.played)
                self.assertEqual(numpy.count_nonzero(samples) - numpy.count_nonzero(heard), 0,
                                 "sound outside the played stretch")

    def test_forced_quantum_holds_while_a_client_plays(self):
        # A client asking for less does not bring the cycle down from a forced quantum, and
        # putting it back leaves the choice to the clients again.
        player = subprocess.Popen(["aplay", "-q", "-D", "default", "-d", "10", "/dev/zero",
                                   "-t", "raw", "-f", "S16_LE", "-r", "48000", "-c", "1",
                                   "--buffer-time=40000"],
                                  env=self.graph.environment, stderr=subprocess.DEVNULL)
        self.addCleanup(player.wait, 10)
        self.addCleanup(player.kill)
        self.graph.force_quantum(4096)
        self.addCleanup(self.graph.force_quantum, 0)
        self.assertEqual(self.graph.quanta()[-1], 4096)
        self.graph.force_quantum(0)
        self.assertLess(self.graph.quanta()[0], 4096)


if __name__ == "__main__":
    unittest.main(verbosity=2)

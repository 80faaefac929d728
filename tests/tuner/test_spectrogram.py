"""scripts/spectrogram.sh on recordings made with sox: one picture whatever the channels."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "spectrogram.sh")
STRUM = ["synth", "0.4", "sine", "82", ":", "synth", "0.4", "sine", "330"]


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


@unittest.skipUnless(shutil.which("sox"), "sox is not installed")
class Spectrogram(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def record(self, name, channels):
        path = os.path.join(self.workdir, name)
        subprocess.run(["sox", "-V1", "-n", "-r", "48000", "-b", "16", "-c", str(channels), path,
                        *STRUM], check=True)
        return path

    def draw(self, *arguments):
        return subprocess.run([SCRIPT, *arguments], capture_output=True, text=True, timeout=60)

    def test_mono_and_stereo_recordings_give_one_picture_of_the_same_size(self):
        for channels in (1, 2):
            with self.subTest(channels=channels):
                output = os.path.join(self.workdir, f"{channels}.png")
                result = self.draw(self.record(f"{channels}.wav", channels), output)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(png_size(output), (1104, 355))

    def test_bad_arguments_draw_nothing(self):
        recording = self.record("strum.wav", 1)
        output = os.path.join(self.workdir, "out.png")
        cases = [
            [],
            [recording],
            [recording, output, "1k"],
            [os.path.join(self.workdir, "missing.wav"), output],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = self.draw(*arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr)
                self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The listener's Windows executable under wine: file mode on WAV files made here, through a path
and through standard input; bad options and unreadable files; live listening through winmm's wave
input, which wine's PulseAudio driver feeds from the monitor of a private daemon's null sink, the
listener frozen for 100 ms again and again and then longer than its blocks last; and no recording
device at all.

scripts/test-windows.sh runs it with WINEPREFIX set and a wine server already up.

Usage: test_windows.py EXE WORKDIR
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from support import notes, program, wav
from support.notes import note_hz
from support.freezing import Freezing
from support.listener import PLAIN_LINE, PlainListener, parse_plain
from support.private_pulse import SINK, PrivatePulse, no_sound_environment

ARGUMENTS = program.test_arguments(
    "The listener's Windows executable under wine.",
    (["workdir"], {"nargs": "?", "default": "build-windows/listen-wine", "type": os.path.abspath,
                 "help": "a folder for the test's files"}),
    binary="build-windows/quorvelandis-listen.exe")
EXE, WORKDIR = ARGUMENTS.binary, ARGUMENTS.workdir
os.makedirs(WORKDIR, exist_ok=True)

# A2 7 cents sharp, as the Linux tests play it.
A2 = note_hz("A2") * 2 ** (7 / 1200)
# The program's own lines on standard error; text mode makes each end in CR LF on Windows.
PROGRAM_LINE = r"^quorvelandis-listen: [^\r\n]+\r?\n$"


def wine_environment(base=None):
    environment = dict(os.environ if base is None else base)
    for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"):
        if name in os.environ:
            environment[name] = os.environ[name]
    return environment


def run(*arguments, stdin=None):
    return subprocess.run(["wine", EXE, *arguments], env=wine_environment(), stdin=stdin,
                          capture_output=True, timeout=120)


def steady(readings):
    """The readings from 0.3 s after the first to 0.2 s before the last: the note's steady part."""
    first, last = readings[0][0], readings[-1][0]
    return [reading for reading in readings if first + 0.3 <= reading[0] <= last - 0.2]


class FileMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=WORKDIR)
        cls.mono = wav.write(os.path.join(cls.folder, "a2.wav"), notes.note(A2, 2.0, decay=20.0))
        # At another rate, in two channels: mixed to one and read at its own rate.
        cls.stereo = wav.write(os.path.join(cls.folder, "a2-stereo.wav"),
                               notes.note(A2, 2.0, rate=44100, decay=20.0), rate=44100,
                               channels=2)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def assert_a2(self, result, seconds):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        lines = result.stdout.decode().split("\n")
        self.assertEqual(lines.pop(), "")
        for line in lines:
            self.assertRegex(line, PLAIN_LINE)
        readings = parse_plain("\n".join(lines))
        self.assertGreaterEqual(len(readings), 20 * (seconds - 0.2))
        self.assertLessEqual(readings[-1][0], seconds)
        for reading in steady(readings):
            self.assertEqual(reading[2], "A2", reading)
            self.assertEqual(reading[4], 5, reading)
            self.assertAlmostEqual(reading[3], 7.0, delta=0.2, msg=reading)
        return readings

    def test_files_are_read_by_path_and_from_standard_input(self):
        by_path = run("--file", self.mono)
        readings = self.assert_a2(by_path, 2.0)
        with open(self.mono, "rb") as sound:
            data = sound.read()
        # Bytes that text mode would change or stop at: the input is read as binary.
        self.assertIn(b"\x1a", data)
        with open(self.mono, "rb") as sound:
            from_input = run("--file", "-", stdin=sound)
        self.assertEqual(self.assert_a2(from_input, 2.0), readings)
        self.assert_a2(run("--file", self.stereo), 2.0)

    def test_a_file_that_cannot_be_read_is_one_line_and_status_2(self):
        not_sound = os.path.join(self.folder, "notes.txt")
        with open(not_sound, "w", encoding="ascii") as text:
            text.write("not a sound file\n" * 20)
        for path in (os.path.join(self.folder, "missing.wav"), not_sound):
            with self.subTest(path=path):
                result = run("--file", path)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertRegex(result.stderr.decode(), PROGRAM_LINE)
                self.assertIn(os.path.basename(path), result.stderr.decode())


class Options(unittest.TestCase):
    def test_bad_options_are_one_line_and_status_2(self):
        cases = [(["--a4", "1000"], "1000"), (["--a4", "abc"], "abc"),
                 (["--tuning", "nosuch"], "nosuch"), (["--nosuch"], "--nosuch"),
                 (["--file"], "--file")]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertRegex(result.stderr.decode(), PROGRAM_LINE)
                self.assertIn(named, result.stderr.decode())

    def test_tunings_are_listed(self):
        result = run("--tuning", "list")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().split("\n")
        self.assertIn("standard E2 A2 D3 G3 B3 E4", lines)
        self.assertIn("ukulele G4 C4 E4 A4", lines)


class Live(unittest.TestCase):
    """Real sound through the wave input: wine's PulseAudio driver records the default source of
    a private daemon, the monitor of the null sink that paplay plays into."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=WORKDIR)
        cls.a2 = wav.write(os.path.join(cls.folder, "a2.wav"), notes.note(A2, 2.0, decay=20.0))
        cls.long_a2 = wav.write(os.path.join(cls.folder, "long-a2.wav"),
                                notes.note(A2, 10.0, decay=60.0))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.server = PrivatePulse()
        subprocess.run(["pactl", "set-default-source", f"{SINK}.monitor"],
                       env=self.server.environment, check=True, capture_output=True, timeout=10)
        self.listener = PlainListener(["wine", EXE, "--plain"],
                                      wine_environment(self.server.environment))

    def tearDown(self):
        self.listener.kill()
        self.server.close()

    def heard(self):
        """Plays A2 until the listener reads it: wine takes a few seconds to start, and shows no
        sign of having started while it hears silence."""
        def read_it():
            if any(reading[2] == "A2" for reading in self.listener.readings()):
                return True
            self.play(self.a2)
            return any(reading[2] == "A2" for reading in self.listener.readings())
        return self.listener.wait_for(read_it, 30)

    def play(self, path, wait=True):
        command = ["paplay", path]
        if not wait:
            return subprocess.Popen(command, env=self.server.environment,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return subprocess.run(command, env=self.server.environment, check=True,
                              capture_output=True, timeout=60)

    def assert_a2(self, readings):
        """Every reading of the steady note is A2 within a cent of its pitch; but those of the
        first 0.1 s after a hole (a step in TIME: the engine was told of it and starts afresh) may
        be three off, as the first readings after a pluck may."""
        times = [reading[0] for reading in readings]
        self.assertEqual(times, sorted(times))
        self.assertEqual(len(set(times)), len(times))
        chosen = steady(readings)
        self.assertGreater(len(chosen), 10)
        previous = restart = None
        for reading in chosen:
            self.assertEqual(reading[2], "A2", reading)
            self.assertEqual(reading[4], 5, reading)
            if previous is not None and reading[0] - previous > 0.05:
                restart = reading[0]
            afresh = restart is not None and reading[0] - restart < 0.1
            self.assertAlmostEqual(reading[3], 7.0, delta=3.0 if afresh else 1.0, msg=reading)
            previous = reading[0]

    def test_a_note_played_is_read_as_it_sounds(self):
        self.assertTrue(self.heard(), self.listener.errors)
        self.assertTrue(self.listener.quiet(0.5))
        began = time.monotonic()
        self.play(self.a2)
        ended = time.monotonic()
        time.sleep(0.3)
        self.assertEqual(self.listener.stop(), -signal.SIGTERM)
        self.assertEqual(self.listener.lines("quorvelandis-listen"), [])
        readings = self.listener.readings(began)
        self.assert_a2(readings)
        self.assertGreaterEqual(len(readings), 20 * (ended - began - 0.6))

    def test_listener_frozen_reads_no_jump_and_counts_the_holes(self):
        self.assertTrue(self.heard(), self.listener.errors)
        self.assertTrue(self.listener.quiet(0.5))
        player = self.play(self.long_a2, wait=False)
        time.sleep(1.5)
        before = time.monotonic()
        # Frozen for 100 ms again and again, which the blocks queued on the device ride out...
        with Freezing(self.listener.process.pid) as freezing:
            time.sleep(2.0)
        time.sleep(0.5)
        # ... then for longer than those blocks and than what wine's driver keeps: sound is lost,
        # and the listener must say so to the engine.
        frozen = time.monotonic()
        self.listener.process.send_signal(signal.SIGSTOP)
        time.sleep(2.5)
        self.listener.process.send_signal(signal.SIGCONT)
        player.wait(30)
        time.sleep(0.3)
        self.assertEqual(self.listener.stop(), -signal.SIGTERM)
        self.assertEqual(self.listener.lines("quorvelandis-listen"), [])
        arrivals = [(arrival, reading) for arrival, reading in self.listener.arrivals()
                    if arrival >= before - 1.0]
        # Readings went on through the short freezes and after the long one, and every one of
        # them is A2: none made across a hole is off.
        for start in (before + 0.5 * step for step in range(4)):
            self.assertTrue(any(start <= arrival < start + 0.5 for arrival, _ in arrivals),
                            f"none from {start - before:.1f} s; freezing seed {freezing.seed}")
        self.assertTrue(any(arrival > frozen + 3.0 for arrival, _ in arrivals))
        self.assert_a2([reading for _, reading in arrivals])
        # TIME counts the sound lost in the holes: across the freezes it runs on with the clock.
        first_arrival, first = arrivals[0]
        last_arrival, last = arrivals[-1]
        self.assertAlmostEqual(last[0] - first[0], last_arrival - first_arrival, delta=0.3)


class NoDevice(unittest.TestCase):
    def test_one_line_then_it_looks_again_about_once_a_second_until_stopped(self):
        base, root = no_sound_environment()
        self.addCleanup(shutil.rmtree, root, True)
        environment = wine_environment(base)
        # wine's trace of the wave input's calls shows each look for a device.
        environment["WINEDEBUG"] = "-all,trace+winmm"
        listener = PlainListener(["wine", EXE, "--plain"], environment)
        self.addCleanup(listener.kill)
        self.assertTrue(listener.wait_for(lambda: listener.lines("^quorvelandis-listen"), 30),
                        listener.errors)
        looks_then = len(listener.lines(r"waveInGetNumDevs count: 0"))
        time.sleep(4.0)
        looks = len(listener.lines(r"waveInGetNumDevs count: 0")) - looks_then
        self.assertIsNone(listener.process.poll())
        self.assertEqual(listener.stop(), -signal.SIGTERM)
        lines = listener.lines("^quorvelandis-listen")
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^quorvelandis-listen: no sound input: there is no recording "
                                   r"device; listening as soon as there is one\r?\n$")
        # About once a second: neither never again nor over and over.
        self.assertIn(looks, range(2, 7), "looks for a device in 4 s")
        self.assertEqual(listener.readings(), [])


if __name__ == "__main__":
    unittest.main()

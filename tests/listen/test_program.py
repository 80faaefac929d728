"""The real listener binary over pipes: its options and their errors, and file mode on small
sound files the test makes (WAV and FLAC, mono and stereo, 48 and 44.1 kHz, from a path, a
redirected file and a pipe, truncated), with its output closed or broken; and --strum's lines
from a small strum the test makes.

Usage: test_program.py BINARY WORKDIR
"""

import os
import shutil
import subprocess
import unittest

import numpy

from support import notes, program, strums, wav
from support.listener import PLAIN_LINE, STRUM_LINE, parse_plain, parse_strum
from support.notes import note_hz

ARGUMENTS = program.test_arguments(
    "The real listener over pipes: options, errors and file mode.",
    (["workdir"], {"nargs": "?", "default": "build/listen-program", "type": os.path.abspath,
                 "help": "a folder for the test's files"}),
    binary="build/quorvelandis-listen")
BINARY, WORKDIR = ARGUMENTS.binary, ARGUMENTS.workdir
# What the listener writes, byte for byte: help.txt is its --help.
EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected")


def run(*arguments, stdin=subprocess.DEVNULL, timeout=60):
    result = subprocess.run([BINARY, *arguments], stdin=stdin, capture_output=True,
                            timeout=timeout)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


class Options(unittest.TestCase):
    def test_each_bad_option_or_value_is_one_line_naming_it_and_status_2(self):
        cases = [
            (["--a4", "1000"], "1000"), (["--a4", "abc"], "abc"), (["--a4", "399.9"], "399.9"),
            (["--a4"], "--a4"), (["--tuning", "nosuch"], "nosuch"), (["--tuning"], "--tuning"),
            (["--frobnicate"], "--frobnicate"), (["-q"], "-q"), (["notes.wav"], "notes.wav"),
            (["--plain=1"], "--plain"), (["--file"], "--file"), (["--strum=6"], "--strum"),
            (["--strum", "--tuning", "nosuch"], "nosuch"),
            # A bad option ends the run before any file is read or anything listened to.
            (["--file", "/nonexistent.wav", "--a4", "500"], "500"),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                status, out, err = run(*arguments)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.endswith("\n"))
                self.assertIn(named, err)
                self.assertTrue(err.startswith("quorvelandis-listen: "), err)

    def test_help_version_and_the_tunings(self):
        status, out, err = run("--help")
        self.assertEqual((status, err), (0, ""))
        with open(os.path.join(EXPECTED, "help.txt"), "rb") as expected:
            self.assertEqual(out.encode(), expected.read())
        self.assertTrue(all(len(line) <= 80 for line in out.splitlines()))

        status, out, err = run("--version")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^quorvelandis-listen \d+\.\d+\.\d+\n$")

        status, out, err = run("--tuning", "list")
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], "standard E2 A2 D3 G3 B3 E4")
        for expected in ("drop-d D2 A2 D3 G3 B3 E4", "dadgad D2 A2 D3 G3 A3 D4",
                         "open-g D2 G2 D3 G3 B3 D4", "open-d D2 A2 D3 F#3 A3 D4",
                         "half-step-down D#2 G#2 C#3 F#3 A#3 D#4", "drop-c C2 G2 C3 F3 A3 D4",
                         "seven B1 E2 A2 D3 G3 B3 E4", "bass E1 A1 D2 G2",
                         "bass5 B0 E1 A1 D2 G2", "ukulele G4 C4 E4 A4"):
            self.assertIn(expected, lines)
        # Each tuning named in the list is taken by --tuning.
        for line in lines:
            self.assertEqual(run("--tuning", line.split()[0], "--help")[0], 0, line)


class Files(unittest.TestCase):
    """Notes of known pitch read from files; the engine's accuracy is measured elsewhere, here
    only that file mode hands it the sound whole, in order, at its own rate."""

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORKDIR, "files")
        os.makedirs(cls.folder, exist_ok=True)
        # A2 7 cents sharp, 2 s, then half a second of silence.
        cls.frequency = note_hz("A2") * 2 ** (7 / 1200)
        samples = notes.note(cls.frequency, 2.0, silence_after=0.5)
        cls.wav = wav.write(os.path.join(cls.folder, "a2.wav"), samples)
        cls.flac = wav.convert(cls.wav, os.path.join(cls.folder, "a2.flac"), "-r", "44100",
                               "-c", "2")
        cls.silence = wav.write(os.path.join(cls.folder, "silence.wav"),
                                notes.note(110.0, 1.0) * 0.0)

    def check_a2(self, out):
        """The readings of the A2 file: at its pitch, named right, in time order, none in the
        silence after it, 20 or more a second while it sounds."""
        for line in out.splitlines():
            self.assertRegex(line, PLAIN_LINE)
        rows = parse_plain(out)
        times = [row[0] for row in rows]
        self.assertEqual(times, sorted(times))
        self.assertTrue(all(time <= 2.3 for time in times), times[-3:])
        self.assertGreaterEqual(sum(1 for time in times if 0.2 <= time < 1.2), 20)
        steady = [row for row in rows if row[0] >= 0.3]
        self.assertTrue(all(row[2] == "A2" and row[4] == 5 for row in steady))
        median = sorted(row[3] for row in steady)[len(steady) // 2]
        self.assertAlmostEqual(median, 7.0, delta=0.5)
        return rows

    def test_formats_rates_and_channels(self):
        status, wav_out, err = run("--file", self.wav)
        self.assertEqual((status, err), (0, ""))
        self.check_a2(wav_out)
        status, flac_out, err = run("--file", self.flac)
        self.assertEqual((status, err), (0, ""))
        self.check_a2(flac_out)
        # At another A4 the same note is named against it: 7 cents sharp at 440 is 0.85 cents
        # flat at 442.
        status, out, err = run("--file", self.wav, "--a4", "442", "--tuning", "drop-d")
        self.assertEqual((status, err), (0, ""))
        rows = [row for row in parse_plain(out) if row[0] >= 0.3]
        self.assertAlmostEqual(sorted(row[3] for row in rows)[len(rows) // 2], -0.85, delta=0.5)
        self.assertTrue(all(row[4] == 5 for row in rows))

    def test_standard_input_as_a_file_and_as_a_pipe(self):
        _, expected, _ = run("--file", self.wav)
        self.assertTrue(expected)
        with open(self.wav, "rb") as redirected:
            self.assertEqual(run("--file", "-", stdin=redirected), (0, expected, ""))
        with open(self.flac, "rb") as flac:
            flac_bytes = flac.read()
        _, flac_expected, _ = run("--file", self.flac)
        piped = subprocess.run([BINARY, "--file", "-"], input=flac_bytes, capture_output=True,
                               timeout=60)
        self.assertEqual((piped.returncode, piped.stdout.decode(), piped.stderr), (0, flac_expected, b""))

    def test_a_truncated_file_reads_up_to_where_its_sound_ends(self):
        truncated = os.path.join(self.folder, "truncated.wav")
        with open(self.wav, "rb") as whole, open(truncated, "wb") as part:
            # The 44-byte header, then 1.2 s of the 2.5 s its header promises.
            part.write(whole.read(44 + int(1.2 * 48000) * 2))
        status, out, err = run("--file", truncated)
        self.assertEqual((status, err), (0, ""))
        times = [row[0] for row in parse_plain(out)]
        self.assertLessEqual(times[-1], 1.2)
        self.assertGreater(times[-1], 1.0)
        # The same through a pipe, which cannot be measured before it is read.
        with open(truncated, "rb") as part:
            piped = subprocess.run([BINARY, "--file", "-"], input=part.read(),
                                   capture_output=True, timeout=60)
        self.assertEqual((piped.returncode, piped.stdout.decode(), piped.stderr), (0, out, b""))

    def test_silence_gives_no_reading(self):
        self.assertEqual(run("--file", self.silence), (0, "", ""))

    def test_files_that_cannot_be_read_or_are_not_sound(self):
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w", encoding="ascii") as file:
            file.write("E2 A2 D3 G3 B3 E4\n" * 20)
        empty = os.path.join(self.folder, "empty.wav")
        open(empty, "wb").close()
        cases = [
            (["--file", os.path.join(self.folder, "missing.wav")], "missing.wav",
             "No such file or directory"),
            (["--file", self.folder], self.folder, "Is a directory"),
            (["--file", text], "notes.txt", "not a sound file"),
            (["--file", empty], "empty.wav", "not a sound file"),
        ]
        for arguments, named, reason in cases:
            with self.subTest(arguments=arguments):
                status, out, err = run(*arguments)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(named, err)
                self.assertIn(reason, err)
        with open(text, "rb") as redirected:
            status, out, err = run("--file", "-", stdin=redirected)
        self.assertEqual((status, out), (2, ""))
        self.assertRegex(err, r"^quorvelandis-listen: standard input: not a sound file.*\n$")

    def test_a_closed_or_broken_output_ends_the_run_quietly(self):
        # Long enough that the reader is gone long before the readings are.
        long_note = wav.write(os.path.join(self.folder, "long.wav"),
                              notes.note(self.frequency, 60.0, decay=1000.0))
        process = subprocess.Popen([BINARY, "--file", long_note], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        first = process.stdout.readline()
        self.assertRegex(first.decode(), PLAIN_LINE)
        process.stdout.close()
        _, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, err), (0, b""))
        for redirect in (">&-", ">/dev/full"):
            with self.subTest(redirect=redirect):
                result = subprocess.run(["sh", "-c", f'exec "$0" --file "$1" {redirect}',
                                         BINARY, long_note], capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, b""))


class Strum(unittest.TestCase):
    """--strum's lines from a strum of five of the six strings of standard tuning, each a few
    harmonic partials detuned by a known amount, started 20 ms apart as a pick moves down across
    them; the G string (3) is left out. How well a strum's strings are read is measured
    elsewhere, the hard cases too (B3 within 2 cents of E2's third partial, E4 of E2's fourth
    and A2's third): here the strings are detuned so that none lies within 9 cents of another's
    partial, and the test is that the program hands the strum engine the sound and each
    string's pitch at the tuning and A4 asked for, and writes what it hears as the plain lines
    say."""

    DETUNED = {6: -6.0, 5: 3.0, 4: 10.0, 2: 8.0, 1: -15.0}

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORKDIR, "strum")
        os.makedirs(cls.folder, exist_ok=True)
        strings = {6: "E2", 5: "A2", 4: "D3", 2: "B3", 1: "E4"}
        sound = strums.strum([note_hz(strings[number]) * 2 ** (cents / 1200)
                              for number, cents in cls.DETUNED.items()], 3.0)
        cls.wav = wav.write(os.path.join(cls.folder, "strum.wav"), sound)

    def check_lines(self, out):
        """Every line as the plain output says, in time order, strings from the highest-numbered
        down, never one left out; the readings as a list."""
        self.assertTrue(out, "no reading of the strum")
        for line in out.splitlines():
            self.assertRegex(line, STRUM_LINE)
        rows = parse_strum(out)
        times = [time_ for time_, _ in rows]
        self.assertEqual(times, sorted(times))
        for line in out.splitlines():
            numbers = [int(field.split(":")[0]) for field in line.split("\t")[2:]]
            self.assertEqual(numbers, sorted(set(numbers), reverse=True), line)
            self.assertLessEqual(set(numbers), set(self.DETUNED), line)
        return rows

    def median_cents(self, rows):
        """Each string's median cents from 0.5 s on."""
        heard = {}
        for time_, strings in rows:
            if time_ >= 0.5:
                for number, cents in strings.items():
                    heard.setdefault(number, []).append(cents)
        return {number: sorted(values)[len(values) // 2] for number, values in heard.items()}

    def test_lines_of_the_strings_heard_and_none_of_the_one_left_out(self):
        status, out, err = run("--strum", "--file", self.wav)
        self.assertEqual((status, err), (0, ""))
        rows = self.check_lines(out)
        medians = self.median_cents(rows)
        self.assertEqual(set(medians), set(self.DETUNED))
        for number, cents in self.DETUNED.items():
            self.assertAlmostEqual(medians[number], cents, delta=1.0, msg=number)
        # The same from standard input.
        with open(self.wav, "rb") as redirected:
            self.assertEqual(run("--strum", "--file", "-", stdin=redirected), (0, out, ""))
        # At A4 = 442 every string's pitch is 7.85 cents higher, so each reads that much flatter.
        status, out_442, err = run("--file", self.wav, "--a4", "442", "--strum")
        self.assertEqual((status, err), (0, ""))
        shift = 1200 * numpy.log2(440 / 442)
        medians_442 = self.median_cents(self.check_lines(out_442))
        for number, cents in self.DETUNED.items():
            self.assertAlmostEqual(medians_442[number], cents + shift, delta=1.0, msg=number)

    def test_another_tuning_its_own_strings(self):
        # An upstroke on a ukulele, string 1 first, its E string (2) left out: string 4, G4,
        # sounds above string 3, C4.
        detuned = {1: ("A4", 4.0), 3: ("C4", -8.0), 4: ("G4", 1.0)}
        ukulele = wav.write(os.path.join(self.folder, "ukulele.wav"), strums.strum(
            [note_hz(note) * 2 ** (cents / 1200) for note, cents in detuned.values()], 2.0))
        status, out, err = run("--strum", "--tuning", "ukulele", "--file", ukulele)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out, "no reading of the strum")
        for line in out.splitlines():
            self.assertRegex(line, STRUM_LINE)
        self.assertFalse(any(2 in strings for _, strings in parse_strum(out)), out)
        medians = self.median_cents(parse_strum(out))
        self.assertEqual(set(medians), set(detuned))
        for number, (_, cents) in detuned.items():
            self.assertAlmostEqual(medians[number], cents, delta=1.0, msg=number)

    def test_without_strum_the_same_file_gives_single_note_lines(self):
        status, out, err = run("--file", self.wav)
        self.assertEqual((status, err), (0, ""))
        for line in out.splitlines():
            self.assertRegex(line, PLAIN_LINE)

    def test_silence_gives_no_strum_line(self):
        silence = wav.write(os.path.join(self.folder, "silence.wav"),
                            numpy.zeros(48000))
        self.assertEqual(run("--strum", "--file", silence, "--tuning", "bass"), (0, "", ""))


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(os.path.join(WORKDIR, "files"), ignore_errors=True)
        shutil.rmtree(os.path.join(WORKDIR, "strum"), ignore_errors=True)

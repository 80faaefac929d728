"""The real tuner binary with standard input and output as pipes, files and closed descriptors."""

import os
import random
import subprocess
import sys
import unittest

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/quorvelandis"
EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected")

with open(os.path.join(EXPECTED, "help_screen.txt"), "rb") as help_file:
    HELP = help_file.read()

PROMPT = b"Enter note interval (milliseconds) ..\n"
FAILURE = b"Problem setting interval ... resetting to default\n"


def run(stdin=b"", timeout=30, **options):
    """Runs the tuner to its end and returns (status, stdout, stderr)."""
    if isinstance(stdin, bytes):
        result = subprocess.run([BINARY], input=stdin, capture_output=True, timeout=timeout, **options)
    else:
        result = subprocess.run([BINARY], stdin=stdin, capture_output=True, timeout=timeout, **options)
    return result.returncode, result.stdout, result.stderr


class Pipes(unittest.TestCase):
    def assert_only_sound_notices(self, stderr):
        # Without a sound output the tuner says so in one line; nothing else reaches stderr.
        for line in stderr.splitlines():
            self.assertTrue(line.startswith(b"quorvelandis: "), stderr)

    def test_help_screen_then_end_of_input(self):
        status, out, err = run(b"")
        self.assertEqual(status, 255)
        self.assertEqual(out, HELP)
        self.assert_only_sound_notices(err)

    def test_quit_status_and_nothing_read_after_it(self):
        status, out, _ = run(b"q\ni\n")
        self.assertEqual((status, out), (1, HELP))

    def test_note_interval_messages(self):
        cases = [
            (b"t250\nq", PROMPT + b"Note interval set to: 250 ms\n", 1),
            (b"t 4294967296\nq", PROMPT + b"Note interval set to: 0 ms\n", 1),
            (b"t99999999999\nq", PROMPT + b"Note interval set to: 1215752191 ms\n", 1),
            (b"t-1\nq", PROMPT + b"Note interval set to: 4294967295 ms\n", 1),
            (b"t\n\n0x10\n", PROMPT + b"Note interval set to: 0 ms\n", 255),
            (b"tx\nq", PROMPT + FAILURE, 1),
            (b"tq", PROMPT + FAILURE, 1),
            (b"t-", PROMPT + FAILURE, 255),
            (b"t0\r\nq", PROMPT + b"Note interval set to: 0 ms\n", 1),
        ]
        for stdin, messages, status in cases:
            with self.subTest(stdin=stdin):
                self.assertEqual(run(stdin)[:2], (status, HELP + messages))

    def test_help_on_request_and_clear_writes_nothing_to_a_pipe(self):
        self.assertEqual(run(b"icic\nq")[:2], (1, HELP * 3))

    def test_arbitrary_bytes(self):
        # Any bytes but the ones that would lengthen the tones or quit, after a zero interval.
        rng = random.Random(7)
        excluded = set(b"trRq")
        noise = bytes(b for b in (rng.randrange(256) for _ in range(20000)) if b not in excluded)
        status, out, err = run(b"t0\n" + noise)
        self.assertEqual(status, 255)
        self.assertEqual(out, HELP + PROMPT + b"Note interval set to: 0 ms\n" + HELP * noise.count(b"i"))
        self.assert_only_sound_notices(err)

    def test_standard_input_closed_or_a_directory(self):
        self.assertEqual(run(subprocess.DEVNULL)[:2], (255, HELP))
        directory = os.open("/", os.O_RDONLY)
        self.assertEqual(run(directory)[:2], (255, HELP))
        os.close(directory)
        closed = subprocess.run([BINARY], stdin=None, capture_output=True, timeout=30,
                                preexec_fn=lambda: os.close(0))
        self.assertEqual((closed.returncode, closed.stdout), (255, HELP))

    def test_failed_writes_are_not_fatal(self):
        with open("/dev/full", "wb") as full:
            status = subprocess.run([BINARY], input=b"iq", stdout=full, timeout=30).returncode
        self.assertEqual(status, 1)
        closed = subprocess.run([BINARY], input=b"i", stderr=subprocess.DEVNULL, timeout=30,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(closed.returncode, 255)

    def test_broken_pipe_mid_run(self):
        # 13 kB of help screens into a reader that has gone: the status is still the normal one.
        reader, writer = os.pipe()
        os.close(reader)
        status = subprocess.run([BINARY], input=b"i" * 20 + b"q", stdout=writer,
                                stderr=subprocess.DEVNULL, timeout=30).returncode
        os.close(writer)
        self.assertEqual(status, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The real tuner binary stopped by signals in the middle of a long tone, on a terminal of its own.

Each case: the signal's default action ends it at once, with no core and nothing written after
the note interval's confirmation; a tone of 4294967295 ms keeps the memory flat while it plays.
"""

import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from support import program, usage

BINARY = program.test_arguments(__doc__.split("\n\n")[0]).binary
HELP = program.help_screen()

CLEAR = b"\x1b[H\x1b[2J\x1b[3J"
PROMPT = b"Enter note interval (milliseconds) ..\n"
SOUND_NOTICE = b"quorvelandis: no sound output:"
CTRL_C = b"\x03"


def take_terminal():
    """In the child: the pseudo-terminal on standard input becomes its controlling terminal, and
    a core dump would be allowed, so that none appearing means none was asked for."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


class Tuner:
    """The tuner on a pseudo-terminal (no echo, no output processing, so the bytes read are the
    tuner's own) with standard error on a pipe, started in an empty directory."""

    def __init__(self):
        self.directory = tempfile.mkdtemp()
        self.master, slave = pty.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        # A terminal that takes escape sequences, whatever the one the tests run from.
        self.process = subprocess.Popen([BINARY], stdin=slave, stdout=slave,
                                        stderr=subprocess.PIPE, cwd=self.directory,
                                        env=dict(os.environ, TERM="xterm"),
                                        start_new_session=True, preexec_fn=take_terminal)
        os.close(slave)
        self.output = b""

    def close(self):
        if self.process.returncode is None:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()
        os.close(self.master)
        shutil.rmtree(self.directory, ignore_errors=True)

    def type(self, keys):
        os.write(self.master, keys)

    def read_until(self, expected, seconds=10):
        """Collects the tuner's output until it is `expected`; fails on anything else."""
        deadline = time.monotonic() + seconds
        while len(self.output) < len(expected) and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.05)[0]:
                self.output += os.read(self.master, 4096)
        if self.output != expected:
            raise AssertionError(f"output {self.output!r}, expected {expected!r}")

    def wait(self, seconds):
        """Waits for the end, no longer than `seconds`; returns the raw wait status."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                return status
            time.sleep(0.01)
        raise AssertionError(f"still running {seconds} s after the signal")

    def rest_of_output(self):
        """Everything written after what read_until saw, up to the terminal's close."""
        rest = b""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # the terminal's other side has closed
                return rest
            if not chunk:
                return rest
            rest += chunk


class Signals(unittest.TestCase):
    def start_long_tone(self, interval):
        """Starts the tuner, sets the note interval and sounds `e`; returns once it plays."""
        tuner = Tuner()
        self.addCleanup(tuner.close)
        tuner.read_until(CLEAR + HELP)
        tuner.type(b"t%d\ne\n" % interval)
        tuner.read_until(CLEAR + HELP + PROMPT + b"Note interval set to: %d ms\n" % interval)
        return tuner

    def assert_ended_by(self, tuner, number):
        """The signal's own status, no core, and nothing more on either output."""
        started = time.monotonic()
        status = tuner.wait(10)
        took = time.monotonic() - started
        print(f"  {signal.Signals(number).name}: ended {took * 1000:.0f} ms after the signal",
              file=sys.stderr)
        self.assertTrue(os.WIFSIGNALED(status), f"status {status}")
        self.assertEqual(os.WTERMSIG(status), number)
        self.assertFalse(os.WCOREDUMP(status))
        self.assertLess(took, 5, "the default action ends it at once, not at the tone's end")
        self.assertEqual(os.listdir(tuner.directory), [])
        self.assertEqual(tuner.rest_of_output(), b"")
        stderr = tuner.process.stderr.read()
        # Without a sound output the tuner says so in one line; nothing else reaches stderr.
        if stderr:
            self.assertTrue(stderr.startswith(SOUND_NOTICE), stderr)
            self.assertEqual(stderr.count(b"\n"), 1, stderr)
            self.assertTrue(stderr.endswith(b"\n"), stderr)

    def test_interrupt_and_terminate_in_mid_tone(self):
        # Ctrl+C on the terminal, as a user ends it, and SIGTERM, as the system does.
        cases = [
            ("Ctrl+C", signal.SIGINT, lambda tuner: tuner.type(CTRL_C)),
            ("SIGTERM", signal.SIGTERM, lambda tuner: tuner.process.send_signal(signal.SIGTERM)),
        ]
        for name, number, send in cases:
            with self.subTest(name):
                tuner = self.start_long_tone(600000)
                time.sleep(1)
                send(tuner)
                self.assert_ended_by(tuner, number)

    def test_longest_tone_keeps_memory_flat(self):
        tuner = self.start_long_tone(4294967295)
        time.sleep(1)  # past the sound output's start
        samples = []
        for _ in range(13):
            samples.append(usage.resident_kib(tuner.process.pid))
            time.sleep(0.25)
        print(f"  VmRSS over 3 s of a 4294967295 ms tone: {min(samples)} to {max(samples)} KiB",
              file=sys.stderr)
        self.assertLess(max(samples) - min(samples), 2048, samples)
        tuner.type(CTRL_C)
        self.assert_ended_by(tuner, signal.SIGINT)


if __name__ == "__main__":
    unittest.main(verbosity=2)

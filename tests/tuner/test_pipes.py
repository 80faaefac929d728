"""The real tuner binary with standard input and output as pipes, files and closed descriptors.

With --wine EXE PLANTED it runs the Windows executable under wine instead: the same cases expect
CR LF line ends in the output (closed descriptors and /dev/full reach it as missing standard
handles and failed writes), and a few more cover the Windows text streams and the command
interpreter that clears the console (PLANTED stands in for a cmd.exe left in the current folder).
"""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

from support import program

ARGUMENTS = program.test_arguments(
    __doc__.split("\n\n")[0],
    (["planted"], {"nargs": "?", "help": "with --wine: the stand-in for a planted cmd.exe"}),
    (["--wine"], {"action": "store_true", "help": "run the Windows executable under wine"}))
WINE = ARGUMENTS.wine
BINARY = ARGUMENTS.binary
PLANTED = ARGUMENTS.planted
COMMAND = ["wine", BINARY] if WINE else [BINARY]

windows_only = unittest.skipUnless(WINE, "Windows text streams and command interpreter")


def text(data):
    """The bytes the tuner writes for `data`: each line feed as CR LF on Windows."""
    return data.replace(b"\n", b"\r\n") if WINE else data


HELP = text(program.help_screen())

PROMPT = text(b"Enter note interval (milliseconds) ..\n")
FAILURE = text(b"Problem setting interval ... resetting to default\n")


def interval_set(milliseconds):
    return text(b"Note interval set to: %d ms\n" % milliseconds)


def run(stdin=b"", timeout=30, command=None, **options):
    """Runs the tuner to its end and returns (status, stdout, stderr)."""
    source = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    result = subprocess.run(command or COMMAND, capture_output=True, timeout=timeout, **source,
                            **options)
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
            (b"t250\nq", PROMPT + interval_set(250), 1),
            (b"t 4294967296\nq", PROMPT + interval_set(0), 1),
            (b"t99999999999\nq", PROMPT + interval_set(1215752191), 1),
            (b"t-1\nq", PROMPT + interval_set(4294967295), 1),
            (b"t\n\n0x10\n", PROMPT + interval_set(0), 255),
            (b"tx\nq", PROMPT + FAILURE, 1),
            (b"tq", PROMPT + FAILURE, 1),
            (b"t-", PROMPT + FAILURE, 255),
            (b"t0\r\nq", PROMPT + interval_set(0), 1),
            (b"t\r\n\r\n  300\r\nt7\r\r\nq", PROMPT + interval_set(300) + PROMPT + interval_set(7), 1),
        ]
        for stdin, messages, status in cases:
            with self.subTest(stdin=stdin):
                self.assertEqual(run(stdin)[:2], (status, HELP + messages))

    def test_help_on_request_and_clear_writes_nothing_to_a_pipe(self):
        self.assertEqual(run(b"icic\nq")[:2], (1, HELP * 3))

    def test_arbitrary_bytes(self):
        # Any bytes but the ones that would lengthen the tones or quit, after a zero interval.
        # On Windows a Ctrl+Z would end the input (tested on its own below).
        rng = random.Random(7)
        excluded = set(b"trRq\x1a" if WINE else b"trRq")
        noise = bytes(b for b in (rng.randrange(256) for _ in range(20000)) if b not in excluded)
        status, out, err = run(b"t0\n" + noise)
        self.assertEqual(status, 255)
        self.assertEqual(out, HELP + PROMPT + interval_set(0) + HELP * noise.count(b"i"))
        self.assert_only_sound_notices(err)

    def test_standard_input_closed_or_a_directory(self):
        self.assertEqual(run(subprocess.DEVNULL)[:2], (255, HELP))
        directory = os.open("/", os.O_RDONLY)
        self.assertEqual(run(directory)[:2], (255, HELP))
        os.close(directory)
        closed = subprocess.run(COMMAND, stdin=None, capture_output=True, timeout=30,
                                preexec_fn=lambda: os.close(0))
        self.assertEqual((closed.returncode, closed.stdout), (255, HELP))

    def test_failed_writes_are_not_fatal(self):
        with open("/dev/full", "wb") as full:
            status = subprocess.run(COMMAND, input=b"iq", stdout=full, timeout=30).returncode
        self.assertEqual(status, 1)
        closed = subprocess.run(COMMAND, input=b"i", stderr=subprocess.DEVNULL, timeout=30,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(closed.returncode, 255)

    def test_broken_pipe_mid_run(self):
        # 13 kB of help screens into a reader that has gone: the status is still the normal one.
        reader, writer = os.pipe()
        os.close(reader)
        status = subprocess.run(COMMAND, input=b"i" * 20 + b"q", stdout=writer,
                                stderr=subprocess.DEVNULL, timeout=30).returncode
        os.close(writer)
        self.assertEqual(status, 1)


def windows_path(path):
    """The path wine's drive Z: gives a Linux file."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@windows_only
class Windows(unittest.TestCase):
    def test_ctrl_z_ends_piped_and_file_input(self):
        cases = [
            (b"t5\x1aq", HELP + PROMPT + interval_set(5), 255),
            (b"\x1aq", HELP, 255),
            (b"i\r\n\x1a\r\nq", HELP * 2, 255),
        ]
        for stdin, out, status in cases:
            with self.subTest(stdin=stdin, source="pipe"):
                self.assertEqual(run(stdin)[:2], (status, out))
            with self.subTest(stdin=stdin, source="file"), tempfile.TemporaryFile() as file:
                file.write(stdin)
                file.seek(0)
                self.assertEqual(run(file)[:2], (status, out))

    def test_clear_never_runs_a_cmd_exe_from_the_current_folder(self):
        # COMSPEC names the interpreter; when it is unset or cannot be run, the system's cmd.exe
        # is used, never the one in the folder the tuner is started from.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        planted = os.path.join(folder, "cmd.exe")
        shutil.copy(PLANTED, planted)
        ran = text(b"planted interpreter ran\n")
        cases = [
            (windows_path(planted), ran * 2 + HELP),  # at start and for `c`
            ("", HELP),
            ("C:\\missing\\cmd.exe", HELP),
            (windows_path(folder), HELP),
        ]
        for comspec, out in cases:
            with self.subTest(comspec=comspec):
                # wine takes COMSPEC from its registry, so the tuner is started through the
                # system's cmd, which sets it (or, set to nothing, removes it).
                command = ["wine", "C:\\windows\\system32\\cmd.exe", "/c",
                           "set", f"COMSPEC={comspec}&&", windows_path(BINARY)]
                self.assertEqual(run(b"cq", command=command, cwd=folder)[:2], (1, out))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The real tuner binary in a real terminal: tmux runs it, send-keys types, capture-pane reads."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from support import program

BINARY = program.test_arguments(__doc__.split("\n\n")[0]).binary
# tmux shows the tab as spaces and drops trailing blanks.
HELP_LINES = [line.expandtabs().rstrip()
              for line in program.help_screen().decode("ascii").splitlines()]


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class Terminal(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp()
        self.sockets = []

    def tearDown(self):
        for socket in self.sockets:
            subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True, timeout=10)
        shutil.rmtree(self.workdir, ignore_errors=True)

    def start(self, environment=""):
        """Starts the tuner in a terminal of its own (a tmux server each, so none waits for the
        last one's end); `environment` is `env` arguments for it."""
        self.socket = os.path.join(self.workdir, f"tmux{len(self.sockets)}.socket")
        self.sockets.append(self.socket)
        self.status_file = os.path.join(self.workdir, f"status{len(self.sockets)}")
        command = f"env {environment} {BINARY}; echo $? > {self.status_file}; sleep 60"
        self.tmux("new-session", "-d", "-x", "80", "-y", "30", command)

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *arguments],
                              capture_output=True, text=True, check=True, timeout=10).stdout

    def screen(self):
        lines = self.tmux("capture-pane", "-p").split("\n")
        while lines and not lines[-1].strip():
            lines.pop()
        return lines

    def wait_for(self, expected, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.screen() == expected:
                return
            time.sleep(0.05)
        self.assertEqual(self.screen(), expected)

    def type_line(self, text):
        self.tmux("send-keys", "-l", text + "\n")

    def assert_status(self, expected):
        self.assertEqual(program.shell_status(self.status_file), expected)

    def test_session(self):
        # The help screen stands alone on a cleared screen before any key is typed (its last,
        # empty line shows only once something follows it).
        self.start()
        help_screen = HELP_LINES
        self.wait_for(help_screen[:-1])

        self.type_line("t")
        self.wait_for(help_screen + ["t", "Enter note interval (milliseconds) .."])
        self.type_line("250")
        self.wait_for(help_screen + ["t", "Enter note interval (milliseconds) ..", "250",
                                     "Note interval set to: 250 ms"])
        self.type_line("c")
        self.wait_for([])
        self.type_line("x")
        self.wait_for(["x"])
        self.type_line("i")
        self.wait_for(help_screen[:-1])
        self.type_line("q")
        self.assert_status(1)

    def test_no_clear_on_a_dumb_or_unnamed_terminal(self):
        # Such a terminal might show escape sequences as text: the screen is left as it is, at
        # start and for `c`, and the tuner's text follows on.
        for environment in ("TERM=dumb", "TERM=", "-u TERM"):
            with self.subTest(environment):
                self.start(environment)
                self.wait_for(HELP_LINES[:-1])
                self.type_line("c")
                self.type_line("q")
                self.wait_for(HELP_LINES + ["c", "q"])
                self.assert_status(1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

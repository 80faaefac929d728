"""The real listener in a real terminal, with no sound to be had: tmux runs it in a 40-column
window, send-keys types, capture-pane reads the screen. The listening display, its colours and
NO_COLOR, TERM=dumb, and q, Ctrl+C and SIGTERM each leaving the terminal as it was found; the
strum view, a dim row for each string of the tuning while nothing is heard, and m switching to
it and back. (The display of a note heard is tested with sound, in test_live.py.)

Usage: test_terminal.py BINARY
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from support import program

BINARY = program.test_arguments("The real listener in a real terminal, with no sound.",
                                binary="build/quorvelandis-listen").binary


class TerminalSession:
    """The listener in a tmux window of its own; when it ends, the shell around it says its exit
    status and whether the terminal takes lines with echo again."""

    def __init__(self, folder, environment, arguments="", columns=40):
        self.socket = os.path.join(folder, "tmux.socket")
        self.status = os.path.join(folder, "status")
        command = (f"env {environment} {BINARY} {arguments}; echo $? > {self.status}; "
                   "stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e echo | tr '\\n' ' '; "
                   "echo; sleep 60")
        self.tmux("new-session", "-d", "-x", str(columns), "-y", "24", command)

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *arguments],
                              capture_output=True, text=True, check=True, timeout=10).stdout

    def screen(self, escapes=False):
        # Blanks at the end of a row are not what it shows: tmux keeps as many as the row ever
        # held.
        rows = self.tmux("capture-pane", "-p", "-J", *(["-e"] if escapes else [])).split("\n")
        return rows if escapes else [row.rstrip() for row in rows]

    def wait_for(self, text, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in line for line in self.screen()):
                return True
            time.sleep(0.05)
        return False

    def listener_pid(self):
        shell = self.tmux("display-message", "-p", "#{pane_pid}").strip()
        with open(f"/proc/{shell}/task/{shell}/children", encoding="ascii") as children:
            return int(children.read().split()[0])

    def exit_status(self, seconds=10):
        return program.shell_status(self.status, seconds)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       timeout=10)


STRING_ROW = re.compile(r"^ (\d) ([A-G]#?\d) +\[")


def string_rows(screen):
    """The strum view's rows of strings on the screen."""
    return [line for line in screen if STRING_ROW.match(line)]


def dim_rows(escaped_screen):
    """For each row of a screen captured with its escapes, whether its first character that is
    not a blank is dim (SGR 2), following the attributes as tmux writes them: only where they
    change, so a dim run goes on across rows."""
    dim, result = False, []
    for line in escaped_screen:
        first = None
        for piece in re.split(r"(\x1b\[[0-9;]*m)", line):
            if piece.startswith("\x1b["):
                for code in (piece[2:-1] or "0").split(";"):
                    if code == "2":
                        dim = True
                    elif code in ("0", "22"):
                        dim = False
            elif first is None and piece.strip():
                first = dim
        result.append(bool(first))
    return result


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class Terminal(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        # Removed after tearDown has ended the session's tmux server, or when none was started.
        self.addCleanup(shutil.rmtree, self.folder, True)

    def tearDown(self):
        self.session.close()

    def start(self, environment="TERM=xterm-256color", arguments=""):
        self.session = TerminalSession(tempfile.mkdtemp(dir=self.folder),
                                       f"{environment} LANG=C.UTF-8", arguments)
        return self.session

    def assert_restored(self):
        """The listener has ended with status 0 and left the terminal as it found it: the
        normal screen back with its cursor, and lines typed with echo."""
        session = self.session
        self.assertEqual(session.exit_status(), 0)
        self.assertTrue(session.wait_for("icanon echo"), session.screen())
        flags = session.tmux("display-message", "-p", "#{alternate_on} #{cursor_flag}").strip()
        self.assertEqual(flags, "0 1")

    def test_listening_display_in_place_then_q(self):
        session = self.start(arguments="--tuning drop-d --a4 442.5")
        self.assertTrue(session.wait_for("listening"), session.screen())
        time.sleep(1.5)  # frames go on being drawn, and the sound input is looked for again
        screen = session.screen()
        # Drawn in place from the top: nothing scrolled.
        self.assertEqual(screen[0], " drop-d  A4 = 442.5 Hz")
        self.assertEqual(screen[4].strip(), "listening ...")
        self.assertTrue(any("no sound input" in line for line in screen), screen)
        self.assertTrue(all(len(line) <= 40 for line in screen))
        # In colour, the quiet parts are dim.
        self.assertIn("\x1b[2m", "\n".join(session.screen(escapes=True)))
        session.tmux("send-keys", "s")  # no note to show a strobe of: nothing changes
        session.tmux("send-keys", "q")
        self.assert_restored()

    def test_strum_view_a_dim_row_for_each_string_of_the_tuning(self):
        cases = [("seven", "B1 E2 A2 D3 G3 B3 E4"), ("bass", "E1 A1 D2 G2"),
                 ("ukulele", "G4 C4 E4 A4"), ("half-step-down", "D#2 G#2 C#3 F#3 A#3 D#4")]
        for index, (tuning, notes) in enumerate(cases):
            with self.subTest(tuning=tuning):
                if index > 0:
                    self.session.close()
                session = self.start(arguments=f"--strum --tuning {tuning} --a4 442")
                notes = notes.split()
                # The display is drawn over the line on standard error about the sound input
                # once it says so in its last row.
                self.assertTrue(session.wait_for(" no sound input; looking for one"),
                                session.screen())
                screen = session.screen()
                self.assertEqual(screen[0], f" {tuning}  A4 = 442 Hz")
                rows = string_rows(screen)
                self.assertEqual([STRING_ROW.match(row).groups() for row in rows],
                                 [(str(len(notes) - at), note) for at, note in enumerate(notes)])
                # Nothing heard: each string's track empty, "-" for its cents, and dim.
                self.assertTrue(all(row.endswith("]      -") for row in rows), rows)
                self.assertTrue(all(len(line) <= 40 for line in screen), screen)
                escaped = session.screen(escapes=True)
                dim = dim_rows(escaped)
                self.assertEqual([dim[screen.index(row)] for row in rows], [True] * len(rows),
                                 escaped)
                self.assertFalse(dim[screen.index(rows[0]) - 1], escaped)  # the scale
                session.tmux("send-keys", "q")
                self.assert_restored()

    def test_m_switches_to_the_strum_view_and_back_by_hand(self):
        session = self.start(arguments="--tuning drop-d")
        self.assertTrue(session.wait_for(" no sound input; looking for one"), session.screen())
        self.assertTrue(session.wait_for("listening"), session.screen())
        self.assertEqual(string_rows(session.screen()), [])
        session.tmux("send-keys", "m")
        self.assertTrue(session.wait_for(" 6 D2 "), session.screen())
        screen = session.screen()
        self.assertEqual(len(string_rows(screen)), 6)
        self.assertFalse(any("listening" in line for line in screen), screen)
        self.assertTrue(all(len(line) <= 40 for line in screen), screen)
        session.tmux("send-keys", "m")
        self.assertTrue(session.wait_for("listening"), session.screen())
        self.assertEqual(string_rows(session.screen()), [])
        session.tmux("send-keys", "q")
        self.assert_restored()

    def test_with_strum_m_and_s_leave_the_strum_view(self):
        session = self.start("TERM=xterm-256color NO_COLOR=1", "--strum")
        self.assertTrue(session.wait_for(" no sound input; looking for one"), session.screen())
        self.assertTrue(session.wait_for(" 1 E4 "), session.screen())
        session.tmux("send-keys", "m")
        session.tmux("send-keys", "s")
        time.sleep(0.5)  # a view switched would be drawn within a frame, 40 ms
        screen = session.screen()
        self.assertEqual(len(string_rows(screen)), 6, screen)
        self.assertFalse(any("listening" in line for line in screen), screen)
        self.assertNotIn("\x1b[", "\n".join(session.screen(escapes=True)))
        session.tmux("send-keys", "q")
        self.assert_restored()

    def test_ctrl_c_and_sigterm_restore_the_terminal(self):
        for end in ("ctrl-c", "sigterm"):
            with self.subTest(end=end):
                if end == "sigterm":
                    self.session.close()
                session = self.start()
                self.assertTrue(session.wait_for("listening"), session.screen())
                if end == "ctrl-c":
                    session.tmux("send-keys", "C-c")
                else:
                    os.kill(session.listener_pid(), signal.SIGTERM)
                self.assert_restored()

    def test_no_color(self):
        session = self.start("TERM=xterm-256color NO_COLOR=1")
        self.assertTrue(session.wait_for("listening"), session.screen())
        self.assertNotIn("\x1b[", "\n".join(session.screen(escapes=True)))
        session.tmux("send-keys", "q")
        self.assert_restored()

    def test_dumb_or_unset_term_gets_plain_lines(self):
        for environment in ("TERM=dumb", "-u TERM"):
            with self.subTest(environment=environment):
                if environment != "TERM=dumb":
                    self.session.close()
                session = self.start(environment)
                self.assertTrue(session.wait_for("quorvelandis-listen: no sound input"),
                                session.screen())
                time.sleep(0.5)
                screen = [line for line in session.screen() if line.strip()]
                # Only the one line about the sound input: no display, no escape codes.
                self.assertEqual(len(screen), 1, screen)
                self.assertNotIn("\x1b[", "\n".join(session.screen(escapes=True)))
                session.tmux("send-keys", "q")
                self.assert_restored()


if __name__ == "__main__":
    unittest.main()

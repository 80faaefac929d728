"""The real listener hearing real sound: notes played with paplay (or aplay) into the null sink of
a private PulseAudio daemon, and of a private PipeWire graph, whose monitor is the default
source, read by the listener through alsa-lib's `default` capture device. A strum is read string by
string with --strum, and the display moves to the strum view by itself. Then what goes wrong:
no sound server until one appears, the server killed and started again, and the listener frozen
for 100 ms again and again.

Usage: test_live.py BINARY WORKDIR PIPEWIRE_PLUGIN_CACHE
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from support import notes, program, strums, wav
from support.notes import note_hz
from support.freezing import Freezing
from support.listener import PlainListener, parse_plain, parse_strum
from support.private_pipewire import PrivatePipeWire
from support.private_pulse import SINK, PrivatePulse

ARGUMENTS = program.test_arguments(
    "The real listener hearing real sound through private sound servers.",
    (["workdir"], {"nargs": "?", "default": "build/listen-live", "type": os.path.abspath,
                 "help": "a folder for the test's files"}),
    (["plugin_cache"], {"nargs": "?", "default": "build/pipewire-alsa", "type": os.path.abspath,
                        "help": "where PipeWire's alsa-lib plugin is unpacked"}),
    binary="build/quorvelandis-listen")
BINARY, WORKDIR, PLUGIN_CACHE = ARGUMENTS.binary, ARGUMENTS.workdir, ARGUMENTS.plugin_cache

# The notes played: A2 7 cents sharp, and E2 12 cents flat; long and slowly decaying.
A2 = note_hz("A2") * 2 ** (7 / 1200)
E2 = note_hz("E2") * 2 ** (-12 / 1200)
# After the strum, the string it left out: G3, none of whose partials is another open string's
# first or second. (A2's third is the high E's first: a strum engine may take it for that string
# in most of its readings, and the display then rightly stays in the strum view.)
G3 = note_hz("G3") * 2 ** (7 / 1200)
# The strum played: five strings of standard tuning, each off by so many cents (none within 9
# cents of another's partial), the G string (3) left out.
STRUM = {6: ("E2", -6.0), 5: ("A2", 3.0), 4: ("D3", 10.0), 2: ("B3", 8.0), 1: ("E4", -15.0)}


class DisplayInTmux:
    """The listener's display in a 40-column tmux window of its own, on the test's server."""

    def __init__(self, folder, environment, arguments=()):
        self.environment = dict(environment, TERM="xterm-256color", LANG="C.UTF-8")
        self.environment.pop("NO_COLOR", None)
        self.socket = os.path.join(folder, "tmux.socket")
        self.status = os.path.join(folder, "status")
        self.tmux("new-session", "-d", "-x", "40", "-y", "24",
                  f"{' '.join([BINARY, *arguments])}; echo $? > {self.status}; sleep 60")

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *arguments],
                              env=self.environment, capture_output=True, text=True, check=True,
                              timeout=10).stdout

    def screen(self):
        # Blanks left at the end of a row are not what it shows: tmux keeps as many as the row
        # ever held (the single string's view, drawn first, is wider than the strum view's rows).
        return [row.rstrip() for row in self.tmux("capture-pane", "-p", "-J").split("\n")]

    def shows(self, text, seconds=10):
        return self.settles(lambda screen: any(text in line for line in screen), seconds)

    def settles(self, condition, seconds=10):
        """Waits for a screen on which `condition(screen)` holds; that screen, or None."""
        deadline = time.monotonic() + seconds
        while True:
            screen = self.screen()
            if condition(screen):
                return screen
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def quit(self):
        """Types q; the listener's exit status."""
        self.tmux("send-keys", "q")
        return program.shell_status(self.status)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       timeout=10)


def string_rows(screen):
    """The strum view's rows of strings: number -> the row."""
    rows = {}
    for line in screen:
        found = re.match(r"^ (\d) [A-G]#?\d +\[", line)
        if found:
            rows[int(found.group(1))] = line
    return rows


class Live:
    """The cases, on the server the subclass makes."""

    player = None

    @classmethod
    def setUpClass(cls):
        folder = os.path.join(WORKDIR, "live")
        os.makedirs(folder, exist_ok=True)
        cls.a2 = wav.write(os.path.join(folder, "a2.wav"),
                           notes.note(A2, 3.0, decay=20.0))
        cls.e2 = wav.write(os.path.join(folder, "e2.wav"),
                           notes.note(E2, 1.5, decay=20.0))
        cls.in_tune = wav.write(os.path.join(folder, "in_tune.wav"),
                                notes.note(note_hz("A2") * 2 ** (0.3 / 1200), 6.0,
                                           decay=60.0))
        cls.g3 = wav.write(os.path.join(folder, "g3.wav"),
                           notes.note(G3, 5.0, decay=20.0))
        cls.long_a2 = wav.write(os.path.join(folder, "long_a2.wav"),
                                notes.note(A2, 6.0, decay=60.0))
        cls.strum = wav.write(os.path.join(folder, "strum.wav"), strums.strum(
            [note_hz(note) * 2 ** (cents / 1200) for note, cents in STRUM.values()], 4.0,
            decay=20.0))

    def setUp(self):
        self.server = self.make_server()
        self.listeners = []

    def tearDown(self):
        for listener in self.listeners:
            listener.kill()
        self.server.close()

    def listen(self, arguments=("--plain",), parse=parse_plain):
        """Starts the listener and returns once its capture stream runs on the server."""
        listener = PlainListener([BINARY, *arguments], self.server.environment, parse)
        self.listeners.append(listener)
        self.wait_for_capture()
        return listener

    def wait_for_capture(self):
        """Waits until the listener's capture stream runs on the server: sound played before
        then would not be heard."""
        deadline = time.monotonic() + 20
        while not self.server.capturing():
            self.assertLess(time.monotonic(), deadline, "the listener's capture stream never ran")
            time.sleep(0.02)

    def play(self, path):
        """Plays a sound file into the sink and returns when it has been played."""
        subprocess.run([*self.player, path], env=self.server.environment, check=True,
                       capture_output=True, timeout=60)

    def assert_note(self, readings, name, cents, string):
        """The readings of a sustained note, from 0.3 s after its first to 0.2 s before its last
        (where the note is cut off): every one of the note, within a cent of its pitch."""
        self.assertGreater(len(readings), 10)
        first, last = readings[0][0], readings[-1][0]
        steady = [reading for reading in readings if first + 0.3 <= reading[0] <= last - 0.2]
        self.assertGreater(len(steady), 10)
        self.assertEqual({reading[2] for reading in steady}, {name}, steady[:3])
        self.assertEqual({reading[4] for reading in steady}, {string})
        for reading in steady:
            self.assertAlmostEqual(reading[3], cents, delta=1.0, msg=reading)

    def test_notes_played_are_read_as_they_sound(self):
        listener = self.listen()
        began = time.monotonic()
        self.play(self.a2)
        self.play(self.e2)
        ended = time.monotonic()
        self.assertTrue(listener.quiet(0.3))  # the last readings are in
        self.assertEqual(listener.stop(), 0)
        self.assertEqual(listener.errors, [])
        readings = listener.readings()
        times = [reading[0] for reading in readings]
        self.assertEqual(times, sorted(times))
        self.assertEqual(len(set(times)), len(times))
        a2 = [reading for reading in readings if reading[2] == "A2"]
        e2 = [reading for reading in readings if reading[2] == "E2"]
        self.assertGreater(min(reading[0] for reading in e2), max(reading[0] for reading in a2))
        self.assert_note(a2, "A2", 7.0, 5)
        self.assert_note(e2, "E2", -12.0, 6)
        # 20 or more readings a second of sound, and no note but the two.
        self.assertGreaterEqual(len(a2) + len(e2), 20 * (ended - began - 0.6))
        self.assertEqual(len(a2) + len(e2), len(readings))
        # TIME counts the sound heard since listening began: the readings span what was played.
        self.assertAlmostEqual(e2[-1][0] - a2[0][0], ended - began, delta=0.5)

    def test_listener_frozen_again_and_again_reads_no_jump(self):
        listener = self.listen()
        player = subprocess.Popen([*self.player, self.long_a2], env=self.server.environment,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        with Freezing(listener.process.pid) as freezing:
            frozen_from = time.monotonic()
            time.sleep(4.0)
        player.wait(30)
        self.assertTrue(listener.quiet(0.3))
        self.assertEqual(listener.stop(), 0, f"freezing seed {freezing.seed}")
        self.assertEqual(listener.errors, [])
        with listener.lock:
            arrivals = list(listener.rows)
        readings = [reading for _, reading in arrivals]
        times = [reading[0] for reading in readings]
        self.assertEqual(times, sorted(times))
        self.assertEqual(len(set(times)), len(times))
        # Every reading of the note, frozen or not, reads it: none made across a hole is off.
        self.assert_note(readings, "A2", 7.0, 5)
        # Readings went on between the freezes: some came in every half second of them.
        for start in (frozen_from + 0.5 * step for step in range(8)):
            self.assertTrue(any(start <= arrival < start + 0.5 for arrival, _ in arrivals),
                            f"none from {start - frozen_from:.1f} s; freezing seed {freezing.seed}")
        # TIME counts the sound since listening began, what was lost in holes included: from
        # the first reading to the last it moves on as the clock does.
        (first_arrival, first), (last_arrival, last) = arrivals[0], arrivals[-1]
        self.assertAlmostEqual(last[0] - first[0], last_arrival - first_arrival, delta=0.2)

    def test_no_server_one_line_then_it_appears_and_is_heard(self):
        self.server.kill()
        # Where the client's alsa-lib configuration reaches the server only once the server is
        # there (PipeWire's plugin), it appears with it: each attempt must read it afresh.
        config = self.server_only_config()
        if config:
            os.rename(config, config + ".later")
        listener = PlainListener([BINARY, "--plain"], self.server.environment)
        self.listeners.append(listener)
        self.assertTrue(listener.wait_for(lambda: listener.errors, 10))
        time.sleep(2.5)  # it looks again, about once a second, without a word
        self.assertEqual(len(listener.errors), 1, listener.errors)
        self.assertRegex(listener.errors[0], r"^quorvelandis-listen: no sound input: .+\n$")
        if config:
            os.rename(config + ".later", config)
        self.restart_server()
        started = time.monotonic()
        self.assertTrue(listener.wait_for(lambda: self.heard(listener, started), 20))
        self.assertEqual(listener.stop(), 0)
        self.assertEqual(len(listener.errors), 1, listener.errors)

    def test_server_killed_one_line_then_back_and_heard_again(self):
        listener = self.listen()
        self.play(self.e2)
        before = listener.readings()
        self.assert_note(before, "E2", -12.0, 6)
        self.server.kill()
        killed = time.monotonic()
        self.assertTrue(listener.wait_for(lambda: listener.errors, 10))
        self.assertRegex(listener.errors[0], r"^quorvelandis-listen: sound input lost: .+\n$")
        time.sleep(2.0)
        self.restart_server()
        restarted = time.monotonic()
        self.assertTrue(listener.wait_for(lambda: self.heard(listener, restarted), 20))
        after = listener.readings(restarted)
        self.assertEqual(listener.stop(), 0)
        self.assertEqual(len(listener.errors), 1, listener.errors)
        self.assert_note(after, "A2", 7.0, 5)
        # The time the server was away counts: TIME runs on from before by at least that.
        self.assertGreater(after[0][0] - before[-1][0], restarted - killed - 0.5)

    def test_server_frozen_one_line_heard_again_and_the_listener_still_ends_at_once(self):
        listener = self.listen()
        self.play(self.e2)
        self.assertTrue(listener.readings())
        self.server.daemon.send_signal(signal.SIGSTOP)
        try:
            self.assertTrue(listener.wait_for(lambda: listener.errors, 10))
        finally:
            self.server.daemon.send_signal(signal.SIGCONT)
        self.assertRegex(listener.errors[0], r"^quorvelandis-listen: sound input lost: .+\n$")
        thawed = time.monotonic()
        self.assertTrue(listener.wait_for(lambda: self.heard(listener, thawed), 20))
        # Frozen again, and the listener told to stop meanwhile: it does not wait for the server.
        self.server.daemon.send_signal(signal.SIGSTOP)
        try:
            time.sleep(1.5)
            asked = time.monotonic()
            listener.process.send_signal(signal.SIGTERM)
            status = listener.process.wait(10)
            ended = time.monotonic()
        finally:
            self.server.daemon.send_signal(signal.SIGCONT)
        self.assertEqual(status, 0)
        self.assertLess(ended - asked, 2.0)
        listener.close()
        self.assertEqual(len(listener.errors), 2, listener.errors)

    def test_strum_played_is_read_string_by_string(self):
        listener = self.listen(("--plain", "--strum"), parse_strum)
        self.play(self.strum)
        self.assertTrue(listener.quiet(0.3))
        self.assertEqual(listener.stop(), 0)
        self.assertEqual(listener.errors, [])
        readings = listener.readings()
        self.assertGreater(len(readings), 10, readings)
        times = [reading[0] for reading in readings]
        self.assertEqual(times, sorted(times))
        self.assertEqual(len(set(times)), len(times))
        self.assertFalse(any(set(strings) - set(STRUM) for _, strings in readings), readings)
        # From half a second after the first reading to 0.2 s before the sound is cut off.
        steady = [strings for time_, strings in readings
                  if times[0] + 0.5 <= time_ <= times[-1] - 0.2]
        self.assertGreaterEqual(len(steady), 10 * (times[-1] - times[0] - 0.7))
        for number, (_, cents) in STRUM.items():
            heard = sorted(strings[number] for strings in steady if number in strings)
            self.assertGreater(len(heard), len(steady) // 2, number)
            self.assertAlmostEqual(heard[len(heard) // 2], cents, delta=1.0, msg=number)

    def in_tmux(self, arguments=()):
        """The display in tmux, once its capture stream runs on the server."""
        display = DisplayInTmux(tempfile.mkdtemp(dir=WORKDIR), self.server.environment, arguments)
        self.addCleanup(display.close)
        self.wait_for_capture()
        return display

    def start_playing(self, path):
        player = subprocess.Popen([*self.player, path], env=self.server.environment,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(player.wait, 10)
        self.addCleanup(player.kill)
        return player

    @unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
    def test_terminal_display_of_a_note_in_tune(self):
        display = self.in_tmux()
        self.assertTrue(display.shows("listening"), display.screen())
        self.start_playing(self.in_tune)
        # The large A2, the in-tune mark, the needle at the centre and the string, once the
        # pluck's first readings (which may be a few cents off) have settled.
        def in_tune(rows):
            return ("           ██████      ██████" in rows and
                    any("cents  IN TUNE <<" in row for row in rows) and
                    any("string 5 (A2)" in row for row in rows) and
                    any(row.rstrip().endswith("▲") and len(row.rstrip()) == 21 for row in rows))
        rows = display.settles(in_tune)
        self.assertTrue(rows, display.screen())
        self.assertTrue(all(len(row) <= 40 for row in rows))
        display.tmux("send-keys", "s")
        self.assertTrue(display.shows("████    ████"), display.screen())
        self.assertTrue(display.shows("s needle"), display.screen())
        self.assertEqual(display.quit(), 0)

    @unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
    def test_terminal_display_moves_to_the_strum_view_and_back_and_m_keeps_it(self):
        display = self.in_tmux()
        self.assertTrue(display.shows("listening"), display.screen())
        strum = self.start_playing(self.strum)
        # By itself to the strum view: the strings played with their cents, those left out dim
        # with none.
        self.assertTrue(display.shows(" 6 E2  ["), display.screen())

        def strum_shown(screen):
            rows = string_rows(screen)
            if sorted(rows) != [1, 2, 3, 4, 5, 6]:
                return False
            for number, row in rows.items():
                shown = re.search(r"\] +([+-]\d+\.\d)( OK)?$", row)
                if number not in STRUM:
                    if not row.endswith("]      -"):
                        return False
                elif not shown or abs(float(shown.group(1)) - STRUM[number][1]) > 1.0:
                    return False
            return True
        screen = display.settles(strum_shown)
        self.assertTrue(screen, display.screen())
        self.assertTrue(all(len(row) <= 40 for row in screen))
        strum.wait(30)
        # One string sounds: back to the single string's view.
        self.start_playing(self.g3)
        self.assertTrue(display.shows("string 3 (G3)"), display.screen())
        self.assertEqual(string_rows(display.screen()), {})
        # m: the strum view, kept while the one string sounds on.
        display.tmux("send-keys", "m")
        self.assertTrue(display.shows(" 3 G3  ["), display.screen())
        for _ in range(20):
            time.sleep(0.1)
            self.assertEqual(len(string_rows(display.screen())), 6, display.screen())
        self.assertEqual(display.quit(), 0)

    def heard(self, listener, since):
        """Plays A2 (again) unless the listener has read it since `since`: true once it has."""
        if any(reading[2] == "A2" for reading in listener.readings(since)):
            return True
        self.play(self.a2)
        return any(reading[2] == "A2" for reading in listener.readings(since))


class PulseAudio(Live, unittest.TestCase):
    player = ["paplay"]

    @staticmethod
    def make_server():
        server = PrivatePulse()
        PulseAudio.monitor_as_default_source(server)
        return server

    @staticmethod
    def monitor_as_default_source(server):
        subprocess.run(["pactl", "set-default-source", f"{SINK}.monitor"],
                       env=server.environment, check=True, capture_output=True, timeout=10)

    def restart_server(self):
        self.server.start()
        self.monitor_as_default_source(self.server)

    @staticmethod
    def server_only_config():
        """The machine's own alsa-lib configuration already sends `default` to PulseAudio."""
        return None


class PipeWire(Live, unittest.TestCase):
    # aplay plays through alsa-lib's `default` device, which the graph's configuration sends to
    # PipeWire; the session manager makes the sink's monitor the default source.
    player = ["aplay", "-q"]

    @staticmethod
    def make_server():
        return PrivatePipeWire(PLUGIN_CACHE)

    def restart_server(self):
        self.server.start()

    def server_only_config(self):
        return os.path.join(self.server.environment["XDG_CONFIG_HOME"], "alsa", "asoundrc")


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        shutil.rmtree(os.path.join(WORKDIR, "live"), ignore_errors=True)

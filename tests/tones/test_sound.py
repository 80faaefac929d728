"""Real sound: the tuner binary plays into a private sound server's 48 kHz null sink, PulseAudio
and PipeWire (reached through alsa-lib's `default` device either way), and the sink is recorded
and measured to the sample. Trouble with timing is made on purpose: the tuner or the server is
frozen with SIGSTOP and SIGCONT while it plays, and every check holds on the first try.

Usage: test_sound.py BINARY OUTPUT_DIRECTORY PIPEWIRE_PLUGIN_FOLDER; the strum's recording is left
in the output directory as strum.wav.
"""

import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from support import analysis, private_pipewire, private_pulse, program, recording, usage, wav
from support.freezing import Freezing

ARGUMENTS = program.test_arguments(
    __doc__.split("\n\n")[0],
    (["output"], {"nargs": "?", "help": "folder for the strum's recordings"}),
    (["plugin_folder"], {"help": "where scripts/install-deps.sh --pipewire-alsa unpacked "
                                 "PipeWire's alsa-lib plugin"}))
BINARY = ARGUMENTS.binary
OUTPUT = ARGUMENTS.output
PIPEWIRE_PLUGIN = ARGUMENTS.plugin_folder

RATE = recording.RATE
TONE = 400 * RATE // 1000  # frames in a tone at the default note interval
STRINGS = program.STRINGS
NO_SOUND = re.compile(rb"quorvelandis: no sound output: [^\n]+; tones will be silent\n")
LOST = re.compile(rb"quorvelandis: sound output lost: [^\n]+; tones will be silent until it is back\n")
# Beep returns with at most this much of its tone left to play: the command loop runs ahead of
# the sound by no more.
TAIL = 0.2


class SoundTest(unittest.TestCase):
    """A test case with a private sound server of its class's own, made by `make_server`.

    The checks pass over `dropped`, the stretches of the last recording that the server itself
    played as silence in place of the tuner's sound (see private_pipewire.GraphRecording)."""

    server = None
    dropped = ()

    @classmethod
    def make_server(cls):
        return private_pulse.PrivatePulse()

    @classmethod
    def setUpClass(cls):
        cls.server = cls.make_server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def play(self, stdin, freezing=None):
        """Runs the tuner on `stdin` to its end while recording; returns the status, stderr and
        the recording. `freezing`, "tuner" or "server", freezes that process again and again
        while it plays."""
        recording = self.server.record()
        tuner = self.start_tuner()
        frozen = {"tuner": tuner, "server": self.server.daemon}.get(freezing)
        if frozen is None:
            tuner.stdin.write(stdin)
            tuner.stdin.close()
            return *self.finish_tuner(tuner), self.finish_recording(recording)
        with Freezing(frozen.pid) as freezes:
            tuner.stdin.write(stdin)
            tuner.stdin.close()
            status, stderr = self.finish_tuner(tuner)
        print(f"  {freezing} frozen {freezes.freezes} times (seed {freezes.seed})",
              file=sys.stderr)
        return status, stderr, self.finish_recording(recording, linger=0.3)

    def finish_recording(self, recording, linger=0.1):
        samples = recording.finish(linger)
        self.dropped = recording.dropped
        return samples

    def play_back_to_back(self, stdin, frames, freezing=None):
        """Plays `stdin`, whose tones follow one another, and checks they make one unbroken
        stretch of sound `frames` long; returns the status, stderr, recording and the start."""
        status, stderr, samples = self.play(stdin, freezing)
        start, _ = self.assert_one_group(samples, frames)
        return status, stderr, samples, start

    def start_tuner(self, stderr=subprocess.PIPE, typed=None, more_to_come=False, stdout=None):
        """Starts the tuner on the private server, its input a pipe the test writes to; `typed`
        is written at once, and the input then closed unless `more_to_come`."""
        tuner = subprocess.Popen([BINARY], stdin=subprocess.PIPE,
                                 stdout=stdout or subprocess.DEVNULL, stderr=stderr,
                                 env=self.server.environment)
        if typed is not None:
            tuner.stdin.write(typed)
            if more_to_come:
                tuner.stdin.flush()
            else:
                tuner.stdin.close()
        return tuner

    @staticmethod
    def finish_tuner(tuner):
        """Waits for a started tuner to end; returns its status and stderr (a few lines at
        most, so the pipe cannot fill). One that hangs is killed and fails the test."""
        try:
            status = tuner.wait(30)
        except subprocess.TimeoutExpired:
            tuner.kill()
            tuner.wait()
            raise
        finally:
            stderr = tuner.stderr.read()
            tuner.stderr.close()
        return status, stderr

    def assert_unbroken(self, samples, lengths):
        """Stretches of sound of `lengths` frames, with no gap or dip anywhere in them; returns
        their (start, end). A fade-in's first sample is an exact zero, and the last few of a
        fade-out round to zero where the wave is near a zero crossing of its own, so a stretch
        may read up to 5 frames short; never long."""
        heard = analysis.bridged(samples, self.dropped)
        groups = analysis.tone_groups(heard)
        self.assertEqual(len(groups), len(lengths), groups)
        for (start, end), frames in zip(groups, lengths):
            self.assertIn(frames - (end - start), range(6), (end - start, frames))
            self.assertLess(analysis.longest_dip(heard, start, end), 0.5)
        return groups

    def assert_one_group(self, samples, frames):
        return self.assert_unbroken(samples, [frames])[0]

    def assert_tones(self, samples, start, frequencies, frames=TONE):
        """Back-to-back tones of `frames` each from `start`: each one's pitch to 0.1 Hz, and the
        wave going on at each boundary without a jump in phase."""
        start -= 1  # the first sample, on a zero crossing, reads as silence
        for index, hertz in enumerate(frequencies):
            begin = start + index * frames
            with self.subTest(tone=index, hertz=hertz):
                clear = analysis.longest_clear(begin + 480, begin + frames - 480, self.dropped)
                self.assertAlmostEqual(analysis.frequency(samples, *clear), hertz, delta=0.1)
                near = (begin - 2 * RATE // frequencies[index - 1], begin + 2 * RATE // hertz)
                if index > 0 and analysis.longest_clear(*near, self.dropped) == near:
                    self.assertLess(abs(analysis.phase_error_at(
                        samples, begin, frequencies[index - 1], hertz)), 0.02)


class ExitWatch:
    """When a tuner started with its output to a pipe (`start_tuner(stdout=subprocess.PIPE)`)
    ended by its own account: it holds its output for a pipe until it has closed its sound
    output at the exit, so the moment the output arrives is that end, before the process is torn
    down (which a checked build's leak check makes slower)."""

    def __init__(self, tuner):
        self.time = None
        self.reader = threading.Thread(target=self._read, args=(tuner.stdout,), daemon=True)
        self.reader.start()

    def _read(self, output):
        if output.read(1):
            self.time = time.monotonic()
        output.read()

    def ended(self):
        self.reader.join(30)
        return self.time


class ToneCases:
    """The tones as a user hears them, the same on every sound server."""

    def test_one_tone_pitch_length_level_and_fades(self):
        status, stderr, samples = self.play(b"A")
        self.assertEqual((status, stderr), (255, b""))
        start, end = self.assert_one_group(samples, TONE)
        self.assert_tones(samples, start, [440])
        self.assertAlmostEqual(analysis.peak_dbfs(samples, start, end), -6, delta=0.5)
        # Out of and into silence it ramps over 2 to 5 ms: quiet in its first and last quarter
        # millisecond, full 5 ms in.
        self.assertLess(analysis.level_ms(samples, start, 0.25), 0.01)
        self.assertLess(analysis.level_ms(samples, end, -0.25), 0.01)
        self.assertGreater(analysis.level_ms(samples, start + 5 * RATE // 1000, 5), 0.45)
        self.assertGreater(analysis.level_ms(samples, end - 5 * RATE // 1000, -5), 0.45)

    def test_every_key_on_one_line_back_to_back(self):
        keys = {b"e": 82, b"a": 110, b"d": 147, b"g": 196, b"b": 247, b"E": 330, b"o": 659,
                b"A": 440, b"k": 1000}
        status, _, samples, start = self.play_back_to_back(b"".join(keys) + b"\nq",
                                                           len(keys) * TONE)
        self.assertEqual(status, 1)
        self.assert_tones(samples, start, list(keys.values()))

    def test_strum(self):
        status, _, samples, start = self.play_back_to_back(b"s\n", 6 * TONE)
        self.assertEqual(status, 255)
        if OUTPUT:
            os.makedirs(OUTPUT, exist_ok=True)
            wav.write(os.path.join(OUTPUT, f"strum{self.RECORDING_SUFFIX}.wav"), samples,
                      recording.RATE)
        self.assert_tones(samples, start, STRINGS)

    def test_short_tones_typed_at_start_up_all_sound(self):
        # Six 10 ms tones asked for while the sound thread is still opening the device: each is
        # played, in order, 60 ms in all. The server is kept from answering for 0.2 s at the
        # start to make sure the device is still opening when they come.
        for frozen in (0, 0.2):
            with self.subTest(server_frozen_at_start=frozen):
                recording = self.server.record()
                if frozen:
                    self.server.daemon.send_signal(signal.SIGSTOP)
                tuner = self.start_tuner(typed=b"t\n10\neadgbEq")
                time.sleep(frozen)
                self.server.daemon.send_signal(signal.SIGCONT)
                status, stderr = self.finish_tuner(tuner)
                samples = self.finish_recording(recording, linger=0.3)
                self.assertEqual((status, stderr), (1, b""))
                self.assert_one_group(samples, 6 * 10 * RATE // 1000)

    def test_random_run_at_a_short_note_interval(self):
        # 50 tones of 50 ms add up to exactly 2.5 s of sound, with no gap between any two.
        status, _, _, _ = self.play_back_to_back(b"t50\nR\nq", 50 * 50 * RATE // 1000)
        self.assertEqual(status, 1)

    def test_tones_waiting_on_several_lines_follow_on_without_a_gap(self):
        status, _, samples, start = self.play_back_to_back(b"e\na\n\nd\n", 3 * TONE)
        self.assertEqual(status, 255)
        self.assert_tones(samples, start, [82, 110, 147])

    def test_zero_length_tones_sound_nothing_and_take_no_time(self):
        began = time.monotonic()
        status, _, samples = self.play(b"t0\nsRA\nq")
        self.assertEqual(status, 1)
        self.assertEqual(analysis.tone_groups(samples), [])
        # 57 tones of the default length would take 23 s.
        self.assertLess(time.monotonic() - began, 10)

    def test_last_tone_heard_to_its_end_at_quit(self):
        status, _, _, _ = self.play_back_to_back(b"t1000\nAq", RATE)
        self.assertEqual(status, 1)

    def test_tones_apart_each_fade_and_keep_their_start(self):
        # A line at a time with pauses: the stream stops between them and starts again, and no
        # tone loses its first milliseconds to the restart.
        recording = self.server.record()
        tuner = self.start_tuner()
        for line in (b"e\n", b"A\n", b"k\n"):
            time.sleep(0.6)
            tuner.stdin.write(line)
            tuner.stdin.flush()
        tuner.stdin.close()
        status, stderr = self.finish_tuner(tuner)
        samples = self.finish_recording(recording)
        self.assertEqual((status, stderr), (255, b""))
        groups = self.assert_unbroken(samples, [TONE] * 3)
        for (start, end), hertz in zip(groups, [82, 440, 1000]):
            with self.subTest(hertz=hertz):
                self.assertLess(analysis.level_ms(samples, start, 0.25), 0.01)
                self.assertLess(analysis.level_ms(samples, end, -0.25), 0.01)
                self.assert_tones(samples, start, [hertz])


class PulseAudioTones(ToneCases, SoundTest):
    RECORDING_SUFFIX = ""

    def running_streams(self):
        """Sound streams the server is playing (not corked)."""
        listing = subprocess.run(["pactl", "list", "sink-inputs"], env=self.server.environment,
                                 capture_output=True, text=True, check=True).stdout
        return listing.count("Corked: no")

    def test_no_stream_runs_while_waiting_and_the_longest_tone_keeps_memory_flat(self):
        tuner = self.start_tuner(stderr=subprocess.DEVNULL)
        self.addCleanup(tuner.wait, 10)
        self.addCleanup(tuner.kill)

        time.sleep(0.5)
        self.assertEqual(self.running_streams(), 0, "before the first key")
        tuner.stdin.write(b"A\n")
        tuner.stdin.flush()
        time.sleep(1)
        self.assertEqual(self.running_streams(), 0, "after a tone")
        before = usage.cpu_seconds(tuner.pid)
        time.sleep(1)
        idle = usage.cpu_seconds(tuner.pid) - before
        print(f"  CPU over 1 s waiting for a key: {idle * 1000:.2f} ms", file=sys.stderr)
        self.assertLess(idle, 0.005, "CPU while waiting for a key")

        # 4294967295 ms: samples are made a block at a time, so memory stays as it is.
        recording = self.server.record()
        tuner.stdin.write(b"t4294967295\nA\n")
        tuner.stdin.flush()
        time.sleep(1)
        resident = []
        for _ in range(9):
            resident.append(usage.resident_kib(tuner.pid))
            time.sleep(0.25)
        self.assertLess(max(resident) - min(resident), 1024, resident)
        samples = recording.finish(linger=0)
        self.assertEqual(len(analysis.tone_groups(samples)), 1)
        self.assertGreater(len(samples), 2 * RATE)


class PipeWireTones(ToneCases, SoundTest):
    """The same tones through PipeWire, its graph cycling at 4096 frames (85 ms), the longest a
    client must ride out. A machine that freezes for longer than a cycle can make the graph
    itself drop one, which no client can help: the checks pass over a cycle dropped so, which
    the graph's own profiler bears out."""

    RECORDING_SUFFIX = "-pipewire"

    @classmethod
    def make_server(cls):
        graph = private_pipewire.PrivatePipeWire(PIPEWIRE_PLUGIN)
        graph.force_quantum(4096)
        return graph


class PipeWireAtItsOwnQuantum(SoundTest):
    @classmethod
    def make_server(cls):
        return private_pipewire.PrivatePipeWire(PIPEWIRE_PLUGIN)

    def test_strum_at_the_quantum_the_tuner_brings_about(self):
        # The graph cycles at what the tuner's own request makes it. A freeze of the machine can
        # cost the graph a cycle here, so the strings are checked by their pitch and order, and
        # the whole for a cycle at the most.
        status, stderr, samples = self.play(b"s\n")
        self.assertEqual((status, stderr), (255, b""))
        groups = analysis.tone_groups(samples)
        start, end = groups[0][0], groups[-1][1]
        self.assertLessEqual(abs(end - start - 6 * TONE), 2048, groups)
        for index, hertz in enumerate(STRINGS):
            begin = start + index * TONE
            with self.subTest(hertz=hertz):
                self.assertAlmostEqual(analysis.frequency(samples, begin + 4800, begin + 14400),
                                       hertz, delta=0.1)


class Stalls(SoundTest):
    """The tuner, then the PulseAudio server, kept from the processor for 100 ms again and
    again while tones play back to back: not a sample is lost or added. PulseAudio holds the
    tuner's sound in the server; PipeWire hands a client's sound over from a thread inside the
    client at every cycle, so a frozen tuner costs a cycle there whatever the client does."""

    RUNS = [(b"t50\nR\nq", 50 * 50 * RATE // 1000, None),
            (b"t400\nsss\nq", 18 * TONE, STRINGS * 3)]

    def check_runs(self, freezing):
        for stdin, frames, strings in self.RUNS:
            with self.subTest(stdin=stdin):
                status, stderr, samples, start = self.play_back_to_back(stdin, frames, freezing)
                self.assertEqual((status, stderr), (1, b""))
                if strings:
                    self.assert_tones(samples, start, strings)

    def test_tuner_frozen_again_and_again(self):
        self.check_runs("tuner")

    def test_server_frozen_again_and_again(self):
        self.check_runs("server")


class ServerStopsTakingSound(SoundTest):
    def test_server_frozen_for_three_seconds_in_mid_run(self):
        # 100 tones of 100 ms; the server frozen from 1 s to 4 s. Every tone keeps its time, one
        # line says the sound stopped, and the sound goes on as soon as the server does.
        recording = self.server.record()
        began = time.monotonic()
        tuner = self.start_tuner(typed=b"t100\nRR\nq", stdout=subprocess.PIPE)
        exit_watch = ExitWatch(tuner)
        time.sleep(1)
        self.server.daemon.send_signal(signal.SIGSTOP)
        time.sleep(3)
        self.server.daemon.send_signal(signal.SIGCONT)
        resumed = time.monotonic()
        status, stderr = self.finish_tuner(tuner)
        ended = exit_watch.ended()
        samples = recording.finish(linger=0.3)
        self.assertEqual(status, 1)
        self.assertRegex(stderr, LOST)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertGreater(ended - began, 10 - TAIL)
        groups = analysis.tone_groups(samples)
        first = recording.time_of(groups[0][0])
        last_end = recording.time_of(groups[-1][1] - 1)
        # Ended within 0.3 s of its last tone's end.
        self.assertLess(ended - last_end, 0.3, groups)
        # The freeze did not stretch the run: its last tone ended 10 s after its first sound,
        # later only by what the server held when it froze and played on its return (the 250 ms
        # a tone's sound may be late before it is dropped, and the server's own delay, which a
        # loaded machine lengthens), never by the 3 s the server stood still.
        self.assertLess(last_end - first, 10 + 0.6, groups)
        after = [(start, end) for start, end in groups if recording.time_of(start) > resumed]
        self.assertTrue(after, groups)
        # The first tone begun after the server is back (within a tone and the server's
        # latency) is heard, and the sound lasts to the run's end.
        self.assertLess(recording.time_of(after[0][0]) - resumed, 0.25, groups)
        self.assertGreater(recording.time_of(after[-1][1] - 1) - began, 10 - TAIL - 0.1, groups)

    def test_server_frozen_at_the_end(self):
        # A 1 s tone, the server frozen 0.5 s into it and not back: the tuner ends within 0.3 s
        # of the tone's end all the same, 1 s after its first sound.
        recording = self.server.record()
        tuner = self.start_tuner(typed=b"t1000\nA\nq", stdout=subprocess.PIPE)
        exit_watch = ExitWatch(tuner)
        time.sleep(0.5)
        self.server.daemon.send_signal(signal.SIGSTOP)
        try:
            status, _ = self.finish_tuner(tuner)
            ended = exit_watch.ended()
        finally:
            self.server.daemon.send_signal(signal.SIGCONT)
        samples = recording.finish()
        self.assertEqual(status, 1)
        groups = analysis.tone_groups(samples)
        self.assertTrue(groups)
        self.assertLess(ended - recording.time_of(groups[0][0]), 1.0 + 0.3, groups)


class SoundComesBack(SoundTest):
    def test_no_server_at_the_first_tone_then_the_server_starts(self):
        # Started with no server: the first tone says so and keeps its time in silence; a tone
        # a second later finds the server that has started meanwhile, and is heard in full.
        self.server.kill()
        tuner = self.start_tuner(typed=b"t300\nA\n", more_to_come=True)
        time.sleep(0.5)
        self.server.start()
        recording = self.server.record()
        time.sleep(1)
        tuner.stdin.write(b"E\nq")
        tuner.stdin.close()
        status, stderr = self.finish_tuner(tuner)
        samples = recording.finish()
        self.assertEqual(status, 1)
        self.assertRegex(stderr, NO_SOUND)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        start, _ = self.assert_one_group(samples, 300 * RATE // 1000)
        self.assert_tones(samples, start, [330], frames=300 * RATE // 1000)

    def test_server_killed_in_mid_tone_and_started_again(self):
        # A 3 s tone, the server killed 1 s into it and back 0.5 s later: the tone keeps its time
        # in silence, one line says so, and the next tone sounds on the new server in full.
        began = time.monotonic()
        tuner = self.start_tuner(typed=b"t3000\nA\nE\nq")
        time.sleep(1)
        self.server.kill()
        time.sleep(0.5)
        self.server.start()
        recording = self.server.record()
        status, stderr = self.finish_tuner(tuner)
        self.assertEqual(status, 1)
        elapsed = time.monotonic() - began
        samples = recording.finish()
        self.assertRegex(stderr, LOST)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertGreaterEqual(elapsed, 6)
        start, _ = self.assert_one_group(samples, 3 * RATE)
        self.assert_tones(samples, start, [330], frames=3 * RATE)
        # E followed A's full 3 s, not the moment the server went.
        self.assertGreater(recording.time_of(start) - began, 2.9)


class SoundComesBackWithTheSystemConfiguration(SoundComesBack):
    """The same with the ALSA configuration a Debian user has: no `.asoundrc` of the test's own,
    only the machine's, where PulseAudio's hook makes `default` its plugin if a server is
    running when the configuration is read. Each attempt to open the device must read it anew."""

    @classmethod
    def make_server(cls):
        return private_pulse.PrivatePulse(system_alsa_config=True)


class NoSound(unittest.TestCase):
    def test_no_server_one_line_and_silent_tones_keep_time(self):
        environment, root = private_pulse.no_sound_environment()
        self.addCleanup(shutil.rmtree, root, True)
        began = time.monotonic()
        result = subprocess.run([BINARY], input=b"t100\nsq", capture_output=True, timeout=30,
                                env=environment)
        elapsed = time.monotonic() - began
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, NO_SOUND)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertGreaterEqual(elapsed, 0.6)  # six silent tones of 100 ms

    def test_the_line_comes_with_the_first_tone_after_the_help_screen(self):
        # At start-up the help screen clears the terminal: a line said before it would be gone.
        # The terminal is one that clears, whatever TERM the test run itself has.
        environment, root = private_pulse.no_sound_environment()
        environment["TERM"] = "xterm"
        self.addCleanup(shutil.rmtree, root, True)
        master, slave = pty.openpty()
        tuner = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=slave, stderr=slave,
                                 env=environment)
        os.close(slave)
        tuner.stdin.write(b"e\nq")
        tuner.stdin.close()
        screen = b""
        try:
            while chunk := os.read(master, 65536):
                screen += chunk
        except OSError:  # the terminal's other end has closed
            pass
        os.close(master)
        self.assertEqual(tuner.wait(30), 1)
        cleared = screen.rfind(b"\x1b[2J")
        notice = screen.find(b"quorvelandis: no sound output: ")
        self.assertGreater(cleared, -1, screen)
        self.assertGreater(notice, screen.find(b"q - quit application", cleared), screen)

        # No tone, no line.
        result = subprocess.run([BINARY], input=b"t0\neq", capture_output=True, timeout=30,
                                env=environment)
        self.assertEqual((result.returncode, result.stderr), (1, b""))


class ServerLost(SoundTest):
    def test_server_restarted_while_waiting_for_a_key(self):
        # Nothing of the next tone has sounded when the loss shows: it sounds in full at once.
        tuner = self.start_tuner(typed=b"t100\nA\n", more_to_come=True)
        time.sleep(0.5)
        self.server.kill()
        self.server.start()
        recording = self.server.record()
        tuner.stdin.write(b"E\nq")
        tuner.stdin.close()
        status, stderr = self.finish_tuner(tuner)
        self.assertEqual(status, 1)
        samples = recording.finish()
        self.assertRegex(stderr, LOST)
        self.assert_one_group(samples, 100 * RATE // 1000)

    def test_server_stalling_over_and_over_in_a_random_run(self):
        # A server kept from the processor for 30 ms in every 90 ms makes the stream run dry
        # again and again, and PulseAudio's plugin can then report sound still to play that
        # never plays. Two runs of 50 tones go on to their end all the same. (No recording
        # here: a recorder drives the sink in 2 ms steps, which hides the fault.)
        tuner = self.start_tuner(typed=b"t50\nRR\n")
        began = time.monotonic()
        while tuner.poll() is None and time.monotonic() - began < 15:
            time.sleep(0.06)
            self.server.stall(0.03)
        self.assertEqual(self.finish_tuner(tuner), (255, b""))
        self.assertLess(time.monotonic() - began, 15)

    def test_signal_in_a_long_tone_leaves_the_device_free(self):
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signal_number.name):
                tuner = self.start_tuner(stderr=subprocess.DEVNULL)
                tuner.stdin.write(b"t60000\nA\n")
                tuner.stdin.flush()
                time.sleep(0.5)
                tuner.send_signal(signal_number)
                self.assertEqual(tuner.wait(10), -signal_number)
                tuner.stdin.close()
                status, stderr, samples, start = self.play_back_to_back(b"Aq", TONE)
                self.assertEqual((status, stderr), (1, b""))
                self.assert_tones(samples, start, [440])


if __name__ == "__main__":
    unittest.main(verbosity=2)

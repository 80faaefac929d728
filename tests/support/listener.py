"""The listener's plain output: its lines read back, strictly, into readings (a single note's
TIME FREQ NOTE CENTS STRING STRING_CENTS; --strum's TIME STRUM N:CENTS...); and the listener as
the live tests run it, its readings and standard error read as they come, each reading with the
monotonic time it arrived."""

import re
import signal
import subprocess
import threading
import time
from typing import NamedTuple

PLAIN_LINE = r"^\d+\.\d{3}\t\d+\.\d{4}\t[A-G]#?-?\d\t[+-]\d+\.\d{2}\t\d+\t[+-]\d+\.\d{2}$"
# TIME, STRUM, then NUMBER:CENTS for each string heard, at least one (a reading of no string is
# not written).
STRUM_LINE = r"^\d+\.\d{3}\tSTRUM(\t[1-7]:[+-]\d+\.\d{2})+$"


class Reading(NamedTuple):
    """A single note's reading. Another pitch tracker's readings have a time and a frequency
    only."""
    time: float
    frequency: float
    note: str = None
    cents: float = None
    string: int = None
    string_cents: float = None


class StrumReading(NamedTuple):
    time: float
    cents: dict  # string number: cents from the string's pitch


def parse_plain(text):
    """The listener's plain lines as readings; a line that is not one raises ValueError, naming
    it."""
    readings = []
    for line in text.splitlines():
        if not re.match(PLAIN_LINE, line):
            raise ValueError(f"not a plain reading: {line!r}")
        time_, frequency, note, cents, string, string_cents = line.split("\t")
        readings.append(Reading(float(time_), float(frequency), note, float(cents), int(string),
                                float(string_cents)))
    return readings


def parse_strum(text):
    """The listener's plain strum lines as readings; a line that is not one, or whose strings are
    not from the highest-numbered down with none twice, raises ValueError, naming it."""
    readings = []
    for line in text.splitlines():
        if not re.match(STRUM_LINE, line):
            raise ValueError(f"not a plain strum reading: {line!r}")
        fields = line.split("\t")
        pairs = [field.split(":") for field in fields[2:]]
        numbers = [int(number) for number, _ in pairs]
        if numbers != sorted(set(numbers), reverse=True):
            raise ValueError(f"strings out of order or twice: {line!r}")
        readings.append(StrumReading(float(fields[0]), {int(n): float(c) for n, c in pairs}))
    return readings


class PlainListener:
    """The listener started with `command` (its plain output), its readings and standard error
    read as they come; `readings` turns a line of its plain output into the list of its
    readings (parse_plain unless said)."""

    def __init__(self, command, environment, readings=parse_plain):
        self.parse = readings
        self.process = subprocess.Popen(command, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.rows = []  # (monotonic time of arrival, reading)
        self.errors = []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read_stdout, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read_stdout(self):
        for line in self.process.stdout:
            with self.lock:
                self.rows.append((time.monotonic(), self.parse(line)[0]))

    def _read_stderr(self):
        for line in self.process.stderr:
            with self.lock:
                self.errors.append(line)

    def readings(self, since=0.0):
        """The readings that arrived at or after the monotonic time `since`."""
        with self.lock:
            return [reading for arrival, reading in self.rows if arrival >= since]

    def arrivals(self):
        with self.lock:
            return list(self.rows)

    def lines(self, pattern):
        """The lines on standard error that match: wine's own (its trace, alsa-lib's words from
        its sound driver when there is no card) come on the same stream."""
        with self.lock:
            return [line for line in self.errors if re.search(pattern, line)]

    def wait_for(self, condition, seconds):
        """Waits until `condition()` holds; false if it never did."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.02)
        return condition()

    def quiet(self, seconds):
        """Waits until no reading has come for `seconds` (the last note's readings are all in)."""
        def quiet_now():
            with self.lock:
                return not self.rows or time.monotonic() - self.rows[-1][0] >= seconds
        return self.wait_for(quiet_now, 30)

    def stop(self):
        """Ends the listener with SIGTERM, as a service manager would, and returns its status."""
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(10)
        self.close()
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.close()

    def close(self):
        for reader in self.readers:
            reader.join(10)
        self.process.stdout.close()
        self.process.stderr.close()

"""One sound file or a few through the listener's file mode, and the figures of its readings, for
a quick look while working on the engines:

    PYTHONPATH=tests python3 -m support.figures [--binary B] [--strum] [--tuning T] [--note N]
        [--strings N,N...] FILE...

Without --strum: the readings, the first one's time, the time of the first that names --note
(else the note most named) and the readings that name another note from 100 ms after the
note's start (its first sample above 1% of the file's peak), and the cents of the readings
from 0.3 s after it: median, 99th percentile and worst from the median. With --strum: each
string's share of the readings, its median cents and its first reading, and the readings that
show a string not in --strings (the strings played, by number).
"""

import argparse
import collections
import os
import statistics
import subprocess
import sys

import numpy

from support import notes
from support.listener import parse_plain, parse_strum


def run(binary, path, strum, tuning):
    command = [binary, "--file", path, "--plain", "--tuning", tuning] + (["--strum"] if strum else [])
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.exit(f"{path}: exit {result.returncode}: {result.stderr.strip()}")
    return (parse_strum if strum else parse_plain)(result.stdout)


def single_figures(path, readings, note):
    start = notes.onset(path)
    named = collections.Counter(reading.note for reading in readings)
    note = note or (named.most_common(1)[0][0] if named else None)
    right = [reading.time for reading in readings if reading.note == note and reading.time >= start]
    wrong = [reading for reading in readings
             if reading.time >= start + 0.1 and reading.note != note]
    cents = [reading.cents for reading in readings if reading.time >= start + 0.3]
    print(f"  {len(readings)} readings from {readings[0].time:.3f} s; the note starts at "
          f"{start:.3f} s" if readings else "  no reading")
    print(f"  named: {dict(named)}")
    if note:
        first = f"{(right[0] - start) * 1000:.0f} ms after the start" if right else "never"
        print(f"  first {note}: {first}; readings naming another note from 100 ms: {len(wrong)}"
              + (f", first {wrong[0]}" if wrong else ""))
    if cents:
        median = statistics.median(cents)
        spread = numpy.abs(numpy.array(cents) - median)
        print(f"  cents from 0.3 s: median {median:+.3f}, 99th percentile from it "
              f"{numpy.percentile(spread, 99):.3f}, worst {spread.max():.3f}")


def strum_figures(path, readings, played):
    start = notes.onset(path)
    print(f"  {len(readings)} readings; the sound starts at {start:.3f} s")
    heard = collections.defaultdict(list)
    for reading in readings:
        for number, cents in reading.cents.items():
            heard[number].append((reading.time, cents))
    for number in sorted(heard, reverse=True):
        values = [cents for _, cents in heard[number]]
        print(f"  string {number}: in {100 * len(values) / len(readings):.0f}% of readings, first at "
              f"{heard[number][0][0]:.3f} s, median {statistics.median(values):+.2f} c")
    if played:
        others = [reading for reading in readings if set(reading.cents) - played]
        full = [reading.time for reading in readings if played <= set(reading.cents)]
        print(f"  readings showing a string not played: {len(others)}"
              + (f", first {others[0]}" if others else ""))
        print("  first reading with every string played: "
              + (f"{(full[0] - start) * 1000:.0f} ms after the start" if full else "never"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--binary", default="build/quorvelandis-listen")
    parser.add_argument("--strum", action="store_true")
    parser.add_argument("--tuning", default="standard")
    parser.add_argument("--note", help="the note the files hold, e.g. E2")
    parser.add_argument("--strings", help="with --strum, the strings played, e.g. 6,5,4")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    played = {int(number) for number in options.strings.split(",")} if options.strings else None
    for path in options.files:
        print(path)
        readings = run(binary, path, options.strum, options.tuning)
        if options.strum:
            strum_figures(path, readings, played)
        else:
            single_figures(path, readings, options.note)


if __name__ == "__main__":
    main()

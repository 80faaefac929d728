#!/usr/bin/python3
"""Benchmark: the strum listener's readings (`quorvelandis-listen --strum`) of the strum test
material, and its CPU while listening live, in one run. Prints figures and a Markdown table;
asserts nothing.

Usage: bench/bench_strum.py [--material DIR] [--live-seconds S] [BINARY]
(default build/quorvelandis-listen; DIR keeps the sound files, by default listen-material/ beside
the binary, where the tests keep them; --live-seconds 0 leaves out the live run. Needs
`scripts/install-deps.sh --bench`.)

The files (tests/support/strums.py): synthetic strums of standard, drop-d and bass whose strings
have exactly known first partials (each a stiff string with a B of its own, the pluck position's
comb, decay, a pick click, noise 40 dB down), strings 10-30 ms apart down and up; the hard cases
(B3 and E4 on the low E's partials and on A2's, D3 on D2's second); every subset of strings left
out; one string 50-100 cents off; and fluidsynth's sampled guitars and basses, a chord unbent and
with one string bent by whole cents. Each file is read once by
`quorvelandis-listen --strum --tuning T --file PATH --plain`; TIME is the last sample a reading
used.

The figures:
- accuracy per string: each reading's cents for each string played against its true cents, from
  0.5 s after the strum while the chord is within 30 dB of its peak; the median and 99th
  percentile of their sizes, by tuning, over the detuned strums' strings that lie on no lower
  string's partial; and how many of those readings leave a string played out;
- the same for the strings on a lower string's partial (the hard cases', and any detuned string
  that lands within 5 cents of one), and the worst of them from 1.5 s;
- first full reading: seconds from the strum's first string to the first reading of every
  string played, median and worst, over the detuned, hard and far-off strums;
- phantom strings: readings that show a string not played, over the subsets' strums (and how
  many strums have any), and over all the other strums;
- strings 50-100 cents off: that string's error, median and worst, from 0.5 s;
- sampled chords: a bent string's move against its bend, and the other strings' moves, median
  and worst (cents), each string's median from 0.5 to 2.5 s;
- live: the listener's CPU time, read from /proc, over three stretches of 10 s of listening with
  `--strum` on a private PulseAudio server's null sink monitor while strums play into it: the
  median (min-max) share of one core, and the readings a second.
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import notes, strums, usage  # noqa: E402
from support.listener import parse_strum  # noqa: E402

LIVE_ROUNDS = 3


def listen(binary, strum):
    result = subprocess.run([binary, "--strum", "--tuning", strum.tuning, "--file", strum.path,
                             "--plain"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        print(f"bench_strum: {strum.name}: exit {result.returncode}, {result.stderr.strip()[:200]}",
              file=sys.stderr)
        return []
    return parse_strum(result.stdout)


def percentile(values, share):
    return float(numpy.percentile(values, share)) if len(values) else math.nan


def cell(value, digits=2):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "n/a"
    return "never" if value == math.inf else f"{value:.{digits}f}"


def spread(values, digits=2):
    """'median, 99th percentile' of the sizes of `values`."""
    sizes = numpy.abs(values)
    return f"{cell(statistics.median(sizes) if len(sizes) else math.nan, digits)}, {cell(percentile(sizes, 99), digits)}"


def accuracy(material, found):
    """By tuning: the errors of the strings on no lower string's partial, and the readings that
    left one out; and over all: the hard strings' errors from 0.5 s and from 1.5 s."""
    plain, missed = {}, {}
    hard, hard_late = [], []
    for strum in material:
        readings = found[strum.name]
        on_partials = strums.hard_strings(strum)
        errors, left_out = strums.string_errors(strum, readings)
        late, _ = strums.string_errors(strum, readings, on_partials, after=1.5)
        for number, values in errors.items():
            if number in on_partials:
                hard += values
                hard_late += late[number]
            else:
                plain.setdefault(strum.tuning, []).extend(values)
            missed.setdefault(strum.tuning, [0, 0])
            missed[strum.tuning][0] += left_out[number]
            missed[strum.tuning][1] += left_out[number] + len(values)
    return plain, missed, hard, hard_late


def live_cpu(binary, material, seconds):
    """The listener's CPU share of one core in each of LIVE_ROUNDS stretches of `seconds` while it
    listens live with --strum, strums playing (usage.listening_cpu), and its readings a second."""
    played = [strum.path for strum in strums.detuned_strums(material)
              if strum.tuning == "standard" and strum.rate == 48000][:4]
    return usage.listening_cpu([binary, "--strum", "--plain"], played, seconds, LIVE_ROUNDS)



def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default="build/quorvelandis-listen")
    parser.add_argument("--material", help="folder for the sound files")
    parser.add_argument("--live-seconds", type=float, default=10)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    material_folder = os.path.abspath(options.material or
                                      os.path.join(os.path.dirname(binary), "listen-material"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench_strum: no program at {binary}: build it first (cmake --build build)")
    needed = [tool for tool in ("fluidsynth", "pulseaudio", "paplay") if not shutil.which(tool)]
    if needed or not os.path.exists(notes.SOUND_FONT):
        sys.exit(f"bench_strum: missing {' '.join(needed) or notes.SOUND_FONT}: run "
                 "scripts/install-deps.sh --bench (as root, or the apt-get command it prints)")
    print("making the sound files...", file=sys.stderr)
    detuned = strums.detuned_strums(material_folder)
    hard = strums.hard_strums(material_folder)
    subsets = strums.subset_strums(material_folder)
    far_off = strums.far_off_strums(material_folder)
    sampled = strums.sampled_strums(material_folder)
    everything = detuned + hard + subsets + far_off + sampled
    print(f"quorvelandis-listen --strum over {len(everything)} files...", file=sys.stderr)
    found = {strum.name: listen(binary, strum) for strum in everything}

    plain, missed, hard_errors, hard_late = accuracy(detuned + hard, found)
    delays = [strums.first_full(strum, found[strum.name]) for strum in detuned + hard + far_off]
    heard = [delay for delay in delays if delay is not None]
    unheard = len(delays) - len(heard)

    def ghosts(chosen):
        readings = sum(len(strums.phantoms(strum, found[strum.name])) for strum in chosen)
        total = sum(len(found[strum.name]) for strum in chosen)
        having = sum(1 for strum in chosen if strums.phantoms(strum, found[strum.name]))
        return f"{readings} of {total} ({having} of {len(chosen)} strums)"

    far_errors, far_missed = [], 0
    for strum in far_off:
        off = next(string.number for string in strum.strings if abs(string.detune) >= 50)
        errors, left_out = strums.string_errors(strum, found[strum.name], {off})
        far_errors += errors[off]
        far_missed += left_out[off]
    bent_moves, still_moves, unread = [], [], 0
    for strum in sampled:
        if not strum.bend:
            continue
        for string in strum.strings:
            before = strums.median_cents(strum.original, found[strum.original.name], string.number)
            after = strums.median_cents(strum, found[strum.name], string.number)
            if before is None or after is None:
                unread += 1
            elif string.number == strum.bend[0]:
                bent_moves.append(after - before - strum.bend[1])
            else:
                still_moves.append(after - before)

    live, why = None, "not asked for"
    if options.live_seconds > 0:
        print(f"listening live for {LIVE_ROUNDS} × {options.live_seconds:g} s...", file=sys.stderr)
        try:
            live, why = live_cpu(binary, material_folder, options.live_seconds)
        except (OSError, RuntimeError) as error:
            live, why = None, str(error)
    if live is None:
        print(f"live CPU skipped: {why}", file=sys.stderr)
        live_cell = "skipped"
    else:
        shares, rate = live
        live_cell = (f"{statistics.median(shares):.2f} ({min(shares):.2f}–{max(shares):.2f}), "
                     f"{rate:.0f} readings/s")

    rows = []
    for tuning in ("standard", "drop-d", "bass"):
        values = plain.get(tuning, [])
        left, total = missed.get(tuning, (0, 0))
        rows.append((f"accuracy per string, `{tuning}` detuned up to ±50 c: median, 99th percentile "
                     f"(cents; judged readings leaving a string out)", "≤ 1, ≤ 3",
                     f"{spread(values)} ({left} of {total})"))
    rows.append(("strings on a lower string's partial (B3, E4 in `standard`, D3 in `drop-d`): "
                 "median, 99th percentile from 0.5 s (cents)", "≤ 2, ≤ 5", spread(hard_errors)))
    rows.append(("the same, worst from 1.5 s (cents)", "≤ 1",
                 cell(max(numpy.abs(hard_late)) if hard_late else math.nan)))
    rows.append(("first full reading after the strum: median, worst (ms)", "≤ 500",
                 f"{cell(statistics.median(heard) * 1000 if heard else math.nan, 0)}, "
                 f"{cell(max(heard) * 1000 if heard else math.nan, 0)}"
                 + (f" ({unheard} never)" if unheard else "")))
    rows.append(("phantom strings, every subset of strings left out, down and up (readings)", "0",
                 ghosts(subsets)))
    rows.append(("phantom strings, the other strums (readings)", "0",
                 ghosts(detuned + hard + far_off + sampled)))
    rows.append(("a string 50-100 c off, the others in tune: its error, median, 99th percentile "
                 "(cents; readings leaving it out)", "≤ 1, ≤ 3", f"{spread(far_errors)} ({far_missed})"))
    rows.append(("sampled chords, one string bent by whole cents: its move less the bend, median, "
                 "worst (cents)", "",
                 f"{cell(statistics.median(numpy.abs(bent_moves)) if bent_moves else math.nan)}, "
                 f"{cell(max(numpy.abs(bent_moves)) if bent_moves else math.nan)}"
                 + (f" ({unread} unread)" if unread else "")))
    rows.append(("the same, the strings not bent: their move, median, worst (cents)", "",
                 f"{cell(statistics.median(numpy.abs(still_moves)) if still_moves else math.nan)}, "
                 f"{cell(max(numpy.abs(still_moves)) if still_moves else math.nan)}"))
    rows.append(("CPU while listening live with `--strum` (% of one core, median (min–max) of "
                 f"{LIVE_ROUNDS} × {options.live_seconds:g} s)", "≤ 5", live_cell))

    print(f"{len(detuned)} detuned strums, {len(hard)} hard cases, {len(subsets)} strums with "
          f"strings left out, {len(far_off)} with a string far off, {len(sampled)} sampled chords; "
          f"{sum(strum.duration for strum in everything):.0f} s of sound in all\n")
    print("| | target | quorvelandis-listen --strum |\n|---|---|---:|")
    for label, target, value in rows:
        print(f"| {label} | {target} | {value} |")


if __name__ == "__main__":
    main()

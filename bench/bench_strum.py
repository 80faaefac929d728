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
- recorded-style strums (each string of a chord a sampled string of one of two sound fonts,
  rendered alone and mixed with a pick's gaps) with every subset of strings muted, down and up:
  readings showing a muted string; each played string's share of the readings from 0.5 s to the
  chord's 30 dB point; the first reading with every string played; full chords with one
  string's sample re-pitched, the others byte for byte the same: that string's move less the
  re-pitch, and every other string's move; each string of a full chord against the same string
  rendered alone, same sample and onset, read as a single note: the median and 95th percentile
  of the difference;
- one string alone (the sampled open strings of standard, drop-d and bass of both fonts under
  every condition, and steady tones): readings showing another string with --strum, by
  condition; and without --strum, the frames the display would show the strum view for, from
  both engines' readings replayed by the view chooser's rule (the program tells its view on no
  plain output);
- file mode with --strum: the seconds of sound read per second of the program's CPU time (user
  and system, from its own resource usage), one run per strum file of 2 to 4 s, starting up
  included; over one file of 60 s, the detuned strums at 48 kHz one after another; and the most
  resident memory while it reads that file;
- live (support/cost.py): on a private PulseAudio server's null sink monitor, the listener with
  `--strum` (plain lines) and with the display (in tmux, 80 × 24; both engines) and the bare
  recorders `arecord` and `parec` all listening at once, to silence and to strums played into
  the sink, each over LIVE_ROUNDS stretches of --live-seconds: each one's share of a core (CPU
  time from /proc) and its ratio to each recorder's in the same stretches, the median of the
  stretches; and the most resident memory each held.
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
from support import cost, notes, strums  # noqa: E402
from support.listener import parse_plain, parse_strum  # noqa: E402

LIVE_ROUNDS = 3
SHORT_FILES = (2.0, 4.0)  # seconds: the files whose runs give the per-run file mode speed


def listen(binary, strum, path=None, tuning=None):
    """The strum readings of a strum's file (or of `path`, in `tuning`)."""
    result = subprocess.run([binary, "--strum", "--tuning", tuning or strum.tuning, "--file",
                             path or strum.path, "--plain"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        print(f"bench_strum: {path or strum.name}: exit {result.returncode}, "
              f"{result.stderr.strip()[:200]}", file=sys.stderr)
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


def listen_plain(binary, path, tuning):
    """The single-note readings of a file (without --strum), as the display's other engine."""
    result = subprocess.run([binary, "--tuning", tuning, "--file", path, "--plain"],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        print(f"bench_strum: {path}: exit {result.returncode}, {result.stderr.strip()[:200]}",
              file=sys.stderr)
        return []
    return parse_plain(result.stdout)


# The display's choice of view without --strum (src/listen/view_chooser.cpp), replayed here on the
# two engines' file-mode readings: the program prints no view in its plain output.
VIEW_HOLD = 0.5  # ViewChooser::HOLD_SECONDS
VIEW_QUIET = 0.3  # Steadier::QUIET_SECONDS
FRAMES_PER_SECOND = 25  # the display's redraws


def strum_view_seconds(pitch_readings, strum_readings, end):
    """Seconds of audio the display would show the strum view for, from the readings of both
    engines taken in time order, as the view chooser takes them live."""
    arrivals = sorted([(reading.time, 0, reading) for reading in strum_readings] +
                      [(reading.time, 1, reading) for reading in pitch_readings],
                      key=lambda arrival: arrival[:2])
    strum_view, since, last, several, shown_since, shown = False, None, 0.0, None, None, 0.0
    for time_, engine, reading in arrivals:
        if engine == 0:
            if not reading.cents:
                continue
            wanted = len(reading.cents) >= 2
            if wanted:
                several = time_
        else:
            if several is not None and time_ - several <= VIEW_QUIET:
                continue
            wanted = False
        if wanted == strum_view:
            since = None
            continue
        if since is None or time_ - last > VIEW_QUIET:
            since = time_
        last = time_
        if time_ - since >= VIEW_HOLD:
            strum_view, since = wanted, None
            if strum_view:
                shown_since = time_
            else:
                shown += time_ - shown_since
    return shown + (end - shown_since if strum_view else 0.0)


def file_cost(binary, material, chosen):
    """File mode with --strum: the speed of a run per file of 2-4 s of `chosen`, and of one file
    of 60 s; the most resident memory while it reads that file (KiB)."""
    short = [strum for strum in chosen if SHORT_FILES[0] <= strum.duration <= SHORT_FILES[1]]
    speed = cost.file_speed(
        [([binary, "--strum", "--tuning", strum.tuning, "--file", strum.path, "--plain"],
          strum.duration) for strum in short])
    standard = [strum for strum in chosen if strum.tuning == "standard" and strum.rate == 48000]
    path = os.path.join(material, f"long-strums-60s-{strums.VERSION}.wav")
    seconds = cost.long_file(path, standard * (1 + int(60 // sum(s.duration for s in standard))))
    command = [binary, "--strum", "--file", path, "--plain"]
    return speed, len(short), cost.file_speed([(command, seconds)]), cost.peak_memory(command)


def live_cost(binary, material, seconds):
    """The listener's live cost (support/cost.py), with --strum and with the display, beside the
    bare recorders, hearing silence and strums: a Markdown table."""
    played = {"silence": [],
              "a strum": [strum.path for strum in strums.detuned_strums(material)
                          if strum.tuning == "standard" and strum.rate == 48000][:4]}
    modes = {"strum": ([binary, "--strum", "--plain"], False), "display": ([binary], True)}
    results = cost.live(modes, played, seconds, LIVE_ROUNDS)
    return cost.live_table(results, {"strum": "`--strum`, plain lines",
                                      "display": "the display (tmux), both engines"}, played,
                           {"strum": "a strum ≤ 1.5 %", "display": "a strum ≤ 1.5 %"})


def retune_moves(retuned, found):
    """Over strums with one string bent or retuned against their originals: each retuned string's
    move less its retune, each other string's move (signed cents), and how many went unread."""
    moved, still, unread = [], [], 0
    for strum in retuned:
        for string in strum.strings:
            before = strums.median_cents(strum.original, found[strum.original.name], string.number)
            after = strums.median_cents(strum, found[strum.name], string.number)
            if before is None or after is None:
                unread += 1
            elif string.number == strum.bend[0]:
                moved.append(after - before - strum.bend[1])
            else:
                still.append(after - before)
    return moved, still, unread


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
    muted, whole, retuned = strums.recorded_style_strums(material_folder)
    alone = strums.strings_alone(material_folder)
    everything = detuned + hard + subsets + far_off + sampled
    recorded = muted + whole + retuned
    print(f"quorvelandis-listen --strum over {len(everything + recorded)} strums and "
          f"{len(alone)} strings alone...", file=sys.stderr)
    found = {strum.name: listen(binary, strum) for strum in everything + recorded}
    alone_found = {(clip.name, tuning): (listen(binary, None, clip.path, tuning),
                                         listen_plain(binary, clip.path, tuning))
                   for clip, tuning in alone}
    solo_found = {(strum.name, number): listen_plain(binary, path, strum.tuning)
                  for strum in whole for number, path in strum.alone.items()}
    new_rows = recorded_rows(alone, alone_found, muted, whole, retuned, found, solo_found)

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
    bent_moves, still_moves, unread = retune_moves(
        [strum for strum in sampled if strum.bend], found)

    print("file mode speed...", file=sys.stderr)
    speed, short_count, long_speed, memory = file_cost(binary, material_folder, everything)
    live = None
    if options.live_seconds > 0:
        print(f"listening live for {LIVE_ROUNDS} × {options.live_seconds:g} s to each sound...",
              file=sys.stderr)
        try:
            live = live_cost(binary, material_folder, options.live_seconds)
        except (OSError, RuntimeError) as error:
            print(f"live cost skipped: {error}", file=sys.stderr)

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
    rows += new_rows
    rows.append(("file mode with `--strum`, a run per strum file of 2-4 s, starting up included "
                 "(× real time, CPU)", "≥ 400", f"{cell(speed, 0)} ({short_count} files)"))
    rows.append(("file mode with `--strum`, one file of 60 s (× real time, CPU)", "≥ 300",
                 cell(long_speed, 0)))
    rows.append(("file mode with `--strum`, most resident memory, reading the file of 60 s (MB)",
                 "≤ 16",
                 cell(memory / 1024, 1)))

    print(f"{len(detuned)} detuned strums, {len(hard)} hard cases, {len(subsets)} strums with "
          f"strings left out, {len(far_off)} with a string far off, {len(sampled)} sampled chords; "
          f"{sum(strum.duration for strum in everything):.0f} s of sound in all; "
          f"{len(muted)} recorded-style strums with every subset of strings muted, {len(whole)} full "
          f"chords with {len(solo_found)} strings alone, {len(retuned)} with a string retuned, "
          f"{len(alone)} strings alone of both fonts under every condition and steady tones; "
          f"{sum(strum.duration for strum in recorded) + sum(clip.duration for clip, _ in alone):.0f} s "
          "of sound in all\n")
    print("| | target | quorvelandis-listen --strum |\n|---|---|---:|")
    for label, target, value in rows:
        print(f"| {label} | {target} | {value} |")
    if live:
        print(f"\nLive, every way of listening and the bare recorders at once on one private "
              f"PulseAudio source: share of one core, the median of {LIVE_ROUNDS} × "
              f"{options.live_seconds:g} s (its ratio to each recorder's in the same stretches)\n")
        print(live)


def count_cell(count, total, files, of_files, what="strums"):
    return f"{count} of {total} ({files} of {of_files} {what})"


def recorded_rows(alone, alone_found, muted, whole, retuned, found, solo_found):
    """The rows of the recorded-style strums and the strings alone: (label, target, value)."""
    rows = []
    # One string alone: readings with another string (--strum); the display's strum view without.
    others, total, having, frames, leaving = 0, 0, 0, 0, 0
    by_condition = {}
    for clip, tuning in alone:
        strum_readings, pitch_readings = alone_found[(clip.name, tuning)]
        number = strums.alone_number(clip, tuning)
        extra = [reading for reading in strum_readings if set(reading.cents) - {number}]
        seconds = strum_view_seconds(pitch_readings, strum_readings, clip.duration)
        others, total = others + len(extra), total + len(strum_readings)
        having += bool(extra)
        frames += round(seconds * FRAMES_PER_SECOND)
        leaving += seconds > 0
        kind = clip.condition if clip.group != "steady" else f"steady {clip.name.split('-')[0]}"
        figures = by_condition.setdefault(kind, [0, 0, 0, 0])
        figures[0] += len(extra)
        figures[1] += len(strum_readings)
        figures[2] += bool(extra)
        figures[3] += 1
    rows.append(("one string alone (open strings of `standard`, `drop-d`, `bass`, both fonts, every "
                 "condition; steady tones): readings showing another string with `--strum`", "0",
                 count_cell(others, total, having, len(alone), "files")))
    for kind, (extra, count, files, of_files) in sorted(by_condition.items()):
        rows.append((f"the same, {kind}", "0", count_cell(extra, count, files, of_files, "files")))
    rows.append(("the same without `--strum`: display frames in the strum view (replayed from both "
                 "engines' readings by the view chooser's rule)", "0",
                 f"{frames} ({leaving} of {len(alone)} files)"))
    # Strums with any subset muted: a muted string shown; each played string present.
    ghost_readings = sum(len(strums.phantoms(strum, found[strum.name])) for strum in muted)
    ghost_strums = sum(1 for strum in muted if strums.phantoms(strum, found[strum.name]))
    rows.append(("recorded-style strums, every subset muted, both fonts, down and up: readings "
                 "showing a muted string", "0",
                 count_cell(ghost_readings, sum(len(found[strum.name]) for strum in muted),
                            ghost_strums, len(muted))))
    present, judged_count, short = 0, 0, 0
    for strum in muted + whole:
        readings = strums.judged(strum, found[strum.name])
        for number in strum.numbers:
            heard = sum(1 for reading in readings if number in reading.cents)
            present, judged_count = present + heard, judged_count + len(readings)
            short += bool(readings) and heard < 0.95 * len(readings)
    rows.append(("the same and the full chords: each played string present from 0.5 s to the "
                 "chord's 30 dB point (% of readings; strings under 95 %)", "≥ 95 %",
                 f"{cell(100 * present / judged_count if judged_count else math.nan, 1)} % ({short})"))
    delays = [strums.first_full(strum, found[strum.name]) for strum in muted + whole]
    heard = [delay for delay in delays if delay is not None]
    rows.append(("the same: first reading with every played string: median, worst (ms; strums over "
                 "500 ms)", "≤ 500 in every strum",
                 f"{cell(statistics.median(heard) * 1000 if heard else math.nan, 0)}, "
                 f"{cell(max(heard) * 1000 if heard else math.nan, 0)} "
                 f"({sum(1 for delay in heard if delay > 0.5) + len(delays) - len(heard)} of "
                 f"{len(delays)}; {len(delays) - len(heard)} never)"))
    # One string retuned by re-pitching its stem, the others byte for byte the same.
    moved, still, unread = retune_moves(retuned, found)
    moved, still = [abs(move) for move in moved], [abs(move) for move in still]
    rows.append(("full chords, one string's sample re-pitched, the rest unchanged: its move less the "
                 "re-pitch, median, worst (cents)", "≤ 0.5",
                 f"{cell(statistics.median(moved) if moved else math.nan)}, "
                 f"{cell(max(moved) if moved else math.nan)}" + (f" ({unread} unread)" if unread else "")))
    rows.append(("the same, every other string's move, median, worst (cents)", "≤ 0.3",
                 f"{cell(statistics.median(still) if still else math.nan)}, "
                 f"{cell(max(still) if still else math.nan)}"))
    # Each string of a full chord against the same string alone (same sample, same onset).
    differences, unmatched = [], 0
    for strum in whole:
        for string in strum.strings:
            found_differences, missing = strums.alone_differences(
                strum, found[strum.name], string, solo_found[(strum.name, string.number)])
            differences += [abs(difference) for difference in found_differences]
            unmatched += missing
    rows.append(("each string of a full chord against the same string alone, from 0.5 s: median, "
                 "95th percentile of the difference (cents; strum readings with no reading alone "
                 "within 30 ms)", "≤ 0.5, ≤ 2",
                 f"{cell(statistics.median(differences) if differences else math.nan)}, "
                 f"{cell(percentile(differences, 95))} ({unmatched})"))
    return rows


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Benchmark: the listener's readings against two pitch trackers, `aubiopitch` (its `yin` and
`yinfft` methods) and Praat's pitch analysis, all four run over the same sound files in one run.
Prints figures and a Markdown table; asserts nothing.

Usage: bench/bench_listen.py [--material DIR] [--live-seconds S] [--only PROGRAM]... [BINARY]
(default build/quorvelandis-listen; DIR keeps the sound files, by default listen-material/
beside the binary, where the tests keep them; --only runs only the programs named, for a quick
look, e.g. --only quorvelandis-listen; --live-seconds 0 leaves out the live run. Needs
`scripts/install-deps.sh --bench`.)

The files (tests/support/notes.py): synthetic notes whose first partial is exact (B0 to E5,
stiff strings, decay, a pluck, noise 30 dB down, 48 and 44.1 kHz), the hard cases (a weak
fundamental, a string ringing in sympathy, a fading component an octave down), silence, noise
and mains hum, and sampled guitar and bass notes rendered by fluidsynth, each also re-pitched by
a known number of cents with sox. Each program reads each file once, as a command:
- quorvelandis-listen --file PATH --plain: TIME is the last sample a reading used;
- aubiopitch -i PATH -p yin|yinfft -B 4096 -H 512: a 4096-frame window, so that it reaches B0
  (its lag range is half the window), a reading every 512 frames. It stamps a reading with the
  start of the last hop read (a tone starting at sample 48000 shows first in the reading stamped
  47616): its last sample is the stamp plus a hop. It prints 0 Hz for no pitch, which is no
  reading here;
- praat --run (To Pitch (ac), every 10 ms, floor 27.5 Hz so that it reaches B0, ceiling 1000 Hz):
  it stamps a frame with its window's centre, and its window is 3 periods of the floor, so the
  last sample is the stamp plus 1.5 / 27.5 s. Unvoiced frames are no reading.

The figures, each from the readings as timed above:
- accuracy: the cents between each reading and the exact first partial, on the guitar and bass
  notes from 0.3 s after the pluck while the note is within 40 dB of its peak: the median and
  99th percentile of their sizes; the same on the hard cases; and how many notes have any such
  reading more than 1 cent off (a steady note must be within 1 cent by 0.3 s);
- wrong notes: readings from 100 ms after the pluck that name another note or octave, out of all
  the readings then, on the synthetic notes by group and on the recorded notes;
- first reading: seconds from the pluck to the first reading that names the right note, median
  and worst, on the synthetic notes at 60 Hz and above, and below;
- readings of silence, white and pink noise, and hum;
- re-pitch: each recorded note's median reading from 0.3 to 1.5 s after its onset, against its
  re-pitched copy's over the same stretch of the note: the cents between them less the shift;
  the median and worst size;
- the sampled notes of both sound fonts (FluidR3 and MuseScore's General SoundFont), every
  plucked guitar and bass from open to the 12th fret, each under a room's or an input's
  condition (support/conditions.py), and steady tones (sines, harmonic tones): wrong notes or
  octaves from 100 ms; the first right reading, also from a note at the file's first sample (no
  lead-in); each synthetic note's and steady tone's own 99th percentile from 0.3 s; the clean
  sampled notes re-pitched; and a table of the sampled notes by condition;
- file mode: the seconds of sound read per second of the program's CPU time (user and system,
  from its own resource usage), one run per file, starting up included, over the files of 2 to
  4 s; over one file of 60 s, the 48 kHz synthetic notes one after another; and the most
  resident memory while it reads that file;
- live (support/cost.py): on a private PulseAudio server's null sink monitor, the listener with
  plain lines and with the display (in tmux, 80 × 24) and the bare recorders `arecord` and
  `parec` all listening at once, to silence, to notes and to strums played into the sink, each
  over LIVE_ROUNDS stretches of --live-seconds: each one's share of a core (CPU time from /proc)
  and its ratio to each recorder's in the same stretches, the median of the stretches; and the
  most resident memory each held (skipped, saying why, when the program cannot listen).
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import cost, notes, strums  # noqa: E402
from support.listener import Reading, parse_plain  # noqa: E402

LISTENER = "quorvelandis-listen"
PROGRAMS = [LISTENER, "aubio yin", "aubio yinfft", "Praat"]
AUBIO_WINDOW, AUBIO_HOP = 4096, 512
PRAAT_FLOOR, PRAAT_CEILING = 27.5, 1000
LIVE_ROUNDS = 3  # the live CPU share is the median of this many stretches of listening
SHORT_FILES = (2.0, 4.0)  # seconds: the files whose runs give the per-run file mode speed
PRAAT_SCRIPT = """form Pitch
  sentence path
  real floor
  real ceiling
endform
Read from file: path$
To Pitch (ac): 0.01, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceiling
frames = Get number of frames
for frame to frames
  time = Get time from frame number: frame
  hz = Get value in frame: frame, "Hertz"
  if hz <> undefined
    appendInfoLine: fixed$(time, 6), tab$, fixed$(hz, 6)
  endif
endfor
"""


def command(name, binary, script, path):
    if name == LISTENER:
        return [binary, "--file", path, "--plain"]
    if name.startswith("aubio"):
        return ["aubiopitch", "-i", path, "-p", name.split()[1], "-B", str(AUBIO_WINDOW),
                "-H", str(AUBIO_HOP)]
    return ["praat", "--run", script, path, str(PRAAT_FLOOR), str(PRAAT_CEILING)]


def readings(name, text, rate):
    """The readings a program printed, each timed at the last sample it used."""
    if name == LISTENER:
        return parse_plain(text)
    shift = AUBIO_HOP / rate if name.startswith("aubio") else 1.5 / PRAAT_FLOOR
    result = []
    for line in text.split("\n"):
        fields = line.split()
        if len(fields) == 2 and float(fields[1]) > 0:
            result.append(Reading(float(fields[0]) + shift, float(fields[1])))
    return result


def run(arguments):
    """(standard output, CPU seconds of the command's own usage); None for the output when the
    command failed."""
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, text=True)
    output = process.stdout.read()
    _, status, own = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return (output if process.returncode == 0 else None), own.ru_utime + own.ru_stime


def percentile(values, share):
    return float(numpy.percentile(values, share)) if values else math.nan


def measure(name, binary, script, clips):
    """Runs one program over every clip: {clip name: readings} and {clip name: its run's CPU
    seconds}."""
    found, cpu, failed = {}, {}, []
    for clip in clips:
        output, cpu[clip.name] = run(command(name, binary, script, clip.path))
        if output is None:
            failed.append(clip.name)
            output = ""
        found[clip.name] = readings(name, output, clip.rate)
    if failed:
        print(f"{name}: failed on {len(failed)} files, first {failed[0]}", file=sys.stderr)
    return found, cpu


def repitch_errors(pairs, found):
    """Each copy's error of the shift against its original (median, worst) and how many pairs
    went unread."""
    shifts, missing = [], 0
    for original, copy in pairs:
        before = notes.median_frequency(original, found[original.name])
        after = notes.median_frequency(copy, found[copy.name])
        if before is None or after is None:
            missing += 1
        else:
            shifts.append(abs(notes.cents(after, before) - copy.repitch))
    return (statistics.median(shifts) if shifts else math.nan,
            max(shifts) if shifts else math.nan, missing)


def figures(found, cpu, synthetic, non_notes, pairs, sampled, steady, sampled_pairs):
    """The figures of one program from its readings."""
    result = {}
    steady = [clip for clip in synthetic if clip.group != "hard"]
    hard = [clip for clip in synthetic if clip.group == "hard"]
    errors = [abs(error) for clip in steady for error in notes.steady_errors(clip, found[clip.name])]
    hard_errors = [abs(error) for clip in hard for error in notes.steady_errors(clip, found[clip.name])]
    result["median"] = statistics.median(errors) if errors else math.nan
    result["p99"] = percentile(errors, 99)
    result["hard"] = (statistics.median(hard_errors) if hard_errors else math.nan,
                      percentile(hard_errors, 99))
    result["off by 300 ms"] = sum(
        1 for clip in synthetic
        if not notes.steady_errors(clip, found[clip.name])
        or max(map(abs, notes.steady_errors(clip, found[clip.name]))) > 1)
    result["notes"] = len(synthetic)

    def wrong(clips):
        total = sum(1 for clip in clips for reading in found[clip.name]
                    if reading.time >= clip.onset + 0.1)
        return sum(len(notes.wrong_notes(clip, found[clip.name])) for clip in clips), total

    originals = [original for original, _ in pairs]
    for group in ("guitar", "bass", "hard"):
        result[f"wrong {group}"] = wrong([clip for clip in synthetic if clip.group == group])
    result["wrong real"] = wrong(originals)
    result["wrong real notes"] = sum(1 for clip in originals if notes.wrong_notes(clip, found[clip.name]))

    def first(clip):
        right = [reading.time - clip.onset for reading in found[clip.name]
                 if reading.time >= clip.onset and not notes.wrong_notes(clip, [reading], 0)]
        return min(right) if right else math.inf

    def first_delays(chosen):
        delays = [first(clip) for clip in chosen]
        heard = [delay for delay in delays if delay != math.inf]
        return (statistics.median(delays) if delays else math.nan, max(heard, default=math.inf),
                len(delays) - len(heard))

    for label, chosen in (("first", [c for c in synthetic if c.f1 >= 60]),
                          ("first low", [c for c in synthetic if c.f1 < 60])):
        result[label] = first_delays(chosen)
    # The sampled notes of both fonts under every condition, and the steady tones.
    result["wrong sampled"] = wrong(sampled)
    result["wrong sampled notes"] = sum(1 for clip in sampled if notes.wrong_notes(clip, found[clip.name]))
    result["wrong steady"] = wrong(steady)
    result["wrong steady notes"] = sum(1 for clip in steady if notes.wrong_notes(clip, found[clip.name]))
    real = [clip for clip in sampled if clip.condition != "quiet"]
    result["first sampled"] = first_delays([c for c in real if notes.note_hz(c.note) >= 60])
    result["first sampled low"] = first_delays([c for c in real if notes.note_hz(c.note) < 60])
    result["first no lead-in"] = first_delays(
        [c for c in sampled + steady if c.condition == "no-lead-in" and notes.note_hz(c.note) >= 60])
    result["first no lead-in low"] = first_delays(
        [c for c in sampled + steady if c.condition == "no-lead-in" and notes.note_hz(c.note) < 60])
    result["first quiet"] = first_delays([c for c in sampled if c.condition == "quiet"])
    per_note = [percentile([abs(e) for e in notes.steady_errors(clip, found[clip.name])], 99)
                for clip in synthetic + steady]
    result["per-note p99"] = (sum(1 for p99 in per_note if not p99 <= 1), len(per_note),
                              max((p99 for p99 in per_note if not math.isnan(p99)), default=math.nan),
                              sum(1 for p99 in per_note if math.isnan(p99)))
    result["by condition"] = {}
    for condition in dict.fromkeys(clip.condition for clip in sampled):
        chosen = [clip for clip in sampled if clip.condition == condition]
        result["by condition"][condition] = (
            wrong(chosen), sum(1 for clip in chosen if notes.wrong_notes(clip, found[clip.name])),
            first_delays(chosen), len(chosen))
    for kind in ("silence", "white", "pink", "hum"):
        result[f"on {kind}"] = sum(len(found[clip.name]) for clip in non_notes
                                  if clip.name.startswith(kind))
    result["repitch"] = repitch_errors(pairs, found)
    result["repitch sampled"] = repitch_errors(sampled_pairs, found)
    short = [clip for clip in synthetic + non_notes + sampled + steady
             + [clip for pair in pairs + sampled_pairs for clip in pair]
             if SHORT_FILES[0] <= clip.duration <= SHORT_FILES[1]]
    short_cpu = sum(cpu[clip.name] for clip in short)
    result["speed"] = sum(clip.duration for clip in short) / short_cpu if short_cpu else math.inf
    result["short files"] = len(short)
    return result


def long_file(material, synthetic):
    """The 48 kHz synthetic notes one after another in one file of 60 s, made where not made
    already; its seconds."""
    path = os.path.join(material, f"long-60s-{notes.VERSION}.wav")
    return path, cost.long_file(path, [clip for clip in synthetic if clip.rate == 48000])


def live_cost(binary, material, seconds):
    """The listener's live cost (support/cost.py), with plain lines and with the display, beside
    the bare recorders, hearing silence, notes and strums: a Markdown table."""
    played = {"silence": [],
              "a note": [clip.path for clip in notes.synthetic_notes(material)
                         if clip.rate == 48000 and clip.group != "hard"][:6],
              "a strum": [strum.path for strum in strums.detuned_strums(material)
                          if strum.tuning == "standard" and strum.rate == 48000][:4]}
    modes = {"plain": ([binary, "--plain"], False), "display": ([binary], True)}
    results = cost.live(modes, played, seconds, LIVE_ROUNDS)
    return cost.live_table(
        results, {"plain": "plain lines", "display": "the display (tmux)"}, played,
        {"plain": "silence ≤ 2× arecord; a note ≤ 1 %, ≤ 5× arecord",
         "display": "a strum ≤ 1.5 %"})


def cell(value, digits=2):
    return "n/a" if value is None or (isinstance(value, float) and math.isnan(value)) else (
        "never" if value == math.inf else f"{value:.{digits}f}")


def delays(figure):
    """Median and worst delay in ms, and how many notes never read right."""
    median, worst, never = figure
    text = f"{cell(median * 1000, 0)}, {cell(worst * 1000, 0)}"
    return text + (f" ({never} never)" if never else "")


def table(programs, results):
    rows = [
        ("accuracy, median (cents)", "≤ 0.1", lambda r: cell(r["median"], 3)),
        ("accuracy, 99th percentile (cents)", "≤ 1", lambda r: cell(r["p99"], 3)),
        ("hard cases: median, 99th percentile (cents)", "",
         lambda r: f"{cell(r['hard'][0], 3)}, {cell(r['hard'][1], 2)}"),
        ("notes with a reading > 1 cent off from 0.3 s (or none)", "0",
         lambda r: f"{r['off by 300 ms']} of {r['notes']}"),
        ("wrong notes from 100 ms: guitar (readings)", "0",
         lambda r: "{} of {}".format(*r["wrong guitar"])),
        ("wrong notes: bass, B0 to G2", "0", lambda r: "{} of {}".format(*r["wrong bass"])),
        ("wrong notes: hard cases", "0", lambda r: "{} of {}".format(*r["wrong hard"])),
        ("wrong notes: recorded notes (notes with any)", "0",
         lambda r: "{} of {} ({})".format(*r["wrong real"], r["wrong real notes"])),
        ("first right reading after the pluck, ≥ 60 Hz: median, worst (ms)", "≤ 100",
         lambda r: delays(r["first"])),
        ("the same below 60 Hz (ms)", "≤ 150", lambda r: delays(r["first low"])),
        ("readings of silence", "0", lambda r: str(r["on silence"])),
        ("readings of white noise / pink noise", "0", lambda r: f"{r['on white']} / {r['on pink']}"),
        ("readings of 50/60 Hz hum", "0", lambda r: str(r["on hum"])),
        ("recorded notes re-pitched: error of the shift, median, worst (cents)", "≤ 0.2",
         lambda r: f"{cell(r['repitch'][0], 3)}, {cell(r['repitch'][1], 2)}"
                   + (f" ({r['repitch'][2]} unread)" if r["repitch"][2] else "")),
        ("sampled notes of both fonts, every guitar and bass, open to 12th fret, every condition: "
         "wrong note or octave from 100 ms (readings; notes with any)", "0",
         lambda r: "{} of {} ({})".format(*r["wrong sampled"], r["wrong sampled notes"])),
        ("steady tones (sines, harmonic tones): wrong note or octave from 100 ms", "0",
         lambda r: "{} of {} ({})".format(*r["wrong steady"], r["wrong steady notes"])),
        ("sampled notes (not 40 dB down): first right reading, ≥ 60 Hz: median, worst (ms)", "≤ 100",
         lambda r: delays(r["first sampled"])),
        ("the same below 60 Hz (ms)", "≤ 150", lambda r: delays(r["first sampled low"])),
        ("no lead-in (sampled notes and steady tones from the file's first sample), ≥ 60 Hz (ms)",
         "≤ 100", lambda r: delays(r["first no lead-in"])),
        ("the same below 60 Hz (ms)", "≤ 150", lambda r: delays(r["first no lead-in low"])),
        ("sampled notes 40 dB down: first right reading (ms; read or left unread)", "",
         lambda r: delays(r["first quiet"])),
        ("synthetic notes and steady tones: notes whose 99th percentile from 0.3 s is over 1 cent; "
         "the worst note's (cents)", "0",
         lambda r: "{} of {}; {}".format(r["per-note p99"][0], r["per-note p99"][1],
                                        cell(r["per-note p99"][2], 2))
                   + (f" ({r['per-note p99'][3]} unread)" if r["per-note p99"][3] else "")),
        ("sampled notes of both fonts re-pitched: error of the shift, median, worst (cents)", "≤ 0.2",
         lambda r: f"{cell(r['repitch sampled'][0], 3)}, {cell(r['repitch sampled'][1], 2)}"
                   + (f" ({r['repitch sampled'][2]} unread)" if r["repitch sampled"][2] else "")),
        ("file mode speed, a run per file of 2-4 s, starting up included (× real time, CPU)",
         "≥ 400", lambda r: f"{cell(r['speed'], 0)} ({r['short files']} files)"),
        ("file mode speed, one file of 60 s (× real time, CPU)", "≥ 500",
         lambda r: cell(r["long speed"], 0)),
        ("file mode, most resident memory, reading the file of 60 s (MB)", "≤ 16",
         lambda r: cell(r["memory"] / 1024, 1)),
    ]
    lines = ["| | target | " + " | ".join(programs) + " |",
             "|---|---|" + "---:|" * len(programs)]
    for label, target, value in rows:
        lines.append(f"| {label} | {target} | " + " | ".join(value(results[name]) for name in programs) + " |")
    lines += ["", "The sampled notes by condition: wrong readings from 100 ms (notes with any); first "
              "right reading, median, worst (ms)", "",
              "| condition | notes | " + " | ".join(programs) + " |", "|---|---:|" + "---:|" * len(programs)]
    for condition in results[programs[0]]["by condition"]:
        cells = []
        for name in programs:
            (wrong_count, total), having, first, _ = results[name]["by condition"][condition]
            cells.append(f"{wrong_count} of {total} ({having}); {delays(first)}")
        count = results[programs[0]]["by condition"][condition][3]
        lines.append(f"| {condition} | {count} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default="build/quorvelandis-listen")
    parser.add_argument("--material", help="folder for the sound files")
    parser.add_argument("--live-seconds", type=float, default=10)
    parser.add_argument("--only", action="append", choices=PROGRAMS, help="run only these programs")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    material = os.path.abspath(options.material or
                               os.path.join(os.path.dirname(binary), "listen-material"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench_listen: no program at {binary}: build it first (cmake --build build)")
    programs = [name for name in PROGRAMS if not options.only or name in options.only]
    tools = {"aubio yin": "aubiopitch", "aubio yinfft": "aubiopitch", "Praat": "praat"}
    needed = sorted({tools[name] for name in programs if name in tools} |
                    {"fluidsynth", "sox", "pulseaudio", "paplay"})
    needed = [tool for tool in needed if not shutil.which(tool)]
    if needed or not os.path.exists(notes.SOUND_FONT):
        sys.exit(f"bench_listen: missing {' '.join(needed) or notes.SOUND_FONT}: run "
                 "scripts/install-deps.sh --bench (as root, or the apt-get command it prints)")
    print("making the sound files...", file=sys.stderr)
    synthetic = notes.synthetic_notes(material)
    non_notes = notes.non_notes(material)
    pairs = notes.repitched_pairs(notes.recorded_notes(material))
    sampled = notes.sampled_notes(material)
    steady = notes.steady_tones(material)
    sampled_pairs = notes.repitched_pairs([clip for clip in sampled if clip.condition == "clean"])
    clips = (synthetic + non_notes + [clip for pair in pairs for clip in pair] + sampled + steady
             + [copy for _, copy in sampled_pairs])
    long_path, long_seconds = long_file(material, synthetic)
    workdir = tempfile.mkdtemp(prefix="bench-listen-")
    script = os.path.join(workdir, "pitch.praat")
    with open(script, "w", encoding="ascii") as file:
        file.write(PRAAT_SCRIPT)
    results = {}
    try:
        for name in programs:
            print(f"{name} over {len(clips)} files...", file=sys.stderr)
            found, cpu = measure(name, binary, script, clips)
            results[name] = figures(found, cpu, synthetic, non_notes, pairs, sampled, steady,
                                    sampled_pairs)
            _, seconds = run(command(name, binary, script, long_path))
            results[name]["long speed"] = long_seconds / seconds
            results[name]["memory"] = cost.peak_memory(command(name, binary, script, long_path))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    live = None
    if LISTENER in programs and options.live_seconds > 0:
        print(f"listening live for {LIVE_ROUNDS} × {options.live_seconds:g} s to each sound...",
              file=sys.stderr)
        try:
            live = live_cost(binary, material, options.live_seconds)
        except (OSError, RuntimeError) as error:
            print(f"live cost skipped: {error}", file=sys.stderr)
    print(f"{len(synthetic)} synthetic notes, {len(non_notes)} sounds that are not notes, "
          f"{len(pairs)} recorded notes and as many re-pitched copies, {len(sampled)} sampled notes "
          f"of two fonts under {len(set(clip.condition for clip in sampled))} conditions and "
          f"{len(sampled_pairs)} re-pitched copies, {len(steady)} steady tones; "
          f"{sum(clip.duration for clip in clips):.0f} s of sound in all\n")
    print(table(programs, results))
    if live:
        print(f"\nLive, every way of listening and the bare recorders at once on one private "
              f"PulseAudio source: share of one core, the median of {LIVE_ROUNDS} × "
              f"{options.live_seconds:g} s (its ratio to each recorder's in the same stretches)\n")
        print(live)


if __name__ == "__main__":
    main()

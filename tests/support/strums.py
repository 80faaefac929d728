"""The strum listener's test material, made on demand into a folder and kept there (the build
folder), and what is measured of the listener's readings of them.

- Synthetic strums: each string a plucked stiff string whose first partial is known exactly
  (partials at n·f1·√((1+B·n²)/(1+B)), a B of its own per string, levels falling as 1/n and
  shaped by the pluck position's comb |sin(nπp)|, higher partials dying faster, a pick click),
  the strings started 10-30 ms apart as a pick crosses them downwards or upwards, each detuned by
  a known amount, any of them left out, under white noise 40 dB below the chord's peak. Tunings
  standard, drop-d and bass. The sets: strums of every string detuned by up to ±50 cents; the
  hard cases (a string on a lower string's partial: B3 and E4 on the low E's third and fourth
  and A2's third in standard tuning, D3 on D2's second in drop-d); every subset of strings left
  out; one string 50-100 cents off with the others in tune.
- Sampled strums: chords of the guitars (General MIDI programs 24-27) and basses (32-34) of
  Debian's fluid-soundfont-gm, one string a MIDI channel, rendered by fluidsynth; and the same
  chords again with one string bent by a known number of cents. A sample is only as well tuned
  as its recording, so these are read as differences.
- Recorded-style strums: each string of a chord rendered alone by fluidsynth from both sound
  fonts and mixed with a pick's gaps, so that each string alone is at hand and one string's
  sample can be re-pitched while the others stay byte for byte: every subset of strings muted,
  down and up; full chords of every guitar and bass, with their strings alone and with one
  string retuned.

What fluidsynth 2.3.1 applies for a pitch bend (measured on single notes by `measured_bend`, a
phase slope over two seconds of a partial, to about 0.02 cent): whole cents, the bend's nominal
cents (value - 8192) / 8192 · range scaled by 127/128 and rounded down (a nominal +1.001 cents
gives 0, +2.002 gives 1, +9.93 gives 9, -4.97 gives -5, +100 gives 99); and the cents byte of
the bend range (RPN 0, data entry LSB) is ignored: a range of 2 semitones and 50 cents bends as
2 semitones. So `bend_value` picks the value whose scaled cents lie half-way between two whole
cents, and the tests check what the renderer applies before they trust it.

Also here: a simple strum of `notes.note`'s plucked notes for the program's and the live tests
(`strum`), and the measures that the tests and the benchmark take of the listener's strum
readings (support.listener.StrumReading).
"""

import dataclasses
import itertools
import math
import os
import subprocess

import numpy

from support import notes, wav

# Bumped whenever the material changes, so that files made by an older version are made again.
VERSION = 1

TUNINGS = {
    # From the highest-numbered string to string 1, as the listener lists a tuning's notes.
    "standard": ["E2", "A2", "D3", "G3", "B3", "E4"],
    "drop-d": ["D2", "A2", "D3", "G3", "B3", "E4"],
    "bass": ["E1", "A1", "D2", "G2"],
}
# Realistic inharmonicity by kind of string: wound guitar strings, plain guitar strings, bass.
STIFFNESS = {"wound": (5e-5, 1e-4), "plain": (1e-4, 2e-4), "bass": (1e-4, 3e-4)}
PLAIN_STRINGS = {"G3", "B3", "E4"}
PRE_ROLL = 0.3  # seconds of the noise floor alone before the first string
SOUND_SECONDS = 3.2  # seconds from the first string to the end of a strum's file
SHORT_SECONDS = 1.6  # the same for the subsets' strums, which are only looked at for phantoms
WINDOW_DB = 30  # the readings judged are those while the chord is within this of its peak
HARD_CENTS = 5  # a string this close to a lower string's partial is a hard case


def strum(frequencies, seconds, rate=48000, gap=0.020, decay=3.0, level=0.8):
    """A strum as float samples: a plucked note, as `notes.note` makes it, at each of
    `frequencies` in turn, each started `gap` seconds after the one before as a pick moves across
    the strings, the whole `seconds` long and scaled to peak at `level`."""
    sound = numpy.zeros(int(seconds * rate))
    for order, frequency in enumerate(frequencies):
        start = int(order * gap * rate)
        sound[start:] += notes.note(frequency, seconds - start / rate, rate, decay)[:len(sound) - start]
    return level * sound / numpy.max(numpy.abs(sound))


def string_number(tuning, index):
    """The number of the string at `index` of the tuning's list (string 1 is the last)."""
    return len(TUNINGS[tuning]) - index


@dataclasses.dataclass
class StrungString:
    """One string of a strum as played: its number and note, its exact first partial, the cents
    it is detuned by from the note's equal-tempered pitch (A4 = 440 Hz), and when it starts."""
    number: int
    note: str
    detune: float
    start: float
    stiffness: float = None

    @property
    def f1(self):
        return notes.note_hz(self.note) * 2 ** (self.detune / 1200)


@dataclasses.dataclass
class Strum:
    """A strum's sound file and what it holds: the strings played (`strings`; a string of the
    tuning not among them is left out), the strum's start (`onset`, the first string's start)
    and `window_end`, until when the chord is within WINDOW_DB of its peak."""
    path: str
    name: str
    tuning: str
    direction: str
    rate: int
    duration: float
    strings: list
    onset: float
    window_end: float
    kind: str = "synthetic"  # or "sampled", or "recorded-style"
    program: int = None  # a sampled strum's General MIDI program
    bend: tuple = None  # a sampled strum's (string number, whole cents) bent, or None
    original: "Strum" = None  # the unbent rendering of a bent sampled strum
    font: str = None  # a recorded-style strum's sound font (a key of notes.SOUND_FONTS)
    alone: dict = None  # string number: a file of that string alone, as it sounds in the strum

    @property
    def numbers(self):
        return {string.number for string in self.strings}

    def string(self, number):
        return next(string for string in self.strings if string.number == number)


# --- Synthetic strums -------------------------------------------------------------------------

@dataclasses.dataclass
class StrumPlan:
    """A synthetic strum before it is made: the detune of each string of the tuning in its order
    (None for a string left out), the direction, and a seed for what is left to chance (the gaps
    between strings, each string's B, level and decay, the pluck position)."""
    tuning: str
    detunes: tuple
    direction: str
    group: str
    rate: int = 48000
    seconds: float = SOUND_SECONDS
    seed: int = 0

    @property
    def name(self):
        played = "_".join("x" if detune is None else f"{detune:+.2f}"
                          for detune in self.detunes)
        return f"{self.group}-{self.tuning}-{self.direction}-{played}-{self.rate // 1000}k-{self.seed}"


def stiff_partials(f1, stiffness, rate, pluck_at, count=40):
    """A plucked stiff string's partials below 45% of the rate: frequencies and levels."""
    numbers = numpy.arange(1, count + 1)
    hz = notes.partial_hz(f1, stiffness, numbers)
    keep = hz < 0.45 * rate
    # The pluck position's comb, never quite silencing a partial (the body and the pick's width).
    levels = numpy.maximum(numpy.abs(numpy.sin(numpy.pi * numbers * pluck_at)), 0.03) / numbers
    return numbers[keep], hz[keep], levels[keep]


def strum_layout(plan):
    """The strings of a plan as played, with the per-string choices its seed makes: each
    string's start, B, level, decay and the strum's pluck position."""
    generator = numpy.random.default_rng(notes.seed(VERSION, "layout", plan.name))
    notes_ = TUNINGS[plan.tuning]
    order = list(range(len(notes_)))
    if plan.direction == "up":
        order.reverse()
    pluck_at = 1 / generator.uniform(5, 8)
    strings, voices, start = [], [], PRE_ROLL
    for index in order:
        gap = generator.uniform(0.010, 0.030)
        kind = ("bass" if plan.tuning == "bass" else
                "plain" if notes_[index] in PLAIN_STRINGS else "wound")
        stiffness = generator.uniform(*STIFFNESS[kind])
        level = 10 ** (generator.uniform(-3, 3) / 20)
        decay = generator.uniform(1.2, 2.0) * (1.4 if plan.tuning == "bass" else 1.0)
        if plan.detunes[index] is not None:  # else a string left out: the pick passes it muted
            strings.append(StrungString(string_number(plan.tuning, index), notes_[index],
                                        plan.detunes[index], start, stiffness))
            voices.append((level, decay, pluck_at))
        start += gap
    return strings, voices


def voice_plan(string, level, decay, pluck_at, rate):
    numbers, hz, levels = stiff_partials(string.f1, string.stiffness, rate, pluck_at)
    return hz, level * levels, decay / (1 + 0.3 * (numbers - 1))


def chord_power(strings, plans, times):
    """The chord's power over `times` (seconds from the start of the file), from its plans."""
    power = numpy.zeros(len(times))
    for string, (hz, levels, decays) in zip(strings, plans):
        after = numpy.maximum(times - string.start, 0)
        for level, decay in zip(levels, decays):
            power += (times >= string.start) * level ** 2 / 2 * numpy.exp(-2 * after / decay)
    return power


def window_end(strings, plans, duration):
    """Until when the chord's power is within WINDOW_DB of its peak (the file's end at most)."""
    times = numpy.arange(0, duration, 0.001)
    power = chord_power(strings, plans, times)
    peak = int(numpy.argmax(power))
    below = numpy.nonzero(power[peak:] < power[peak] * 10 ** (-WINDOW_DB / 10))[0]
    return float(times[peak + below[0]]) if len(below) else duration


def render_strum(plan):
    """(samples, strings, window end) of a synthetic strum."""
    rate = plan.rate
    generator = numpy.random.default_rng(notes.seed(VERSION, "sound", plan.name))
    strings, voices = strum_layout(plan)
    duration = PRE_ROLL + plan.seconds
    count = round(duration * rate)
    times = numpy.arange(count) / rate
    sound = numpy.zeros(count)
    plans = []
    for string, (level, decay, pluck_at) in zip(strings, voices):
        voice = voice_plan(string, level, decay, pluck_at, rate)
        plans.append(voice)
        t = times - string.start
        sound += notes.string_sound(t, voice, generator) * notes.rise(t, 0.002)
        # The pick's click on this string: a burst of noise dying in a few milliseconds.
        click = generator.standard_normal(count) * numpy.exp(-numpy.maximum(t, 0) / 0.003) * (t >= 0)
        sound += 0.4 * notes.peak_rms(voice) * click
    peak = math.sqrt(max(chord_power(strings, plans, numpy.arange(0, duration, 0.001))))
    sound += peak * 10 ** (-40 / 20) * generator.standard_normal(count)
    return 0.5 * sound / numpy.abs(sound).max(), strings, window_end(strings, plans, duration)


def make_strums(folder, plans):
    """The plans' strums as files in `folder`, made where not made already."""
    folder = os.path.join(folder, f"strums-{VERSION}")
    os.makedirs(folder, exist_ok=True)
    strums = []
    for plan in plans:
        path = os.path.join(folder, plan.name + ".wav")
        strings, voices = strum_layout(plan)
        if os.path.exists(path):
            # The layout is the seed's; only the window needs the partials again.
            plans_ = [voice_plan(string, *voice, plan.rate) for string, voice in zip(strings, voices)]
            end = window_end(strings, plans_, PRE_ROLL + plan.seconds)
        else:
            samples, strings, end = render_strum(plan)
            wav.write(path, samples, plan.rate)
        strums.append(Strum(path, plan.name, plan.tuning, plan.direction, plan.rate,
                            PRE_ROLL + plan.seconds, strings, strings[0].start, end))
    return strums


def hard_strings(strum):
    """The numbers of the strum's strings whose first partial lies within HARD_CENTS of a partial
    (2nd to 6th) of a lower string that sounds with it."""
    hard = set()
    for upper in strum.strings:
        for lower in strum.strings:
            if lower.f1 < upper.f1 and any(abs(notes.cents(upper.f1, notes.partial_hz(lower.f1, lower.stiffness or 0, n))) <= HARD_CENTS
                                           for n in range(2, 7)):
                hard.add(upper.number)
    return hard


def detuned_plans():
    """Strums of every string of each tuning, each string detuned by up to ±50 cents, down and
    up, most at 48 kHz and some at 44.1 kHz."""
    plans = []
    for tuning, count in (("standard", 12), ("drop-d", 8), ("bass", 8)):
        generator = numpy.random.default_rng(notes.seed(VERSION, "detunes", tuning))
        for index in range(count):
            detunes = tuple(round(float(generator.uniform(-50, 50)), 2) for _ in TUNINGS[tuning])
            plans.append(StrumPlan(tuning, detunes, "down" if index % 2 == 0 else "up", "detuned",
                                   rate=44100 if index % 4 == 3 else 48000, seed=index))
    return plans


# The hard cases: (tuning, detunes of the strings in the tuning's order). In standard tuning the
# low E's third partial is about 2.4 cents above B3 and its fourth about 1 cent above E4 (with
# a B near 7·10⁻⁵), A2's third about 2.5 cents above E4; in drop-d D2's second lies on D3.
HARD_CASES = [
    ("standard", (0.0, 0.0, 0.0, 0.0, 0.0, 0.0)),
    ("standard", (0.0, 0.0, 0.0, 0.0, 2.4, 1.0)),
    ("standard", (0.0, 0.0, 0.0, 0.0, 1.2, 2.5)),
    ("standard", (-1.5, 0.8, 0.0, 0.3, 3.5, -2.0)),
    ("standard", (2.0, -1.0, -0.6, 0.0, -2.5, 3.5)),
    ("standard", (0.0, 0.0, None, None, 2.0, 0.5)),
    ("drop-d", (0.0, 0.0, 0.0, 0.0, 0.0, 0.0)),
    ("drop-d", (0.0, 0.0, 0.2, 0.0, 0.0, 0.0)),
    ("drop-d", (1.5, 0.0, 3.0, 0.0, 2.4, 1.0)),
    ("drop-d", (0.0, -2.0, -2.5, 1.0, 0.0, 0.0)),
]


def hard_plans():
    return [StrumPlan(tuning, detunes, direction, "hard", seed=index)
            for index, (tuning, detunes) in enumerate(HARD_CASES) for direction in ("down", "up")]


def subset_plans():
    """Every non-empty subset of the strings of standard tuning and of the bass played, the
    others left out, down and up; and drop-d's subsets with D2 and without D3. The strings
    played are in tune or nearly (where a lower string's partials lie on a left-out string)."""
    plans = []
    nearly = {"standard": (0.0, 0.3, -0.4, 0.0, 0.2, 0.0), "drop-d": (0.0, 0.0, 0.2, 0.0, 0.0, 0.0),
              "bass": (0.0, -0.3, 0.0, 0.4)}
    for tuning in ("standard", "bass", "drop-d"):
        count = len(TUNINGS[tuning])
        for size in range(1, count + 1):
            for chosen in itertools.combinations(range(count), size):
                if tuning == "drop-d" and (0 not in chosen or 2 in chosen):
                    continue
                detunes = tuple(nearly[tuning][index] if index in chosen else None
                                for index in range(count))
                for direction in ("down", "up") if tuning != "drop-d" else ("down",):
                    plans.append(StrumPlan(tuning, detunes, direction, "subset", seconds=SHORT_SECONDS))
    return plans


# One string far off, the others in tune: (tuning, index of the string, cents).
FAR_OFF = [("standard", 0, -62.0), ("standard", 2, 75.0), ("standard", 4, -88.0),
           ("standard", 5, 97.0), ("standard", 3, 55.0), ("drop-d", 0, 70.0),
           ("drop-d", 2, -95.0), ("bass", 1, 80.0), ("bass", 3, -58.0)]


def far_off_plans():
    plans = []
    for index, (tuning, string, cents) in enumerate(FAR_OFF):
        detunes = tuple(cents if position == string else 0.0
                        for position in range(len(TUNINGS[tuning])))
        plans.append(StrumPlan(tuning, detunes, "down" if index % 2 == 0 else "up", "far-off",
                               seed=index))
    return plans


def detuned_strums(folder):
    return make_strums(folder, detuned_plans())


def hard_strums(folder):
    return make_strums(folder, hard_plans())


def subset_strums(folder):
    return make_strums(folder, subset_plans())


def far_off_strums(folder):
    return make_strums(folder, far_off_plans())


# --- Sampled strums ---------------------------------------------------------------------------

GUITAR_PROGRAMS = notes.GUITAR_PROGRAMS
BASS_PROGRAMS = notes.BASS_PROGRAMS
SEGMENT = 4.5  # seconds of the rendering given to each chord
HOLD = 3.5  # seconds each string is held from its start
CHORD_ON = 0.3  # seconds into its segment at which each chord's first string starts
BEND_RANGE = 2  # semitones, the General MIDI default
BEND_STEP = 2 * BEND_RANGE * 100 / 16384  # nominal cents per step of the bend value
# The bends tried, (index of the string in the tuning's order, whole cents applied), in turn.
BENDS = [(4, 7), (0, -12), (2, 3), (5, -5), (1, 18), (3, -2)]


def bend_value(cents):
    """The 14-bit pitch bend value that fluidsynth 2.3 turns into exactly `cents` (whole) cents:
    its scaled cents, value·range·127/128, lie half-way between `cents` and the next whole cent,
    where the rounding down that it does is safest."""
    return 8192 + round((cents + 0.5) / (BEND_STEP * 127 / 128))


def chord_events(at, program, midi_notes, gaps, bends):
    """The events of one chord from `at` ms: each string on its own channel (1 to 6 at most,
    never the drums' 10), its program and bend (`bends[i]` a 14-bit value) set first, its note
    started after the gaps, held HOLD seconds, then all sound off before the next chord."""
    events = []
    start = at + CHORD_ON * 1000
    for channel, (number, gap, bend) in enumerate(zip(midi_notes, gaps, bends)):
        events.append((at, bytes([0xC0 | channel, program])))
        events.append((at + 10, bytes([0xE0 | channel, bend & 0x7F, bend >> 7])))
        events.append((round(start), bytes([0x90 | channel, number, 100])))
        events.append((round(start) + round(HOLD * 1000), bytes([0x80 | channel, number, 0])))
        start += gap
    for channel in range(len(midi_notes)):
        events.append((at + round(SEGMENT * 1000) - 20, bytes([0xB0 | channel, 120, 0])))
    return events


def sampled_plans():
    """The sampled chords: (program, tuning, direction, bend or None) for each guitar in standard
    tuning and each bass, unbent and with two bends each."""
    plans, turn = [], 0
    for program in GUITAR_PROGRAMS + BASS_PROGRAMS:
        tuning = "standard" if program in GUITAR_PROGRAMS else "bass"
        direction = "down" if program % 2 == 0 else "up"
        plans.append((program, tuning, direction, None))
        for _ in range(2):
            index, cents = BENDS[turn % len(BENDS)]
            turn += 1
            plans.append((program, tuning, direction, (index % len(TUNINGS[tuning]), cents)))
    return plans


def sampled_strums(folder, rate=48000):
    """The sampled strums, unbent and bent, rendered by fluidsynth in one run into `folder` where
    not made already; each bent strum's `original` is its unbent rendering."""
    folder = os.path.join(folder, f"sampled-strums-{VERSION}")
    os.makedirs(folder, exist_ok=True)
    strums, originals, events = [], {}, []
    for position, (program, tuning, direction, bend) in enumerate(sampled_plans()):
        notes_ = TUNINGS[tuning]
        generator = numpy.random.default_rng(notes.seed(VERSION, "sampled", program))
        gaps = [float(generator.uniform(10, 30)) for _ in notes_]
        order = list(range(len(notes_))) if direction == "down" else list(range(len(notes_)))[::-1]
        bends = [8192] * len(notes_)
        bent = None
        if bend:
            index, cents = bend
            bends[index] = bend_value(cents)
            bent = (string_number(tuning, index), cents)
        # Channels follow the pick's order: the first string struck is on the first channel.
        events += chord_events(round(position * SEGMENT * 1000), program,
                               [notes.midi_number(notes_[index]) for index in order], gaps,
                               [bends[index] for index in order])
        starts, moment = {}, CHORD_ON
        for index, gap in zip(order, gaps):
            starts[index] = moment
            moment += gap / 1000
        strings = [StrungString(string_number(tuning, index), note, 0.0, starts[index])
                   for index, note in enumerate(notes_)]
        name = f"gm{program}-{tuning}-{direction}" + (
            f"-string{bent[0]}{bent[1]:+d}c" if bent else "")
        strum = Strum(os.path.join(folder, name + ".wav"), name, tuning, direction, rate, SEGMENT,
                      strings, CHORD_ON, CHORD_ON + HOLD, kind="sampled", program=program, bend=bent)
        if bent:
            strum.original = originals[program]
        else:
            originals[program] = strum
        strums.append(strum)
    if not all(os.path.exists(strum.path) for strum in strums):
        samples = notes.render_midi(folder, events, rate, "chords")
        segment = round(SEGMENT * rate)
        for position, strum in enumerate(strums):
            part = samples[position * segment:(position + 1) * segment]
            part = numpy.concatenate((part, numpy.zeros(segment - len(part))))
            wav.write(strum.path, 0.5 * part / numpy.abs(part).max(), rate)
    return strums


def partial_frequency(samples, rate, near, start=0.3, end=2.5):
    """The frequency of the partial nearest `near` Hz over `start` to `end` seconds, from the
    slope of its phase: the partial is cut out of the spectrum (±0.8%), made analytic and its
    unwrapped phase fitted by a line. Good to a few hundredths of a cent over two seconds of a
    steady sampled note."""
    part = samples[round(start * rate):round(end * rate)]
    count = len(part)
    spectrum = numpy.fft.fft(part)
    hz = numpy.fft.fftfreq(count, 1 / rate)
    near = hz[numpy.argmax(numpy.abs(spectrum) * (numpy.abs(hz - near) < near * 0.02))]
    spectrum[numpy.abs(hz - near) > near * 0.008] = 0
    analytic = numpy.fft.ifft(spectrum)[count // 10:-count // 10]
    phase = numpy.unwrap(numpy.angle(analytic))
    return numpy.polyfit(numpy.arange(len(phase)) / rate, phase, 1)[0] / (2 * math.pi)


def measured_bend(folder, program, note, cents, rate=48000):
    """The cents fluidsynth really bends a single `note` of `program` by when asked for
    `bend_value(cents)` (and with a bend range of BEND_RANGE semitones and 50 cents, whose
    cents it ignores): the median over its 2nd to 4th partials of the phase-slope frequency
    against the same note unbent."""
    number = notes.midi_number(note)
    events = []
    for position, value in enumerate((8192, bend_value(cents))):
        at = position * round(SEGMENT * 1000)
        events += [(at, bytes([0xB0, 101, 0])), (at + 1, bytes([0xB0, 100, 0])),
                   (at + 2, bytes([0xB0, 6, BEND_RANGE])), (at + 3, bytes([0xB0, 38, 50])),
                   (at + 4, bytes([0xC0, program])), (at + 5, bytes([0xE0, value & 0x7F, value >> 7])),
                   (at + 100, bytes([0x90, number, 100])), (at + 100 + round(HOLD * 1000), bytes([0x80, number, 0])),
                   (at + round(SEGMENT * 1000) - 20, bytes([0xB0, 120, 0]))]
    samples = notes.render_midi(folder, events, rate, f"bend-{program}-{note}-{cents}")
    segment = round(SEGMENT * rate)
    plain, bent = samples[:segment], samples[segment:2 * segment]
    shifts = []
    for partial in (2, 3, 4):
        before = partial_frequency(plain, rate, partial * notes.note_hz(note))
        after = partial_frequency(bent, rate, before * 2 ** (cents / 1200))
        shifts.append(notes.cents(after, before))
    return float(numpy.median(shifts))


# --- Recorded-style strums -------------------------------------------------------------------

# Strums as a recording of a real guitar gives them, made so that each string alone is at hand:
# every string of a chord rendered alone by fluidsynth (a "stem": the sampled string from its
# pluck), then mixed, each started 10-30 ms after the one before as the pick crosses them, at a
# level of its own. A string's stem can be re-pitched while the others stay byte for byte.
RECORDED_VERSION = 1
STRUM_GUITARS = [24, 25, 26, 27, 28]  # nylon, steel, jazz, clean, muted
STRUM_BASSES = [32, 33, 34, 35]  # acoustic, finger, pick, fretless
STEM_SECONDS = 3.5  # seconds of each stem from its pluck
STEM_HOLD = 3.0  # seconds each string is held
STRUM_LEAD = 0.3  # seconds before a recorded-style strum's first string
STRUM_PEAK = 0.5  # a full chord's peak; a string alone or a retuned chord keeps its chord's gain
RETUNES = [7.3, -12.6, 3.1, -4.4, 18.9, -9.2]  # cents a retuned string's stem is re-pitched by


def strum_programs(tuning):
    return STRUM_BASSES if tuning == "bass" else STRUM_GUITARS


def stem_paths(folder, font, wanted, rate=48000):
    """{(font, program, note): path} of the stems of `wanted` (program, note) pairs, rendered by
    fluidsynth in one run into `folder` where not made already."""
    paths = {(font, *item): os.path.join(folder, f"stem-{font}-gm{item[0]}-{item[1]}.wav") for item in wanted}
    missing = sorted(item for item in wanted if not os.path.exists(paths[(font, *item)]))
    if missing:
        segment_ms = round((STEM_SECONDS + 0.5) * 1000)
        lead_ms = 100
        events = []
        for index, (program, note_) in enumerate(missing):
            start = index * segment_ms + lead_ms
            number = notes.midi_number(note_)
            events += [(start - 10, bytes([0xC0, program])), (start, bytes([0x90, number, 100])),
                       (start + round(STEM_HOLD * 1000), bytes([0x80, number, 0])),
                       ((index + 1) * segment_ms - 20, bytes([0xB0, 120, 0]))]
        samples = notes.render_midi(folder, events, rate, f"stems-{font}", notes.SOUND_FONTS[font],
                                    end=len(missing) * segment_ms)
        for index, item in enumerate(missing):
            start = (index * segment_ms + lead_ms) * rate // 1000
            stem = samples[start:start + round(STEM_SECONDS * rate)]
            wav.write(paths[(font, *item)], numpy.concatenate((stem, numpy.zeros(round(STEM_SECONDS * rate) - len(stem)))), rate)
    return paths


def retuned_stem(path, cents, rate=48000):
    """The stem re-pitched by `cents` (pitch and time together) with sox's very-high-quality
    resampler, its pluck still at its first sample: made where not made already."""
    target = path[:-4] + f"-{cents:+.2f}c.wav"
    if not os.path.exists(target):
        subprocess.run(["sox", "-R", "-V1", path, "-b", "16", target + ".part.wav", "speed", f"{cents}c",
                        "rate", "-v", str(rate)], check=True)
        os.replace(target + ".part.wav", target)
    return target


def chord_window_end(samples, rate, onset):
    """Until when the chord is within WINDOW_DB of its peak: its power over 50 ms windows."""
    window = rate // 20
    count = len(samples) // window
    power = numpy.mean(samples[:count * window].reshape(count, window) ** 2, axis=1)
    peak = int(numpy.argmax(power))
    below = numpy.nonzero(power[peak:] < power[peak] * 10 ** (-WINDOW_DB / 10))[0]
    return float((peak + below[0]) * window / rate) if len(below) else len(samples) / rate


@dataclasses.dataclass
class ChordPlan:
    """A recorded-style strum before it is mixed: which of the tuning's strings are played (by
    index in the tuning's order), by which pick direction, and a string retuned (index, cents)."""
    font: str
    tuning: str
    program: int
    direction: str
    played: tuple
    group: str
    retune: tuple = None

    @property
    def name(self):
        played = "".join(str(string_number(self.tuning, index)) if index in self.played else "x"
                         for index in range(len(TUNINGS[self.tuning])))
        retuned = (f"-string{string_number(self.tuning, self.retune[0])}{self.retune[1]:+.1f}c"
                   if self.retune else "")
        return f"{self.group}-{self.font}-gm{self.program}-{self.tuning}-{self.direction}-{played}{retuned}"


def mix_chord(folder, plan, stems, rate=48000, alone=False):
    """Mixes a planned chord from its stems (the pick's gaps and each string's level from a seed
    of the chord, the same with or without a retune), scaled as its unretuned full form, into
    `folder` where not made already; with `alone` also each played string alone, as it sounds in
    the chord. Returns the Strum."""
    notes_ = TUNINGS[plan.tuning]
    generator = numpy.random.default_rng(notes.seed(RECORDED_VERSION, plan.font, plan.tuning,
                                                    plan.program, plan.direction, plan.played))
    order = list(range(len(notes_)))
    if plan.direction == "up":
        order.reverse()
    starts, levels, moment = {}, {}, STRUM_LEAD
    for index in order:
        starts[index], levels[index] = moment, 10 ** (generator.uniform(-3, 3) / 20)
        moment += generator.uniform(0.010, 0.030)
    count = round((STRUM_LEAD + 0.1 + STEM_SECONDS) * rate)
    parts = {}
    for index in plan.played:
        path = stems[(plan.font, plan.program, notes_[index])]
        if plan.retune and plan.retune[0] == index:
            path = retuned_stem(path, plan.retune[1], rate)
        stem, _ = wav.read(path)
        part = numpy.zeros(count)
        begin = round(starts[index] * rate)
        part[begin:begin + len(stem)] = levels[index] * stem[:count - begin]
        parts[index] = part
    unretuned = sum(parts[index] if not (plan.retune and plan.retune[0] == index) else
                    _unretuned_part(stems, plan, index, starts, levels, count, rate)
                    for index in plan.played)
    gain = STRUM_PEAK / numpy.abs(unretuned).max()
    mix = gain * sum(parts.values())
    path = os.path.join(folder, plan.name + ".wav")
    if not os.path.exists(path):
        wav.write(path, mix, rate)
    strings = [StrungString(string_number(plan.tuning, index), notes_[index], 0.0, starts[index])
               for index in sorted(plan.played)]
    onset = min(starts[index] for index in plan.played)
    strum = Strum(path, plan.name, plan.tuning, plan.direction, rate, count / rate, strings, onset,
                  chord_window_end(mix, rate, onset), kind="recorded-style", program=plan.program,
                  font=plan.font,
                  bend=(string_number(plan.tuning, plan.retune[0]), plan.retune[1]) if plan.retune else None)
    if alone:
        strum.alone = {}
        for index in plan.played:
            alone_path = os.path.join(folder, f"{plan.name}-alone{string_number(plan.tuning, index)}.wav")
            if not os.path.exists(alone_path):
                wav.write(alone_path, gain * parts[index], rate)
            strum.alone[string_number(plan.tuning, index)] = alone_path
    return strum


def _unretuned_part(stems, plan, index, starts, levels, count, rate):
    stem, _ = wav.read(stems[(plan.font, plan.program, TUNINGS[plan.tuning][index])])
    part = numpy.zeros(count)
    begin = round(starts[index] * rate)
    part[begin:begin + len(stem)] = levels[index] * stem[:count - begin]
    return part


def chord_plans(fonts=None):
    """The recorded-style strums: in each font, every non-empty subset of the strings played
    (the others muted) of standard tuning and the bass, down and up, and of drop-d with D2 and
    without D3, down, the programs taken in turn; then every guitar's and bass's full chord,
    down and up, each with its strings alone and a copy with one string retuned."""
    subsets, full = [], []
    for font_index, font in enumerate(fonts or notes.SOUND_FONTS):
        turn = font_index
        for tuning in ("standard", "bass", "drop-d"):
            count = len(TUNINGS[tuning])
            for size in range(1, count + 1):
                for chosen in itertools.combinations(range(count), size):
                    if tuning == "drop-d" and (0 not in chosen or 2 in chosen):
                        continue
                    for direction in ("down", "up") if tuning != "drop-d" else ("down",):
                        programs = strum_programs(tuning)
                        subsets.append(ChordPlan(font, tuning, programs[turn % len(programs)],
                                                 direction, chosen, "muted"))
                        turn += 1
        for tuning in ("standard", "bass"):
            for program in strum_programs(tuning):
                for direction in ("down", "up"):
                    full.append(ChordPlan(font, tuning, program, direction,
                                          tuple(range(len(TUNINGS[tuning]))), "full"))
    retuned = []
    for index, plan in enumerate(full):
        string = index * 5 % len(plan.played)  # a different string in turn, low and high
        retuned.append(dataclasses.replace(plan, group="retuned",
                                           retune=(string, RETUNES[index % len(RETUNES)])))
    return subsets, full, retuned


def recorded_style_strums(folder, fonts=None, rate=48000):
    """(strums with every subset of strings muted, full chords with their strings alone, the
    same full chords with one string retuned, each with its `original`), made into `folder`
    where not made already."""
    folder = os.path.join(folder, f"recorded-strums-{RECORDED_VERSION}")
    os.makedirs(folder, exist_ok=True)
    subsets, full, retuned = chord_plans(fonts)
    stems = {}
    for font in fonts or notes.SOUND_FONTS:
        wanted = {(plan.program, TUNINGS[plan.tuning][index]) for plan in subsets + full
                  if plan.font == font for index in plan.played}
        stems.update(stem_paths(folder, font, wanted, rate))
    muted = [mix_chord(folder, plan, stems, rate) for plan in subsets]
    whole = [mix_chord(folder, plan, stems, rate, alone=True) for plan in full]
    changed = []
    for plan, original in zip(retuned, whole):
        strum = mix_chord(folder, plan, stems, rate)
        strum.original = original
        changed.append(strum)
    return muted, whole, changed


# The tunings each open string alone is read in, as a string of each.
ALONE_TUNINGS = {"E1": ["bass"], "A1": ["bass"], "D2": ["drop-d", "bass"], "G2": ["bass"],
                 "E2": ["standard"], "A2": ["standard", "drop-d"], "D3": ["standard", "drop-d"],
                 "G3": ["standard", "drop-d"], "B3": ["standard", "drop-d"],
                 "E4": ["standard", "drop-d"]}


def strings_alone(material, fonts=None):
    """(clip, tuning) of every sampled open string of each tuning (in `fonts`, else both), every
    condition, and every steady tone on a string: each string alone, as the tuning it is a
    string of."""
    sampled = notes.sampled_notes(material, fonts, chosen=lambda font, program, note, condition: (
        note in TUNINGS["bass"] if program in notes.SAMPLED_BASSES else
        note in TUNINGS["standard"] + ["D2"]))
    chosen = []
    for clip in sampled + notes.steady_tones(material):
        for tuning in ALONE_TUNINGS[clip.note]:
            if clip.group == "steady" or (tuning == "bass") == (clip.program in notes.SAMPLED_BASSES):
                chosen.append((clip, tuning))
    return chosen


def alone_number(clip, tuning):
    """The string a note alone is in `tuning`."""
    return string_number(tuning, TUNINGS[tuning].index(clip.note))


# --- Measures of the listener's strum readings ----------------------------------------------------

def judged(strum, readings, after=0.5, end=None):
    """The readings from `after` seconds past the strum's start until its window's end."""
    end = strum.window_end if end is None else end
    return [reading for reading in readings if strum.onset + after <= reading.time <= end]


def string_errors(strum, readings, numbers=None, after=0.5):
    """{string number: cents of each judged reading from the string's true cents} for the strings
    played (or `numbers` of them), and {string number: judged readings that leave it out}."""
    numbers = strum.numbers if numbers is None else numbers
    errors, missed = {number: [] for number in numbers}, {number: 0 for number in numbers}
    for reading in judged(strum, readings, after):
        for number in numbers:
            if number in reading.cents:
                errors[number].append(reading.cents[number] - strum.string(number).detune)
            else:
                missed[number] += 1
    return errors, missed


def phantoms(strum, readings):
    """The readings that show a string not played."""
    return [reading for reading in readings if set(reading.cents) - strum.numbers]


def first_full(strum, readings):
    """Seconds from the strum's start to the first reading with every string played, or None."""
    full = [reading.time for reading in readings
            if reading.time >= strum.onset and strum.numbers <= set(reading.cents)]
    return min(full) - strum.onset if full else None


def median_cents(strum, readings, number, start=0.5, end=2.5):
    """A string's median cents from `start` to `end` seconds past the strum, or None."""
    chosen = [reading.cents[number] for reading in readings
              if strum.onset + start <= reading.time <= strum.onset + end and number in reading.cents]
    return float(numpy.median(chosen)) if chosen else None


def alone_differences(strum, readings, string, alone_readings, within=0.03):
    """The cents between the string's readings in the strum from 0.5 s to the window's end and
    the single-note readings of the same string alone (`alone_readings`, against the string's
    pitch) nearest them in time, and how many had none within `within` seconds."""
    pitch = notes.note_hz(string.note)
    differences, missing = [], 0
    for reading in judged(strum, readings):
        if string.number not in reading.cents:
            continue
        nearest = min(alone_readings, key=lambda one: abs(one.time - reading.time), default=None)
        if nearest is None or abs(nearest.time - reading.time) > within:
            missing += 1
        else:
            differences.append(reading.cents[string.number] - notes.cents(nearest.frequency, pitch))
    return differences, missing

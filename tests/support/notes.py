"""The listener's test material, made on demand into a folder and kept there (the build folder):

- synthetic notes whose first partial is known exactly: a stiff string's partials, each at
  n·f1·√((1+B·n²)/(1+B)), falling in level with n and dying away, higher ones faster, after a
  pluck (a 2 ms rise and a click of noise), under steady white noise 30 dB below the note's
  peak, at 48 and 44.1 kHz, from B0 to E5, each detuned by a known amount;
- the hard cases a real guitar or bass brings: a fundamental a tenth of its octave, an open A2
  ringing in sympathy under a plucked E4, a fading component an octave below a bass note;
- sounds that are not notes: silence, white and pink noise, 50 and 60 Hz mains hum with its
  harmonics;
- real recorded notes: the sampled guitars and basses of Debian's General MIDI sound font
  (programs 24-27 and 32-34), rendered by fluidsynth from a Standard MIDI File written here, and
  the same notes re-pitched by known ratios with sox's very-high-quality resampler.
- sampled notes of two independent sound fonts (FluidR3 and MuseScore's General SoundFont):
  every plucked guitar and bass of General MIDI, every note of their strings from open to the
  12th fret, each under one of a room's and an input's conditions (support/conditions.py);
- steady tones: sines and harmonic tones with no decay and no stretch, of exactly known pitch.

Every sound is a 16-bit WAV; a `Clip` says what it holds. Also here: a simple plucked note for
the program's and the live tests (`note`), and the measures that the tests and the benchmark
take of the listener's readings of notes.
"""

import dataclasses
import hashlib
import math
import os
import struct
import subprocess

import numpy

from support import wav

# Bumped whenever the material changes, so that files made by an older version are made again.
VERSION = 2

A4 = 440.0
NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
PRE_ROLL = 0.4  # seconds of the noise floor alone before each synthetic pluck
NOTE_SECONDS = 2.2  # seconds of sound from the pluck to the end of a synthetic note's file


@dataclasses.dataclass
class Clip:
    """One sound file and what it holds. For a note: the note it is (`note`, e.g. "E2"), when it is
    plucked (`onset`, seconds from the start of the file), its exact first partial `f1` (None for a
    recorded note, whose tuning is only as good as its recording), and `steady_end`, until when it
    is within 40 dB of its peak. `group` is guitar, bass, hard (the hard cases), steady (a steady
    tone), real (a sampled note) or none (not a note)."""
    path: str
    name: str
    group: str
    rate: int
    duration: float
    note: str = None
    onset: float = None
    f1: float = None
    steady_end: float = None
    program: int = None  # General MIDI program of a recorded note
    repitch: float = None  # cents by which a recorded note was re-pitched from its original
    original: "Clip" = None  # the recorded note it was re-pitched from
    font: str = None  # the sound font of a sampled note (a key of SOUND_FONTS)
    condition: str = None  # the room's or input's condition it is under (conditions.CONDITIONS)


def note_hz(note, a4=A4):
    """The equal-tempered pitch of a note in scientific notation ("E2", "C#4")."""
    return a4 * 2 ** ((midi_number(note) - 69) / 12)


def midi_number(note):
    return NAMES.index(note[:-1]) + 12 * (int(note[-1]) + 1)


def note_name(number):
    return f"{NAMES[number % 12]}{number // 12 - 1}"


def cents(hz, reference):
    return 1200 * math.log2(hz / reference)


def seed(*parts):
    """A random generator's seed made from `parts`: the same material on every machine."""
    return int.from_bytes(hashlib.sha256(repr(parts).encode()).digest()[:4], "little")


def partial_hz(f1, stiffness, number):
    """A stiff string's partial `number` (or an array of numbers) when its first partial is `f1`
    and its inharmonicity B is `stiffness`: n·f1·√((1+B·n²)/(1+B))."""
    return number * f1 * numpy.sqrt((1 + stiffness * number ** 2) / (1 + stiffness))


# --- A simple plucked note --------------------------------------------------------------------

def note(frequency, seconds, rate=48000, decay=1.5, silence_after=0.0, level=0.5):
    """A plucked note as float samples: five exactly harmonic partials falling with their number,
    a 5 ms attack and an exponential decay of `decay` seconds, then `silence_after` seconds of
    silence."""
    times = numpy.arange(int(seconds * rate)) / rate
    wave_ = sum(numpy.sin(2 * math.pi * frequency * n * times) / n for n in range(1, 6))
    envelope = numpy.exp(-times / decay) * numpy.minimum(1.0, times / 0.005)
    samples = wave_ * envelope
    samples *= level / numpy.max(numpy.abs(samples))
    return numpy.concatenate([samples, numpy.zeros(int(silence_after * rate))])


# --- Synthetic notes --------------------------------------------------------------------------

@dataclasses.dataclass
class Pluck:
    """A synthetic plucked note: `note` detuned by `detune` cents, with inharmonicity `stiffness`
    (B) and a first partial that dies away with time constant `decay` seconds."""
    note: str
    detune: float
    stiffness: float
    decay: float
    rate: int
    group: str
    weak_fundamental: bool = False  # the first partial a tenth of the second
    sympathetic: str = None  # an open string ringing in sympathy from the pluck on
    octave_below: bool = False  # a component an octave down, dying within a tenth of a second

    @property
    def name(self):
        extras = [label for label, on in (("weak", self.weak_fundamental),
                                          (f"over-{self.sympathetic}", self.sympathetic),
                                          ("octave-below", self.octave_below)) if on]
        return "-".join([self.note, f"{self.detune:+.2f}c", f"B{self.stiffness:g}",
                         f"{self.rate // 100 / 10:g}k", *extras])

    @property
    def f1(self):
        return note_hz(self.note) * 2 ** (self.detune / 1200)

    @property
    def plan(self):
        return string_plan(self.f1, self.stiffness, self.rate, self.decay, self.weak_fundamental)


def partials(f1, stiffness, rate, count=40):
    """The frequencies of a stiff string's partials below 45% of the rate, and the levels a pluck
    at about a sixth of its length gives them."""
    numbers = numpy.arange(1, count + 1)
    hz = partial_hz(f1, stiffness, numbers)
    keep = hz < 0.45 * rate
    levels = numpy.maximum(numpy.abs(numpy.sin(numpy.pi * numbers * 0.17)), 0.1) / numbers
    return numbers[keep], hz[keep], levels[keep]


def string_plan(f1, stiffness, rate, decay, weak_fundamental=False):
    """A string's partials: their frequencies, levels and decay time constants (higher partials
    die away faster)."""
    numbers, hz, levels = partials(f1, stiffness, rate)
    if weak_fundamental:
        levels[0] = levels[1] / 10
    return hz, levels, decay / (1 + 0.2 * (numbers - 1))


def string_sound(t, plan, generator):
    """A string's partials from t = 0 on (silent before), without the pluck's rise. Each partial
    is a decaying complex exponential, made as the product of its values over one block of
    samples and at the blocks' starts: no sine or exponential for every sample."""
    step = t[1] - t[0]
    start = int(numpy.searchsorted(t, 0))
    count = len(t) - start
    block = 1024
    within = numpy.arange(block) * step + t[start]
    starts = numpy.arange(-(-count // block)) * block * step
    sound = numpy.zeros(len(starts) * block)
    for frequency, level, decay in zip(*plan):
        rate = complex(-1 / decay, 2 * numpy.pi * frequency)
        phase = generator.uniform(0, 2 * numpy.pi)
        partial = numpy.outer(level * numpy.exp(1j * phase + rate * starts), numpy.exp(rate * within))
        sound += partial.imag.ravel()
    return numpy.concatenate((numpy.zeros(start), sound[:count]))


def peak_rms(plan):
    return math.sqrt(sum(level ** 2 / 2 for level in plan[1]))


def steady_seconds(plan):
    """Seconds from the pluck until the string's partials fall 40 dB below their start together
    (NOTE_SECONDS if they do not by the end of the file)."""
    t = numpy.arange(0, NOTE_SECONDS, 0.001)
    power = sum(level ** 2 * numpy.exp(-2 * t / decay) for _, level, decay in zip(*plan))
    quiet = numpy.nonzero(power < power[0] * 1e-4)[0]
    return t[quiet[0]] if len(quiet) else NOTE_SECONDS


def rise(t, seconds):
    """0 before t = 0, a half-cosine rise over `seconds`, then 1."""
    share = numpy.clip(t / seconds, 0, 1)
    return (1 - numpy.cos(numpy.pi * share)) / 2


def render_pluck(pluck):
    """The samples of a synthetic note, plucked PRE_ROLL seconds in."""
    rate = pluck.rate
    generator = numpy.random.default_rng(seed(VERSION, pluck.name))
    count = round((PRE_ROLL + NOTE_SECONDS) * rate)
    t = (numpy.arange(count) - round(PRE_ROLL * rate)) / rate
    plan = pluck.plan
    rms = peak_rms(plan)
    sound = string_sound(t, plan, generator) * rise(t, 0.002)
    # The pick's click: a burst of noise dying in a few milliseconds.
    sound += 0.5 * rms * generator.standard_normal(count) * numpy.exp(-numpy.maximum(t, 0) / 0.004) * (t >= 0)
    if pluck.sympathetic:
        # Another open string set ringing by the pluck: it builds up over 40 ms, 14 dB down.
        other = string_plan(note_hz(pluck.sympathetic), 1e-4, rate, pluck.decay * 0.8)
        sound += 0.2 * string_sound(t, other, generator) * rise(t, 0.04)
    if pluck.octave_below:
        # A component an octave down at 80% of the fundamental's level, gone within 0.3 s.
        sound += (0.8 * plan[1][0] * numpy.exp(-numpy.maximum(t, 0) / 0.1)
                  * numpy.sin(numpy.pi * pluck.f1 * t) * rise(t, 0.002))
    sound += rms * 10 ** (-30 / 20) * generator.standard_normal(count)
    return 0.5 * sound / numpy.abs(sound).max()


# Detunes in cents, taken in turn: in tune, a little off, and far off either way.
DETUNES = [-41.3, -17.9, -6.2, -0.8, 0.0, 0.35, 3.7, 12.4, 28.6, 44.1, -2.45, 7.05]
GUITAR_NOTES = ["B1", "E2", "A2", "C#3", "D3", "G3", "A#3", "B3", "E4", "F#4", "A4", "E5"]
BASS_NOTES = ["B0", "C#1", "E1", "A1", "D2", "G2"]
STIFFNESS = [0, 5e-5, 1e-4, 2e-4, 3e-4]
DECAYS = [0.35, 0.9, 1.5]  # the 40 dB point falls inside the file for the shortest


def plucks():
    """The synthetic notes: every guitar and bass note at both rates, then the hard cases."""
    result = []
    for index, (note, group) in enumerate([(n, "guitar") for n in GUITAR_NOTES] +
                                          [(n, "bass") for n in BASS_NOTES]):
        for turn, rate in enumerate((48000, 44100)):
            step = 2 * index + turn
            result.append(Pluck(note, DETUNES[step % len(DETUNES)], STIFFNESS[step % len(STIFFNESS)],
                                DECAYS[step % len(DECAYS)] * (1.5 if group == "bass" else 1),
                                rate, group))
    result += [
        Pluck("E2", 6.2, 1e-4, 1.2, 48000, "hard", weak_fundamental=True),
        Pluck("A1", -9.4, 2e-4, 1.8, 44100, "hard", weak_fundamental=True),
        Pluck("B0", 3.3, 3e-4, 2.0, 48000, "hard", weak_fundamental=True),
        Pluck("G3", -4.1, 5e-5, 1.0, 44100, "hard", weak_fundamental=True),
        Pluck("E4", 1.7, 1e-4, 1.2, 48000, "hard", sympathetic="A2"),
        Pluck("E4", -3.9, 5e-5, 0.9, 44100, "hard", sympathetic="A2"),
        Pluck("B3", 2.2, 1e-4, 1.0, 48000, "hard", sympathetic="E2"),
        Pluck("E1", -5.5, 2e-4, 2.0, 48000, "hard", octave_below=True),
        Pluck("A1", 8.8, 1e-4, 1.8, 44100, "hard", octave_below=True),
        Pluck("B0", -2.7, 3e-4, 2.0, 48000, "hard", octave_below=True),
    ]
    return result


def synthetic_notes(folder):
    """The synthetic notes as clips, made into `folder` where not made already."""
    folder = os.path.join(folder, f"synthetic-{VERSION}")
    os.makedirs(folder, exist_ok=True)
    clips = []
    for pluck in plucks():
        path = os.path.join(folder, pluck.name + ".wav")
        if not os.path.exists(path):
            wav.write(path, render_pluck(pluck), pluck.rate)
        clips.append(Clip(path, pluck.name, pluck.group, pluck.rate, PRE_ROLL + NOTE_SECONDS,
                          note=pluck.note, onset=PRE_ROLL, f1=pluck.f1,
                          steady_end=PRE_ROLL + steady_seconds(pluck.plan)))
    return clips


# --- Sounds that are not notes ----------------------------------------------------------------

def pink(generator, count):
    """Pink noise (power falling 3 dB an octave) from white noise shaped in frequency."""
    spectrum = numpy.fft.rfft(generator.standard_normal(count))
    bins = numpy.arange(len(spectrum))
    spectrum[1:] /= numpy.sqrt(bins[1:])
    spectrum[0] = 0
    sound = numpy.fft.irfft(spectrum, count)
    return sound / numpy.sqrt(numpy.mean(sound ** 2))


def hum(mains, rate, count, generator):
    """Mains hum: the mains frequency and its harmonics to 1 kHz, the odd ones strong as a
    transformer's buzz makes them, steady from start to end."""
    t = numpy.arange(count) / rate
    sound = numpy.zeros(count)
    for number in range(1, 1000 // mains + 1):
        level = (1.0 if number == 1 else 0.5 / number if number % 2 == 0 else 1.5 / number)
        sound += level * numpy.sin(2 * numpy.pi * mains * number * t + generator.uniform(0, 2 * numpy.pi))
    return sound / numpy.sqrt(numpy.mean(sound ** 2))


NOISES = [
    # (name, rate, RMS level in dBFS: None for digital silence)
    ("silence", 48000, None),
    ("white", 48000, -20),
    ("white", 44100, -35),
    ("pink", 48000, -20),
    ("pink", 44100, -35),
    ("hum50", 48000, -30),
    ("hum60", 48000, -30),
    ("hum50", 44100, -20),
    ("hum60", 44100, -40),
]


def non_notes(folder, seconds=3.0):
    """Silence, noise and hum as clips, made into `folder` where not made already."""
    folder = os.path.join(folder, f"synthetic-{VERSION}")
    os.makedirs(folder, exist_ok=True)
    clips = []
    for kind, rate, level in NOISES:
        name = f"{kind}-{rate // 100 / 10:g}k" + ("" if level is None else f"-{-level}dB")
        path = os.path.join(folder, name + ".wav")
        count = round(seconds * rate)
        if not os.path.exists(path):
            generator = numpy.random.default_rng(seed(VERSION, name))
            if kind == "silence":
                sound = numpy.zeros(count)
            elif kind == "white":
                sound = generator.standard_normal(count)
            elif kind == "pink":
                sound = pink(generator, count)
            else:
                sound = hum(int(kind[3:]), rate, count, generator)
                # A hum is never alone: a little noise of the line, 40 dB below it.
                sound += 0.01 * generator.standard_normal(count)
            if level is not None:
                sound *= 10 ** (level / 20)
            wav.write(path, sound, rate)
        clips.append(Clip(path, name, "none", rate, count / rate))
    return clips


# --- Real recorded notes ----------------------------------------------------------------------

GUITAR_PROGRAMS = [24, 25, 26, 27]  # nylon, steel, jazz and clean electric guitars
BASS_PROGRAMS = [32, 33, 34]  # acoustic, finger and pick basses
GUITAR_STRINGS = ["E2", "A2", "D3", "G3", "B3", "E4"]
BASS_STRINGS = ["B0", "E1", "A1", "D2", "G2"]
SEGMENT = 4.0  # seconds of the rendering given to each note
HOLD = 2.5  # seconds each note is held
NOTE_ON = 0.5  # seconds into its segment at which each note starts
REPITCH_CENTS = [13.7, -21.4, 6.1, -3.3, 31.0, -9.8, 2.35]


def _varlen(number):
    """A Standard MIDI File's variable-length number."""
    data = [number & 0x7F]
    number >>= 7
    while number:
        data.append(0x80 | (number & 0x7F))
        number >>= 7
    return bytes(reversed(data))


def midi_file(events, end=None):
    """A format-0 Standard MIDI File of (millisecond, event bytes) pairs, played in the order of
    their times, the track ending at `end` ms (else 10 ms after the last event). A tick is a
    millisecond (480 ticks a beat of 0.48 s)."""
    events = [(0, b"\xff\x51\x03" + (480000).to_bytes(3, "big"))] + sorted(events, key=lambda e: e[0])
    track, now = b"", 0
    for moment, event in events:
        track += _varlen(moment - now) + event
        now = moment
    track += _varlen((now + 10 if end is None else end) - now) + b"\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track))
            + track)


def render_midi(folder, events, rate, name, sound_font=SOUND_FONT, end=None):
    """Renders the events (as `midi_file` takes them) with fluidsynth, with no reverb or chorus:
    its samples, mixed to mono. The MIDI file and the rendering are made in `folder` and removed."""
    midi = os.path.join(folder, name + ".mid")
    with open(midi, "wb") as file:
        file.write(midi_file(events, end))
    rendering = os.path.join(folder, name + ".rendering.wav")
    # fluidsynth starts SDL's audio, which reaches for PulseAudio and leaves a folder in /tmp for
    # it; SDL's dummy driver starts nothing (the rendering is to a file).
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-R", "0", "-C", "0", "-g", "1", "-r", str(rate),
                    "-T", "wav", "-O", "s16", "-F", rendering, sound_font, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, SDL_AUDIODRIVER="dummy"))
    samples, _ = wav.read(rendering)
    os.remove(rendering)
    os.remove(midi)
    return samples


def note_events(notes):
    """The events sounding (program, note number) pairs one at a time on channel 1, one every
    SEGMENT seconds: each starts NOTE_ON into its segment, after a program change, and is held
    HOLD seconds; its release is cut off just before the next segment."""
    events = []
    for index, (program, number) in enumerate(notes):
        start = round((index * SEGMENT + NOTE_ON) * 1000)
        events += [(start - 10, bytes([0xC0, program])), (start, bytes([0x90, number, 100])),
                   (start + round(HOLD * 1000), bytes([0x80, number, 0])),
                   # All sound off before the next segment: no note's release rings into the next.
                   ((index + 1) * round(SEGMENT * 1000) - 20, bytes([0xB0, 120, 0]))]
    return events


def recorded_notes(folder, programs=None, rate=48000):
    """The sampled guitars' open strings and the basses' (B0 and E1 included), one clip a note,
    rendered together by fluidsynth into `folder` where not made already. `programs` chooses some
    of the General MIDI programs (all seven by default)."""
    chosen = [(program, note) for program in GUITAR_PROGRAMS for note in GUITAR_STRINGS]
    chosen += [(program, note) for program in BASS_PROGRAMS for note in BASS_STRINGS]
    if programs is not None:
        chosen = [(program, note) for program, note in chosen if program in programs]
    folder = os.path.join(folder, f"recorded-{VERSION}")
    os.makedirs(folder, exist_ok=True)
    clips = [Clip(os.path.join(folder, f"gm{program}-{note}.wav"), f"gm{program}-{note}", "real", rate,
                  SEGMENT, note=note, steady_end=NOTE_ON + HOLD, program=program)
             for program, note in chosen]
    missing = [clip for clip in clips if not os.path.exists(clip.path)]
    if missing:
        render(folder, missing, rate)
    for clip in clips:
        clip.onset = onset(clip.path)
    return clips


def onset(path):
    """Seconds to the first sample above 1% of the file's peak: where a recorded note starts."""
    samples, rate = wav.read(path)
    return numpy.nonzero(numpy.abs(samples) > 0.01 * numpy.abs(samples).max())[0][0] / rate


def render(folder, clips, rate):
    """Renders the notes of `clips` with fluidsynth in one run (the sound font loads once) and
    cuts the rendering into one mono file a note, peaking at -6 dBFS."""
    samples = render_midi(folder, note_events([(clip.program, midi_number(clip.note)) for clip in clips]),
                          rate, "notes", end=round(len(clips) * SEGMENT * 1000))
    segment = round(SEGMENT * rate)
    for index, clip in enumerate(clips):
        part = samples[index * segment:(index + 1) * segment]
        part = numpy.concatenate((part, numpy.zeros(segment - len(part))))
        wav.write(clip.path, 0.5 * part / numpy.abs(part).max(), rate)


def repitched(clip, shift):
    """The recorded note `clip` re-pitched by `shift` cents (pitch and time together, as a tape
    played faster) with sox's very-high-quality resampler, back at the clip's own rate: made
    where not made already."""
    path = clip.path[:-4] + f"-{shift:+.2f}c.wav"
    if not os.path.exists(path):
        subprocess.run(["sox", "-V1", clip.path, "-b", "16", path + ".part.wav", "speed", f"{shift}c",
                        "rate", "-v", str(clip.rate)], check=True)
        os.replace(path + ".part.wav", path)
    ratio = 2 ** (shift / 1200)
    return dataclasses.replace(clip, path=path, name=f"{clip.name}{shift:+.2f}c",
                               duration=clip.duration / ratio, onset=clip.onset / ratio,
                               steady_end=clip.steady_end / ratio, repitch=shift, original=clip)


def repitched_pairs(clips):
    """Each recorded note with a copy re-pitched by a known amount, taken in turn."""
    return [(clip, repitched(clip, REPITCH_CENTS[index % len(REPITCH_CENTS)]))
            for index, clip in enumerate(clips)]


# --- Sampled notes of two sound fonts, under a room's and an input's conditions ---------------

# Two independent sets of sampled instruments that fluidsynth renders: Debian's FluidR3 and
# MuseScore's General SoundFont (the small package: Vorbis-compressed samples, 39 MB installed
# against the lossless package's 478 MB, and no less a second set of instruments recorded
# apart from FluidR3's).
SOUND_FONTS = {"fluid": SOUND_FONT, "musescore": "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"}
SAMPLED_VERSION = 1
# Every plucked guitar and bass of General MIDI: nylon, steel, jazz, clean, muted and overdriven
# guitars (the overdriven one for single notes only: its chords are a distortion's, not strings');
# acoustic, finger, pick and fretless basses (the slap basses are struck and popped, the synth
# basses no strings).
SAMPLED_GUITARS = [24, 25, 26, 27, 28, 29]
SAMPLED_BASSES = [32, 33, 34, 35]
TUNING_NOTES = {"standard": ["E2", "A2", "D3", "G3", "B3", "E4"],
                "drop-d": ["D2", "A2", "D3", "G3", "B3", "E4"],
                "bass": ["E1", "A1", "D2", "G2"]}
FIVE_STRING_BASS = ["B0", "E1", "A1", "D2", "G2"]
FRETS = 12
SAMPLED_SEGMENT = 3.0  # seconds of the rendering given to each note
SAMPLED_ON = 0.3  # seconds into its segment at which each note is plucked (its lead-in)
SAMPLED_HOLD = 2.2  # seconds each note is held
REPLUCK_AFTER = 1.0  # seconds from the pluck to the same string's second pluck


def fretted(strings):
    """Every note of `strings` from open to the FRETS-th fret, lowest first, none twice."""
    numbers = {midi_number(string) + fret for string in strings for fret in range(FRETS + 1)}
    return [note_name(number) for number in sorted(numbers)]


def sampled_plan():
    """(font, program, note, condition) of every sampled note: each font's every guitar and
    bass, every note of its strings (standard and drop-d for the guitars, a five-string bass)
    from open to the 12th fret, each under one condition, taken in turn so that every open
    string meets every condition across the programs and the two fonts."""
    from support import conditions  # conditions uses this module's noise and hum
    plan = []
    for font_index, font in enumerate(SOUND_FONTS):
        for programs, strings in ((SAMPLED_GUITARS, TUNING_NOTES["standard"] + ["D2"]),
                                  (SAMPLED_BASSES, FIVE_STRING_BASS)):
            for program_index, program in enumerate(programs):
                for note_index, note_ in enumerate(fretted(strings)):
                    turn = note_index + program_index + font_index * len(programs)
                    plan.append((font, program, note_,
                                 conditions.CONDITIONS[turn % len(conditions.CONDITIONS)]))
    return plan


def sampled_events(items):
    """The events of the sampled notes, one a segment on channel 1; a replucked note's string is
    stopped and plucked again REPLUCK_AFTER seconds after its first pluck."""
    events = []
    segment_ms = round(SAMPLED_SEGMENT * 1000)
    for index, (program, number, repluck) in enumerate(items):
        start = index * segment_ms + round(SAMPLED_ON * 1000)
        end = start + round(SAMPLED_HOLD * 1000)
        events += [(start - 10, bytes([0xC0, program])), (start, bytes([0x90, number, 100]))]
        if repluck:
            again = start + round(REPLUCK_AFTER * 1000)
            events += [(again - 5, bytes([0x80, number, 0])), (again, bytes([0x90, number, 90]))]
        events += [(end, bytes([0x80, number, 0])),
                   ((index + 1) * segment_ms - 20, bytes([0xB0, 120, 0]))]
    return events


def sampled_notes(folder, fonts=None, chosen=None, rate=48000):
    """The sampled notes as clips (`font`, `program`, `condition` set), rendered by fluidsynth
    (one run a font) and put under their conditions into `folder` where not made already.
    `fonts` keeps some of the fonts; `chosen(font, program, note, condition)` some of the notes."""
    from support import conditions
    folder = os.path.join(folder, f"sampled-{SAMPLED_VERSION}")
    os.makedirs(folder, exist_ok=True)
    plan = [item for item in sampled_plan() if (fonts is None or item[0] in fonts)
            and (chosen is None or chosen(*item))]
    clips = []
    for font, program, note_, condition in plan:
        name = f"{font}-gm{program}-{note_}-{condition}"
        clips.append(Clip(os.path.join(folder, name + ".wav"), name, "real", rate, SAMPLED_SEGMENT,
                          note=note_, onset=SAMPLED_ON, steady_end=SAMPLED_ON + SAMPLED_HOLD,
                          program=program, font=font, condition=condition))
    for font in SOUND_FONTS:
        missing = [clip for clip in clips if clip.font == font and not os.path.exists(clip.path)]
        if not missing:
            continue
        samples = render_midi(folder, sampled_events(
            [(clip.program, midi_number(clip.note), clip.condition == "replucked") for clip in missing]),
            rate, f"{font}-notes", SOUND_FONTS[font], end=round(len(missing) * SAMPLED_SEGMENT * 1000))
        segment = round(SAMPLED_SEGMENT * rate)
        clean = os.path.join(folder, f"{font}-clean.part.wav")
        for index, clip in enumerate(missing):
            part = samples[index * segment:(index + 1) * segment]
            part = numpy.concatenate((part, numpy.zeros(segment - len(part))))
            wav.write(clean, 0.5 * part / numpy.abs(part).max(), rate)
            applied = "clean" if clip.condition == "replucked" else clip.condition
            conditions.apply(applied, clean, clip.path, SAMPLED_ON, seed(SAMPLED_VERSION, clip.name))
        os.remove(clean)
    for clip in clips:
        if clip.condition == "no-lead-in":
            clip.onset, clip.duration = 0.0, SAMPLED_SEGMENT - SAMPLED_ON
            clip.steady_end = SAMPLED_HOLD
    return clips


# --- Steady tones ----------------------------------------------------------------------------

STEADY_VERSION = 1
STEADY_NOTES = ["E1", "A1", "D2", "G2", "E2", "A2", "D3", "G3", "B3", "E4"]
# A tone's harmonics' levels by number n: a sine's first alone, a sawtooth's 1/n, a square's odd
# ones 1/n, a keyboard's (an electric piano's or an organ's drawbar) falling faster, 1/n².
TONE_KINDS = {"sine": lambda n: 1.0 if n == 1 else 0.0, "saw": lambda n: 1 / n,
              "square": lambda n: 1 / n if n % 2 else 0.0, "keys": lambda n: 1 / n ** 2}
STEADY_SECONDS = 3.0


def steady_tone(f1, kind, rate, lead_in):
    """A steady harmonic tone (no decay, no stretch): its harmonics below 45% of the rate at the
    kind's levels, a 5 ms rise after `lead_in` seconds of silence, peaking at -6 dBFS."""
    t = numpy.arange(round(STEADY_SECONDS * rate)) / rate - lead_in
    sound = numpy.zeros(len(t))
    for number in range(1, int(0.45 * rate / f1) + 1):
        level = TONE_KINDS[kind](number)
        if level:
            sound += level * numpy.sin(2 * numpy.pi * number * f1 * t)
    sound *= rise(t, 0.005)
    return 0.5 * sound / numpy.abs(sound).max()


def steady_tones(folder):
    """Sines and steady harmonic tones on the strings of the guitar and the bass, each detuned by
    a known amount, half at 48 kHz and half at 44.1 kHz, every other one with no lead-in: as
    clips of group "steady" with an exact `f1`, made into `folder` where not made already."""
    folder = os.path.join(folder, f"steady-{STEADY_VERSION}")
    os.makedirs(folder, exist_ok=True)
    clips = []
    for index, (kind, note_) in enumerate((kind, note_) for kind in TONE_KINDS for note_ in STEADY_NOTES):
        detune = DETUNES[index % len(DETUNES)]
        rate = 48000 if index % 2 == 0 else 44100
        lead_in = 0.0 if index % 4 < 2 else PRE_ROLL
        f1 = note_hz(note_) * 2 ** (detune / 1200)
        name = f"{kind}-{note_}-{detune:+.2f}c-{rate // 100 / 10:g}k" + ("-no-lead-in" if not lead_in else "")
        path = os.path.join(folder, name + ".wav")
        if not os.path.exists(path):
            wav.write(path, steady_tone(f1, kind, rate, lead_in), rate)
        clips.append(Clip(path, name, "steady", rate, STEADY_SECONDS, note=note_, onset=lead_in,
                          f1=f1, steady_end=STEADY_SECONDS, condition="clean" if lead_in else "no-lead-in"))
    return clips


# --- Measures of the listener's readings (support.listener.Reading) -------------------------------

def named_note(frequency, a4=A4):
    """The nearest equal-tempered note's name, for readings of a program that gives only Hz."""
    return note_name(round(69 + 12 * math.log2(frequency / a4)))


def steady_errors(clip, readings, after=0.3):
    """Cents from the clip's exact first partial of the readings from `after` seconds past the
    pluck to the end of the note's steady part (within 40 dB of its peak)."""
    return [cents(reading.frequency, clip.f1) for reading in readings
            if clip.onset + after <= reading.time <= clip.steady_end]


def wrong_notes(clip, readings, after=0.1):
    """The readings from `after` seconds past the pluck on that name another note or octave."""
    return [reading for reading in readings if reading.time >= clip.onset + after
            and (reading.note or named_note(reading.frequency)) != clip.note]


def first_delay(clip, readings):
    """Seconds from the pluck to the first reading past it, or None."""
    after = [reading.time for reading in readings if reading.time >= clip.onset]
    return min(after) - clip.onset if after else None


def median_frequency(clip, readings, start=0.3, end=1.5):
    """The median reading between `start` and `end` seconds past the pluck (taken at the clip's own
    pace: a re-pitched copy runs faster or slower by its ratio), or None when there is none."""
    pace = 2 ** (-clip.repitch / 1200) if clip.repitch else 1
    chosen = [reading.frequency for reading in readings
              if clip.onset + start * pace <= reading.time <= clip.onset + end * pace]
    return float(numpy.median(chosen)) if chosen else None

"""The conditions of a real room and a real input, put on a clean note: what a user's guitar
sounds like by the time the listener hears it. The filters are sox's; noise and hum are made
as the not-notes of `notes` are and mixed in at a level below the note's.

- clean: as rendered, with the lead-in before the pluck;
- no-lead-in: the file starts at the note's first sample, as a clip cut to the note;
- quiet: 40 dB down;
- reverb: a room's reverberation (sox reverb, 50% reverberance, a mid-sized room);
- noise: white or pink noise 20 dB under the note;
- laptop-mic: a laptop microphone's roll-off, three 150 Hz high-passes (E2's fundamental
  about 30 dB down, A2's about 20) and a gentle low-pass at 9 kHz;
- hum: 50 or 60 Hz mains hum with its harmonics, 20 dB under the note;
- clipped: 18 dB too hot, clipped at full scale;
- replucked: the same string plucked again a second later while it still rings (made by the
  renderer, not here: see notes.sampled_notes).
"""

import os
import subprocess

import numpy

from support import notes, wav

CONDITIONS = ["clean", "no-lead-in", "quiet", "reverb", "noise", "laptop-mic", "hum", "clipped",
              "replucked"]
UNDER_NOTE_DB = 20  # noise and hum lie this far under the note's level
QUIET_DB = 40
CLIP_DB = 18
# The note's level, against which noise and hum are set: its RMS over this long from the pluck.
LEVEL_SECONDS = 1.0

SOX_EFFECTS = {
    "quiet": ["gain", f"-{QUIET_DB}"],
    "reverb": ["reverb", "50", "50", "70"],
    "laptop-mic": ["highpass", "150", "highpass", "150", "highpass", "150", "lowpass", "9000"],
    "clipped": ["gain", str(CLIP_DB)],
}


def note_rms(samples, rate, onset):
    start = round(onset * rate)
    return float(numpy.sqrt(numpy.mean(samples[start:start + round(LEVEL_SECONDS * rate)] ** 2)))


def apply(condition, source, target, onset, seed):
    """Writes `source` (a clean note plucked `onset` seconds in) under `condition` to `target`,
    atomically; returns the pluck's time in the new file. `seed` chooses what is left to chance
    (white or pink noise, 50 or 60 Hz)."""
    partial = target + ".part.wav"
    if condition in SOX_EFFECTS:
        # -R: the same file on every run (sox's dither is otherwise random).
        subprocess.run(["sox", "-R", "-V1", source, "-b", "16", partial, *SOX_EFFECTS[condition]],
                       check=True)
    elif condition == "no-lead-in":
        samples, rate = wav.read(source)
        wav.write(partial, samples[round(onset * rate):], rate)
        onset = 0.0
    elif condition in ("noise", "hum"):
        samples, rate = wav.read(source)
        generator = numpy.random.default_rng(seed)
        if condition == "noise":
            added = (generator.standard_normal(len(samples)) if seed % 2 else
                     notes.pink(generator, len(samples)))
        else:
            added = notes.hum(50 if seed % 2 else 60, rate, len(samples), generator)
        # Both are made at an RMS of 1.
        added *= note_rms(samples, rate, onset) * 10 ** (-UNDER_NOTE_DB / 20)
        wav.write(partial, samples + added, rate)
    elif condition == "clean":
        samples, rate = wav.read(source)
        wav.write(partial, samples, rate)
    else:
        raise ValueError(f"no condition {condition!r} to apply")
    os.replace(partial, target)
    return onset

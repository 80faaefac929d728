"""Reading a recording of the null sink: where the tones are, their pitch, gaps and phase."""

import numpy

from .recording import RATE
FULL_SCALE = 32768


def tone_groups(samples, silence_ms=10):
    """(start, end) of each run of sound, end exclusive, split where it is exactly silent for
    `silence_ms` or more: one group is the tones of one command line."""
    sounding = numpy.nonzero(samples)[0]
    if len(sounding) == 0:
        return []
    breaks = numpy.nonzero(numpy.diff(sounding) > silence_ms * RATE // 1000)[0]
    starts = [sounding[0]] + [sounding[i + 1] for i in breaks]
    ends = [sounding[i] + 1 for i in breaks] + [sounding[-1] + 1]
    return list(zip(starts, ends))


def bridged(samples, stretches):
    """A copy of `samples` with `stretches`, (start, end) each, at the peak level: stretches the
    sound server itself played as silence in place of a client's sound, which the checks of a
    run's length and continuity then pass over as sound."""
    bridged = samples.copy()
    for start, end in stretches:
        bridged[start:end] = numpy.abs(samples).max()
    return bridged


def longest_clear(start, end, stretches):
    """The longest part of [start, end) outside every one of `stretches`."""
    parts = [(start, end)]
    for cut_start, cut_end in stretches:
        parts = [piece for first, last in parts
                 for piece in ((first, min(last, cut_start)), (max(first, cut_end), last))
                 if piece[1] > piece[0]]
    return max(parts, key=lambda part: part[1] - part[0])


def longest_dip(samples, start, end, level=0.01):
    """The longest run of samples, in ms, quieter than `level` of the peak between start and end."""
    part = numpy.abs(samples[start:end].astype(float))
    quiet = numpy.concatenate(([False], part < level * part.max(), [False]))
    edges = numpy.diff(quiet.astype(int))
    runs = numpy.nonzero(edges == -1)[0] - numpy.nonzero(edges == 1)[0]
    return (runs.max() if len(runs) else 0) * 1000 / RATE


def upward_crossings(samples, start, end):
    """The times, in samples and to a fraction of one, where the wave crosses zero upwards."""
    part = samples[start:end].astype(float)
    index = numpy.nonzero((part[:-1] < 0) & (part[1:] >= 0))[0]
    fraction = -part[index] / (part[index + 1] - part[index])
    return start + index + fraction


def frequency(samples, start, end):
    """The pitch in Hz between start and end, from a line fitted to the upward zero crossings."""
    crossings = upward_crossings(samples, start, end)
    slope = numpy.polyfit(numpy.arange(len(crossings)), crossings, 1)[0]
    return RATE / slope


def phase_error_at(samples, boundary, before_hz, after_hz):
    """How far, in cycles, the wave's phase jumps at a boundary between two tones: 0 when the
    second tone goes on exactly where the first one left off."""
    last = upward_crossings(samples, boundary - 2 * RATE // before_hz, boundary)[-1]
    first = upward_crossings(samples, boundary, boundary + 2 * RATE // after_hz)[0]
    cycles = (boundary - last) * before_hz / RATE + (first - boundary) * after_hz / RATE
    return cycles - round(cycles)


def peak_dbfs(samples, start, end):
    return 20 * numpy.log10(numpy.abs(samples[start:end].astype(float)).max() / FULL_SCALE)


def level_ms(samples, start, milliseconds):
    """The peak level, as a share of full scale, over `milliseconds` from `start` (a negative
    count looks back from `start`)."""
    count = int(abs(milliseconds) * RATE / 1000)
    window = samples[start:start + count] if milliseconds > 0 else samples[start - count:start]
    return numpy.abs(window.astype(float)).max() / FULL_SCALE

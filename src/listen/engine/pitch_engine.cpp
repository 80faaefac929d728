#include "listen/engine/pitch_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>

#include "listen/engine/harmonic_match.h"
#include "listen/engine/hop_window.h"
#include "listen/engine/onset_detector.h"
#include "listen/engine/partial_track.h"
#include "listen/engine/sample_guard.h"
#include "listen/engine/spectral_peaks.h"
#include "listen/engine/spectrum.h"
#include "listen/engine/string_fit.h"

// How the engine hears a note, frame by frame (a frame every 10 ms of audio):
//
// 1. A Blackman-windowed FFT of the samples since the last onset, up to ~170 ms of them (the power
//    of two at or above 0.16 s): long enough to part the partials of B0, 31 Hz apart, by five
//    bins. Just after a pluck the window holds only the new note, so it is named as soon as it
//    has sounded three of its periods, with nothing of what rang before.
// 2. The peaks that stand 12 dB above the local noise floor are the partials' candidates; a note
//    needs some 16 dB clear, which noise almost never makes, and three such in a harmonic series
//    never.
// 3. The note is the harmonic series, stretched as a stiff string's, that best explains the
//    peaks, judged on all its partials so that a weak fundamental, a string ringing in
//    sympathy or a lone component an octave down do not move its octave (harmonic_match.cpp).
// 4. Each partial's phase at its peak bin is unwrapped from frame to frame: a steady partial's
//    phase turns by exactly 2π·f·H per hop of H seconds between two frames with the same
//    window, whatever the note's decay does (an exponential decay only scales the bins). A
//    line through a partial's phases over up to half a second gives its frequency to a small
//    fraction of a cent. Both frames of a pair start after the onset, so the pluck never bends
//    the turn.
// 5. The stiff-string model f_n = n·f0·√(1 + B·n²) is fitted by weighted least squares over the
//    partials' frequencies (string_fit.cpp), and the reading is the first partial f0·√(1 + B).
// 6. No reading on the mains' harmonic grid: steady hum.

namespace {

constexpr double HOP_SECONDS = 0.01;
constexpr double FRAME_SECONDS = 0.16;
constexpr double MIN_WINDOW_SECONDS = 0.03;
constexpr int MAX_PARTIALS = 24;
constexpr double LOWEST_F0 = 25.0;     // under B0 (30.9 Hz), with room to read it flat
constexpr double HIGHEST_F0 = 1400.0;  // over E6, the 24th fret of a guitar's top string
constexpr double TOP_HZ = 5000.0;      // partials looked for up to here
constexpr double STRONG_RATIO = 39.8;  // 16 dB over the floor
constexpr double WEAK_RATIO = 15.85;   // 12 dB
constexpr double KEEP_RATIO = 31.6;    // 15 dB: a fading note needs one partial this clear
constexpr double PURE_RATIO = 1000.0;  // 30 dB: a tone of one or two partials stands this clear
constexpr double FADED = 1e-4;         // -40 dB
constexpr int MAX_MISSES = 2;          // frames without its partials before a note ends
constexpr double SAME_NOTE_CENTS = 50.0;
constexpr double MIN_PERIODS = 3.25;
constexpr std::int64_t SETTLING_FRAMES = 30;      // 300 ms
constexpr std::int64_t RECHECK_FRAMES = 8;        // 80 ms
constexpr std::size_t ONSET_HISTORY_HOPS = 10;    // 100 ms
constexpr std::size_t ONSET_REFRACTORY_HOPS = 6;  // 60 ms
// After a hole, the periods of the note the window must hold before its phases are tracked again.
constexpr double RESUME_PERIODS = 8.0;

std::size_t frame_size(double sample_rate) {
  std::size_t size = 256;
  while (static_cast<double>(size) < FRAME_SECONDS * sample_rate) {
    size *= 2;
  }
  return size;
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// How far `f` lies from the mains' harmonic grid (multiples of 50 and 60 Hz up to 480 Hz), in
// cents; steady hum sits on it, within the grid's few-cent drift.
double cents_off_mains(double f) {
  double nearest = 1200.0;
  for (const double mains : {50.0, 60.0}) {
    const double k = std::round(f / mains);
    if (k >= 1.0 && k <= 8.0) {
      nearest = std::min(nearest, std::abs(cents(f, k * mains)));
    }
  }
  return nearest;
}

// Whether one of `a` and `b` is a whole multiple of the other (to within 50 cents). A note does
// not move by such a leap without a pluck: the series of a fading note's last strong partials
// would otherwise take its place.
bool harmonic_of(double a, double b) {
  const double ratio = std::max(a, b) / std::min(a, b);
  const double m = std::round(ratio);
  return m >= 2.0 && std::abs(cents(ratio, m)) < 50.0;
}

struct Note {
  bool active = false;
  // Made by the peaks of two frames in a row: a single frame just after a pluck may see only
  // some of a low note's partials, unresolved, and take one of its harmonics for the note.
  bool confirmed = false;
  // Started by an onset heard within 300 ms before it was named, not already sounding when
  // listening began: steady hum never is.
  bool plucked = false;
  double f0 = 0.0;
  double stiffness = 0.0;
  int misses = 0;
  double loudest = 0.0;  // the most power its strongest partial has had
  double last_reading = 0.0;
  int jumps = 0;  // readings in a row left out for jumping from the last one
  // Named with one or two partials clear of the noise (a sine, a tuning fork): see
  // real_partials().
  bool tone = false;
};

// A peak of a real level is within 20 dB of the strongest.
constexpr double REAL_LEVEL = 0.01;

// How many partials of `match` stand 16 dB clear of the noise.
std::size_t clear_partials(const HarmonicMatch& match, std::span<const SpectralPeak> peaks) {
  return static_cast<std::size_t>(std::count_if(
      match.partials.begin(), match.partials.end(),
      [&](auto p) { return peaks[p.peak].power >= STRONG_RATIO * peaks[p.peak].floor; }));
}

// The partials of `match` of a real level. A tone of one or two partials has no others: the
// peaks matched beside them are noise, whose phases wander, and would pull its reading, its
// stretch and with them where its partials are looked for.
HarmonicMatch real_partials(HarmonicMatch match, std::span<const SpectralPeak> peaks) {
  double strongest = 0.0;
  for (const MatchedPartial& p : match.partials) {
    strongest = std::max(strongest, peaks[p.peak].power);
  }
  std::erase_if(match.partials,
                [&](auto p) { return peaks[p.peak].power < REAL_LEVEL * strongest; });
  match.power = 0.0;
  for (const MatchedPartial& p : match.partials) {
    match.power += peaks[p.peak].power;
  }
  return match;
}

}  // namespace

struct PitchEngine::State {
  explicit State(double rate)
      : sample_rate(rate),
        hop(static_cast<std::size_t>(std::lround(rate * HOP_SECONDS))),
        frames(frame_size(rate)),
        window(frames.size(), hop),
        bin_hz(rate / static_cast<double>(frames.size())),
        top_bin(std::min(frames.size() / 2 + 1,
                         static_cast<std::size_t>(std::min(TOP_HZ, 0.45 * rate) / bin_hz) + 3)),
        search{LOWEST_F0, HIGHEST_F0, std::min(TOP_HZ, 0.45 * rate), bin_hz, MAX_PARTIALS},
        onsets(ONSET_HISTORY_HOPS, ONSET_REFRACTORY_HOPS) {}

  void analyse(std::vector<PitchReading>& readings);
  std::optional<HarmonicMatch> new_note(std::size_t length);
  std::optional<HarmonicMatch> pure_tone(std::size_t length) const;
  double harmonic_share(const HarmonicMatch& match, std::size_t length) const;
  bool resolved(double f0, std::size_t length) const;
  void track(const HarmonicMatch& match);
  std::optional<double> first_partial();
  bool echo_of_last(double f0) const;
  void forget_phases();
  void resume_after_hole();
  bool parted(double f0, std::size_t length) const;

  double sample_rate;
  std::size_t hop;
  FramePair frames;
  HopWindow window;
  double bin_hz;
  std::size_t top_bin;
  HarmonicSearch search;
  std::uint64_t onset = 0;  // where the sound analysed starts: the last onset's hop, or a hole
  std::int64_t frame = 0;
  std::int64_t onset_frame = 0;     // the frame of the last onset heard, or of the start
  std::int64_t plucked_frame = -1;  // the frame of the last onset heard
  // The note sounded when a hole came, and the window has not yet grown full again after it.
  bool resuming = false;
  // The series the peaks made in this frame and the last, named or not (0: none, or not looked
  // for): a note named in one frame is confirmed by the same series in the frame before it.
  double choice = 0.0;
  double previous_choice = 0.0;
  // The last note that ended, and when: what is left of a fading string (its octave, once the
  // fundamental has gone) is not a new note unless plucked.
  double last_f0 = 0.0;
  std::int64_t last_ended = 0;
  std::vector<double> floor;
  std::vector<double> band;
  std::vector<SpectralPeak> peaks;
  OnsetDetector onsets;
  Note note;
  std::array<PartialTrack, MAX_PARTIALS + 1> tracks;
  std::array<bool, MAX_PARTIALS + 1> tracked_now{};
  std::array<double, MAX_PARTIALS + 1> clearness{};  // the partial's power over its floor
  std::vector<PartialFrequency> measured;
};

void PitchEngine::State::forget_phases() {
  for (PartialTrack& t : tracks) {
    t.clear();
  }
}

// Nothing before a hole may be joined with what comes after it: a partial's phase moves on by
// its frequency times the hole, known only modulo 2π (and the hole's length only as well as the
// capture's clock tells it). So the window starts again after the hole and the phase tracks are
// dropped. But the note that sounded most likely sounds on: what is known of it (its pitch and
// stretch, confirmed, plucked or not, its loudest) is kept, and so is the onsets' history, so that
// a note plucked within the hole still shows as an onset and a note ringing on does not.
void PitchEngine::State::resume_after_hole() {
  frames.forget();
  forget_phases();
  onset = window.heard();
  resuming = note.active;
}

// Whether a window of `length` samples parts the partials of a note at `f0` well enough for its
// phases to be measured as finely as before a hole: a Blackman window's main lobe is 6 bins wide,
// so with 6 periods of the note in the window the lobes of neighbouring partials no longer
// overlap, and with 8 the phase at a peak is all but free of its neighbours'. In a shorter window
// a neighbour's lobe turns each peak's phase by a little that changes as the window grows, and
// the first steps of a track, bent so, put the reading a cent or more off for a tenth of a second.
bool PitchEngine::State::parted(double f0, std::size_t length) const {
  return static_cast<double>(length) >=
         std::min(static_cast<double>(frames.size()), RESUME_PERIODS * sample_rate / f0);
}

// Whether a note at `f0` can be told in a window of `length` samples: the window must hold 3¼
// periods of it, for its partials to stand apart, and of the lowest strong peak too. Until then
// that peak may be the fundamental of a low note whose partials the window does not part yet, and
// the series taken for a note only some of its harmonics (B0's third partial, at 93 Hz, makes a
// series of its own with its sixth and ninth). Noise is left out by level: 30 dB under the
// strongest peak.
bool PitchEngine::State::resolved(double f0, std::size_t length) const {
  double strongest = 0.0;
  for (const SpectralPeak& p : peaks) {
    strongest = std::max(strongest, p.power);
  }
  double lowest = f0;
  for (const SpectralPeak& p : peaks) {
    if (p.frequency >= LOWEST_F0 && p.power >= 1e-3 * strongest) {
      lowest = std::min(lowest, p.frequency);
      break;
    }
  }
  return static_cast<double>(length) >= MIN_PERIODS * sample_rate / lowest;
}

// The note the peaks make, if it has partials clear enough and has sounded long enough.
std::optional<HarmonicMatch> PitchEngine::State::new_note(std::size_t length) {
  std::optional<HarmonicMatch> match = choose_note(peaks, search);
  choice = match ? match->f0 : 0.0;
  if (!match) {
    return pure_tone(length);
  }
  // The series is chosen over all the peaks, since in a short window just after a pluck the
  // lobes of a low note's partials overlap and lift the floor between them, leaving only some
  // partials 16 dB clear of it; but noise makes such a peak once in thousands of bins, so a
  // note needs several, in its series: three under 400 Hz, where a guitar's notes have many, two
  // above, where the top strings' upper partials run out of the band. And the window must hold
  // three of its periods, for the partials to stand apart.
  const auto clear = std::count_if(match->partials.begin(), match->partials.end(), [&](auto p) {
    return peaks[p.peak].power >= STRONG_RATIO * peaks[p.peak].floor;
  });
  const std::ptrdiff_t needed = match->f0 < 400.0 ? 3 : 2;
  // And the window must hold enough periods of the lowest strong peak as well (resolved()).
  // And its partials must carry a good part of the sound's power, as a plucked string's do and
  // noise's scattered peaks never.
  constexpr double min_harmonic_share = 0.25;
  if (clear < needed || !resolved(match->f0, length) ||
      harmonic_share(*match, length) < min_harmonic_share) {
    // Too few partials for a string, but maybe a sine or a tone of two partials.
    std::optional<HarmonicMatch> tone = pure_tone(length);
    if (tone) {
      choice = tone->f0;
    }
    return tone;
  }
  return match;
}

// The share of the sound's power in the series' partials: each partial's power is its peak's
// times the window's equivalent noise bandwidth (1.73 bins for Blackman, times the lobes'
// widening).
double PitchEngine::State::harmonic_share(const HarmonicMatch& match, std::size_t length) const {
  const double lobe_scale = static_cast<double>(frames.size()) / static_cast<double>(length);
  double total = 0.0;
  const std::vector<double>& power = frames.power();
  for (std::size_t k = static_cast<std::size_t>(LOWEST_F0 / bin_hz); k < power.size(); ++k) {
    total += power[k];
  }
  double harmonic = 0.0;
  for (const MatchedPartial& p : match.partials) {
    harmonic += peaks[p.peak].power * 1.73 * lobe_scale;
  }
  return total > 0.0 ? harmonic / total : 0.0;
}

// A tone of one or two partials (a tuning fork, a sine from a tone generator) has too few for a
// string's series, but stands far clearer of the noise than any chance peak: 30 dB, where noise
// makes a peak 16 dB clear once in thousands of bins. Its lowest peak of a real level (within
// 20 dB of the strongest) is its first partial, and every peak of a real level is one of its
// partials: a string's series that lacks its own partials (the octave of a note whose odd
// partials stand among them) is not such a tone.
std::optional<HarmonicMatch> PitchEngine::State::pure_tone(std::size_t length) const {
  const auto strongest = std::max_element(
      peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.power < b.power; });
  if (strongest == peaks.end() || strongest->power < PURE_RATIO * strongest->floor) {
    return std::nullopt;
  }
  const double real = REAL_LEVEL * strongest->power;
  const auto lowest = std::find_if(peaks.begin(), peaks.end(), [&](const SpectralPeak& p) {
    return p.frequency >= LOWEST_F0 && p.power >= real;
  });
  if (lowest == peaks.end() || lowest->frequency > HIGHEST_F0) {
    return std::nullopt;
  }
  HarmonicMatch tone = match_harmonics(peaks, lowest->frequency, 0.0, search);
  const auto explained = std::count_if(tone.partials.begin(), tone.partials.end(),
                                       [&](auto p) { return peaks[p.peak].power >= real; });
  const auto real_peaks = std::count_if(peaks.begin(), peaks.end(), [&](const SpectralPeak& p) {
    return p.frequency >= LOWEST_F0 && p.power >= real;
  });
  constexpr double min_tone_share = 0.5;
  if (explained < real_peaks || !resolved(tone.f0, length) ||
      harmonic_share(tone, length) < min_tone_share) {
    return std::nullopt;
  }
  return tone;
}

// Whether a note at `f0` could be what remains of the last note, ended within two seconds: the
// same note, or a whole multiple or fraction of it.
bool PitchEngine::State::echo_of_last(double f0) const {
  constexpr std::int64_t memory_frames = 200;
  return last_f0 > 0.0 && frame - last_ended < memory_frames &&
         (std::abs(cents(f0, last_f0)) <= SAME_NOTE_CENTS || harmonic_of(f0, last_f0));
}

// Extends the phase track of each partial found in this frame (see the top of the file).
void PitchEngine::State::track(const HarmonicMatch& match) {
  tracked_now.fill(false);
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  for (const MatchedPartial& p : match.partials) {
    const SpectralPeak& peak = peaks[p.peak];
    tracks[p.number].extend(
        frame, phase_step(frames.bins()[peak.bin], frames.previous_bins()[peak.bin], peak.frequency,
                          hop_seconds));
    tracked_now[p.number] = true;
    clearness[p.number] = peak.power / peak.floor;
  }
}

// The first partial from the partials' tracks, if any has two frames or more.
std::optional<double> PitchEngine::State::first_partial() {
  measured.clear();
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  for (int n = 1; n <= MAX_PARTIALS; ++n) {
    if (tracked_now[n]) {
      if (const std::optional<PartialFrequency> partial =
              track_frequency(tracks[n], n, clearness[n], hop_seconds)) {
        measured.push_back(*partial);
      }
    }
  }
  if (measured.empty()) {
    return std::nullopt;
  }
  const StringFit fit = fit_string_robust(measured, note.stiffness);
  // One partial alone reads a note only high up, where a string has few in the band; lower down
  // it is what is left of a fading note, too little to trust.
  constexpr double one_partial_above = 700.0;
  // A tone of one or two partials is read from one.
  if (measured.size() < 2 && fit.f0 < one_partial_above && !note.tone) {
    return std::nullopt;
  }
  // The next frame's partials are looked for from this fit, unless it strays (a fit from the
  // first frames of a note, on partials that are not yet all there).
  if (std::abs(cents(fit.f0, note.f0)) < 30.0) {
    note.f0 = fit.f0;
    note.stiffness = fit.stiffness;
  }
  // A reading only as sure as 2 cents: late in a note's fade, with its last partials deep in
  // noise, the phases wander and the fit with them.
  // Just after the pluck the fit is young, its phases few, and a reading to within 10 cents
  // names the note and says which way to turn.
  const double max_spread = frame - onset_frame < SETTLING_FRAMES ? 10.0 : 2.0;
  if (fit.spread > max_spread) {
    return std::nullopt;
  }
  return fit.first_partial();
}

void PitchEngine::State::analyse(std::vector<PitchReading>& readings) {
  if (onsets.update(window.hop_energy())) {
    resuming = false;
    onset = window.heard() - hop;
    onset_frame = frame;
    plucked_frame = frame;
    forget_phases();
  }
  const std::size_t length = window.frame_length(onset, frames.size());
  std::optional<HarmonicMatch> current;
  if (static_cast<double>(length) >= MIN_WINDOW_SECONDS * sample_rate) {
    frames.transform(window.samples(), hop, length, top_bin);
    const std::vector<double>& power = frames.power();
    const double lobe_scale = static_cast<double>(frames.size()) / static_cast<double>(length);
    search.bin_hz = bin_hz * lobe_scale;
    // The noise floor is made afresh while the window grows, then every 40 ms.
    constexpr std::int64_t floor_frames = 4;
    const bool refresh_floor = length != frames.previous_length() || frame % floor_frames == 0;
    find_peaks(power, bin_hz, lobe_scale, 0.8 * LOWEST_F0, search.top_hz, WEAK_RATIO, refresh_floor,
               floor, band, peaks);
    // Under a sound with next to no noise (a sine made digitally), the window's side lobes, 58 dB
    // and more under a component, rise clear of the floor as peaks of their own: none is a
    // partial more than 55 dB under the strongest peak. (The first side lobes, as the bins fall
    // on them, come to within 57 dB; while the window grows after a start they sweep past where
    // a note an octave down would have its first and third partials, and were named so.)
    double loudest_peak = 0.0;
    for (const SpectralPeak& p : peaks) {
      loudest_peak = std::max(loudest_peak, p.power);
    }
    constexpr double side_lobes = 3.16e-6;
    std::erase_if(peaks,
                  [&](const SpectralPeak& p) { return p.power < side_lobes * loudest_peak; });

    // A note is looked for afresh while there is none, for 300 ms after an onset, and every
    // 80 ms while one sounds (a note changed without a new pluck, by a slide or a hammer-on);
    // in between the note's own series is followed, which costs a fraction of the search. After
    // a hole, too, until the window is full again, the note may change as after a pluck: one
    // plucked within the hole is heard as an onset only if it is louder than what it followed,
    // and the note kept over the hole would explain the partials of its octave.
    const bool settling = frame - onset_frame < SETTLING_FRAMES;
    const bool look_anew = !note.active || settling || resuming || frame % RECHECK_FRAMES == 0;
    choice = 0.0;
    std::optional<HarmonicMatch> fresh = look_anew ? new_note(length) : std::nullopt;
    if (note.active) {
      HarmonicMatch kept = match_harmonics(peaks, note.f0, note.stiffness, search);
      if (note.tone) {
        kept = real_partials(std::move(kept), peaks);
      }
      const bool clear = std::any_of(kept.partials.begin(), kept.partials.end(), [&](auto p) {
        return peaks[p.peak].power >= KEEP_RATIO * peaks[p.peak].floor;
      });
      // A note fades out when its strongest partial is 40 dB under what it was at its loudest:
      // past that, in any noise, its last partials are lost among noise peaks that would pass
      // for them.
      double strongest = 0.0;
      for (const MatchedPartial& p : kept.partials) {
        strongest = std::max(strongest, peaks[p.peak].power);
      }
      note.loudest = std::max(note.loudest, strongest);
      if (clear && strongest >= FADED * note.loudest) {
        current = std::move(kept);
      }
    }
    const bool same =
        fresh && note.active && std::abs(cents(fresh->f0, note.f0)) <= SAME_NOTE_CENTS;
    if (same) {
      note.confirmed = true;
    } else if (fresh && (!current || settling || resuming || fresh->power > 2.0 * current->power) &&
               (frame - plucked_frame < SETTLING_FRAMES || resuming ||
                !(note.active ? harmonic_of(fresh->f0, note.f0) : echo_of_last(fresh->f0)))) {
      const bool confirmed =
          previous_choice > 0.0 && std::abs(cents(fresh->f0, previous_choice)) <= SAME_NOTE_CENTS;
      note = Note{true,      confirmed,        settling && plucked_frame == onset_frame,
                  fresh->f0, fresh->stiffness, 0};
      constexpr std::size_t tone_partials = 2;
      note.tone = clear_partials(*fresh, peaks) <= tone_partials;
      if (note.tone) {
        // Two partials do not tell a stretch; the one the noise's peaks made is dropped.
        fresh = real_partials(std::move(*fresh), peaks);
        fresh->stiffness = 0.0;
        note.stiffness = 0.0;
      }
      forget_phases();
      current = std::move(fresh);
    }
  }

  if (resuming && length == frames.size()) {
    resuming = false;
  }
  if (current && resuming && !parted(note.f0, length)) {
    // The note is there, but its phases are not tracked until the window parts its partials.
    note.misses = 0;
    forget_phases();
  } else if (current) {
    note.misses = 0;
    track(*current);
    const std::optional<double> f1 = first_partial();
    // Hum is never read: a sound not plucked is not read within 8 cents of the grid (the notes
    // of a guitar or bass in tune lie 35 cents or more from it), nor within 20 cents until its
    // phases have run half a second, as early readings may stray that far.
    const double off_mains = f1 ? cents_off_mains(*f1) : 0.0;
    const bool settled = std::any_of(tracks.begin(), tracks.end(), [](const PartialTrack& t) {
      return t.length() == PartialTrack::CAPACITY;
    });
    // A string's pitch glides by a few cents a frame at most: a reading that jumps by more, once
    // the pluck is past, is a fit thrown by a partial lost in noise, and is left out (unless the
    // jump holds for 50 ms).
    constexpr double max_step_cents = 15.0;
    constexpr int max_jumps = 5;
    const bool settling = frame - onset_frame < SETTLING_FRAMES;
    const bool jump = f1 && note.last_reading > 0.0 && !settling &&
                      std::abs(cents(*f1, note.last_reading)) > max_step_cents &&
                      note.jumps < max_jumps;
    if (jump) {
      ++note.jumps;
    } else if (f1 && note.confirmed && resolved(note.f0, length) &&
               (note.plucked || (off_mains > 8.0 && (off_mains > 20.0 || settled)))) {
      readings.push_back({static_cast<double>(window.heard()) / sample_rate, *f1});
      note.last_reading = *f1;
      note.jumps = 0;
    }
  } else if (note.active && (!resuming || parted(note.f0, length)) && ++note.misses > MAX_MISSES) {
    // (After a hole the note is not missed while the window is too short to find it in.)
    note.active = false;
    last_f0 = note.f0;
    last_ended = frame;
  }
  frames.next(length);
  previous_choice = length > 0 ? choice : 0.0;
  ++frame;
}

PitchEngine::PitchEngine(double sample_rate) : state_(std::make_unique<State>(sample_rate)) {}

PitchEngine::~PitchEngine() = default;

void PitchEngine::feed(std::span<const float> samples, std::vector<PitchReading>& readings) {
  // Samples that are not sound (NaN, infinite, absurd) are a hole, as lost capture is.
  split_sound(
      samples,
      [&](std::span<const float> sound) {
        state_->window.feed(sound, [&] { state_->analyse(readings); });
      },
      [&](std::size_t missing) { skip(missing); });
}

void PitchEngine::skip(std::size_t frames) {
  state_->window.skip(frames);
  state_->resume_after_hole();
}

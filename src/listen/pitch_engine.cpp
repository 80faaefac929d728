#include "listen/pitch_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>

#include "listen/harmonic_match.h"
#include "listen/onset_detector.h"
#include "listen/partial_track.h"
#include "listen/spectral_peaks.h"
#include "listen/spectrum.h"
#include "listen/string_fit.h"

// How the engine hears a note, frame by frame (a frame every 10 ms of audio):
//
// 1. A Hann-windowed FFT of the last ~170 ms (the power of two at or above 0.16 s of samples):
//    long enough to part the partials of B0, 31 Hz apart, by five bins.
// 2. The peaks that stand 20 dB above the local noise floor start notes; those 12 dB above it
//    keep a note going as it fades.
// 3. The note is the harmonic series, stretched as a stiff string's, that best explains the
//    strong peaks, judged on all its partials so that a weak fundamental, a string ringing in
//    sympathy or a lone component an octave down do not move its octave (harmonic_match.cpp).
//    A new note must have sounded 3.5 of its periods since the onset, so that its partials
//    are resolved before it is named.
// 4. Each partial's phase at its peak bin is unwrapped from frame to frame: a steady partial's
//    phase turns by exactly 2π·f·H per hop of H seconds, whatever the note's decay does to the
//    window (an exponential decay only scales the bins). A line through a partial's phases over
//    up to half a second gives its frequency to a small fraction of a cent; frames whose window
//    still holds the onset are left out of the line once enough later ones exist.
// 5. The stiff-string model f_n = n·f0·√(1 + B·n²) is fitted by weighted least squares over the
//    partials' frequencies (string_fit.cpp), and the reading is the first partial f0·√(1 + B).
// 6. No reading for sounds on the mains' harmonic grid (steady hum), which no onset starts.

namespace {

constexpr double HOP_SECONDS = 0.01;
constexpr double FRAME_SECONDS = 0.16;
constexpr int MAX_PARTIALS = 24;
constexpr double LOWEST_F0 = 25.0;      // under B0 (30.9 Hz), with room to read it flat
constexpr double HIGHEST_F0 = 1400.0;   // over E6, the 24th fret of a guitar's top string
constexpr double TOP_HZ = 5000.0;       // partials looked for up to here
constexpr double STRONG_RATIO = 100.0;  // 20 dB over the floor: noise never reaches it
constexpr double WEAK_RATIO = 15.85;    // 12 dB
constexpr double KEEP_RATIO = 31.6;     // 15 dB: a fading note needs one partial this clear
constexpr int MAX_MISSES = 2;           // frames without its partials before a note ends
constexpr double SAME_NOTE_CENTS = 50.0;
constexpr double MIN_PERIODS = 3.5;
constexpr double MIN_NOTE_SECONDS = 0.04;

std::size_t frame_size(double sample_rate) {
  std::size_t size = 256;
  while (static_cast<double>(size) < FRAME_SECONDS * sample_rate) {
    size *= 2;
  }
  return size;
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// Steady hum sits on exact multiples of 50 or 60 Hz, within the grid's few-cent drift; a
// string is read there only if it is plucked with its stretched partials off the grid.
bool on_mains_grid(double f) {
  constexpr double TOLERANCE_CENTS = 6.0;
  for (const double mains : {50.0, 60.0}) {
    const double k = std::round(f / mains);
    if (k >= 1.0 && k <= 8.0 && std::abs(cents(f, k * mains)) < TOLERANCE_CENTS) {
      return true;
    }
  }
  return false;
}

struct Note {
  bool active = false;
  double f0 = 0.0;
  double stiffness = 0.0;
  int misses = 0;
};

}  // namespace

struct PitchEngine::State {
  explicit State(double rate)
      : sample_rate(rate),
        hop(static_cast<std::size_t>(std::lround(rate * HOP_SECONDS))),
        spectrum(frame_size(rate)),
        window(spectrum.size(), 0.0F),
        bin_hz(rate / static_cast<double>(spectrum.size())),
        search{LOWEST_F0, HIGHEST_F0, std::min(TOP_HZ, 0.45 * rate), bin_hz, MAX_PARTIALS} {}

  void analyse(std::vector<PitchReading>& readings);
  std::optional<HarmonicMatch> new_note();
  void track(const HarmonicMatch& match);
  std::optional<double> first_partial();
  void restart();

  double sample_rate;
  std::size_t hop;
  Spectrum spectrum;
  std::vector<float> window;  // the frame's samples, oldest first; the hop's are filled in last
  double bin_hz;
  HarmonicSearch search;
  std::size_t hop_filled = 0;
  std::uint64_t samples = 0;  // input so far, skipped frames included
  std::int64_t frame = 0;
  std::int64_t onset_frame = 0;
  std::vector<std::complex<double>> bins;
  std::vector<std::complex<double>> previous_bins;
  std::vector<double> power;
  std::vector<double> floor;
  std::vector<SpectralPeak> peaks;
  std::vector<SpectralPeak> strong;
  OnsetDetector onsets;
  Note note;
  std::array<PartialTrack, MAX_PARTIALS + 1> tracks;
  std::array<bool, MAX_PARTIALS + 1> tracked_now{};
  std::array<double, MAX_PARTIALS + 1> clearness{};  // the partial's power over its floor
  std::vector<PartialFrequency> measured;
};

void PitchEngine::State::restart() {
  std::fill(window.begin(), window.end(), 0.0F);
  hop_filled = 0;
  previous_bins.clear();
  onsets.clear();
  note = Note{};
  for (PartialTrack& t : tracks) {
    t.clear();
  }
  onset_frame = frame;
}

// The note the strong peaks make, if it has partials enough and has sounded long enough.
std::optional<HarmonicMatch> PitchEngine::State::new_note() {
  std::optional<HarmonicMatch> match = choose_note(strong, search);
  if (!match) {
    return std::nullopt;
  }
  // Three partials under 400 Hz, where a guitar's notes have many; two above, where the top
  // strings' upper partials run out of the band.
  const std::size_t needed = match->f0 < 400.0 ? 3 : 2;
  const double age =
      static_cast<double>(frame - onset_frame + 1) * static_cast<double>(hop) / sample_rate;
  if (match->partials.size() < needed ||
      age < std::max(MIN_NOTE_SECONDS, MIN_PERIODS / match->f0)) {
    return std::nullopt;
  }
  return match;
}

// Extends the phase track of each partial found in this frame (see the top of the file).
void PitchEngine::State::track(const HarmonicMatch& match) {
  tracked_now.fill(false);
  if (previous_bins.empty()) {
    return;
  }
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  for (const MatchedPartial& p : match.partials) {
    const SpectralPeak& peak = peaks[p.peak];
    const std::size_t k = peak.bin;
    const double n = p.number;
    const double expected = 2.0 * std::numbers::pi * n * note.f0 *
                            std::sqrt(1.0 + note.stiffness * n * n) * hop_seconds;
    const double turned = std::arg(bins[k] * std::conj(previous_bins[k]));
    // The measured turn is known modulo 2π; the expected one picks the turn: unambiguous while
    // the partial is within half the hop rate (50 Hz) of where it is expected.
    const double step = expected + std::remainder(turned - expected, 2.0 * std::numbers::pi);
    tracks[p.number].extend(frame, step);
    tracked_now[p.number] = true;
    clearness[p.number] = peak.power / peak.floor;
  }
}

// The first partial from the partials' tracks, if any has two frames or more.
std::optional<double> PitchEngine::State::first_partial() {
  measured.clear();
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  // The first frame whose window lies wholly after the onset.
  const std::int64_t clean_from =
      onset_frame + static_cast<std::int64_t>((window.size() + hop - 1) / hop);
  constexpr std::size_t MIN_CLEAN_POINTS = 4;
  for (int n = 1; n <= MAX_PARTIALS; ++n) {
    if (!tracked_now[n]) {
      continue;
    }
    const std::optional<PartialTrack::Slope> slope = tracks[n].slope(clean_from, MIN_CLEAN_POINTS);
    if (!slope) {
      continue;
    }
    // A frame's phase varies by about 1/√(2·SNR) radians, plus a little that neighbouring
    // partials put on it; a line through L frames has slope variance σ²·12 / (L·(L² - 1)).
    const double phase_variance = 0.5 / clearness[n] + 1e-5;
    const auto points = static_cast<double>(slope->points);
    const double slope_variance = phase_variance * 12.0 / (points * (points * points - 1.0));
    const double hz_per_radian = 1.0 / (2.0 * std::numbers::pi * hop_seconds);
    measured.push_back({n, slope->radians_per_frame * hz_per_radian,
                        1.0 / (slope_variance * hz_per_radian * hz_per_radian)});
  }
  if (measured.empty()) {
    return std::nullopt;
  }
  const StringFit fit = fit_string(measured, note.stiffness);
  // Guard the next frame's expectations against a wild early fit.
  if (std::abs(cents(fit.f0, note.f0)) < 30.0) {
    note.f0 = fit.f0;
    note.stiffness = fit.stiffness;
  }
  return fit.first_partial();
}

void PitchEngine::State::analyse(std::vector<PitchReading>& readings) {
  double energy = 0.0;
  for (std::size_t i = window.size() - hop; i < window.size(); ++i) {
    energy += static_cast<double>(window[i]) * static_cast<double>(window[i]);
  }
  const bool onset = onsets.update(energy);
  if (onset) {
    onset_frame = frame;
    for (PartialTrack& t : tracks) {
      t.clear();
    }
  }

  spectrum.transform(window, bins);
  const auto top_bin = std::min(bins.size(), static_cast<std::size_t>(search.top_hz / bin_hz) + 3);
  power.resize(top_bin);
  for (std::size_t k = 0; k < top_bin; ++k) {
    power[k] = std::norm(bins[k]);
  }
  find_peaks(power, bin_hz, 0.8 * LOWEST_F0, search.top_hz, WEAK_RATIO, floor, peaks);
  strong.clear();
  std::copy_if(peaks.begin(), peaks.end(), std::back_inserter(strong),
               [](const SpectralPeak& p) { return p.power >= STRONG_RATIO * p.floor; });

  std::optional<HarmonicMatch> fresh = new_note();
  std::optional<HarmonicMatch> current;
  if (note.active) {
    HarmonicMatch kept = match_harmonics(peaks, note.f0, note.stiffness, search);
    const bool clear = std::any_of(kept.partials.begin(), kept.partials.end(), [&](auto p) {
      return peaks[p.peak].power >= KEEP_RATIO * peaks[p.peak].floor;
    });
    if (clear) {
      current = std::move(kept);
    }
  }
  const bool recent_onset = frame - onset_frame < 30;
  if (fresh && (!note.active || std::abs(cents(fresh->f0, note.f0)) > SAME_NOTE_CENTS) &&
      (!current || recent_onset || fresh->power > 2.0 * current->power)) {
    // A new note: its own series, matched again over the weaker peaks too.
    note = Note{true, fresh->f0, fresh->stiffness, 0};
    for (PartialTrack& t : tracks) {
      t.clear();
    }
    current = match_harmonics(peaks, note.f0, note.stiffness, search);
  }

  if (current) {
    note.misses = 0;
    track(*current);
    const std::optional<double> f1 = first_partial();
    if (f1 && !on_mains_grid(*f1)) {
      readings.push_back({static_cast<double>(samples) / sample_rate, *f1});
    }
  } else if (note.active && ++note.misses > MAX_MISSES) {
    note.active = false;
  }
  previous_bins.swap(bins);
  ++frame;
}

PitchEngine::PitchEngine(double sample_rate) : state_(std::make_unique<State>(sample_rate)) {}

PitchEngine::~PitchEngine() = default;

void PitchEngine::feed(std::span<const float> samples, std::vector<PitchReading>& readings) {
  State& s = *state_;
  const std::size_t hop_start = s.window.size() - s.hop;
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), s.hop - s.hop_filled);
    std::copy_n(samples.begin(), count,
                s.window.begin() + static_cast<std::ptrdiff_t>(hop_start + s.hop_filled));
    s.hop_filled += count;
    s.samples += count;
    samples = samples.subspan(count);
    if (s.hop_filled == s.hop) {
      s.analyse(readings);
      std::copy(s.window.begin() + static_cast<std::ptrdiff_t>(s.hop), s.window.end(),
                s.window.begin());
      s.hop_filled = 0;
    }
  }
}

// Nothing before the hole may be read with what comes after it: the frame starts empty, as at
// the start of the input, and the note, its phases and the onset history are dropped.
void PitchEngine::skip(std::size_t frames) {
  state_->samples += frames;
  state_->restart();
}

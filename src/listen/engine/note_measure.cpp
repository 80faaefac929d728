#include "listen/engine/note_measure.h"

#include <algorithm>
#include <span>

#include "listen/engine/spectral_peaks.h"

namespace {

// A tone of one or two partials stands this far clear of the noise (30 dB): see pure_tone().
constexpr double PURE_RATIO = 1000.0;
// A peak of a real level is within 20 dB of the strongest.
constexpr double REAL_LEVEL = 0.01;
// A peak of the note's, not noise's, is within 30 dB of the strongest: noise, 30 dB under the
// note at its loudest and spread over the whole band, makes no peak that strong.
constexpr double NOTE_LEVEL = 1e-3;
// A note is told once the window holds 3¼ of its periods (see resolves()).
constexpr double MIN_PERIODS = 3.25;
// After a hole, the periods of the note the window must hold before its phases are tracked again
// (see parts()).
constexpr double RESUME_PERIODS = 6.5;
// A note needs this many partials 16 dB clear: noise makes such a peak once in thousands of bins,
// and a guitar's notes have many under 400 Hz, while above it the top strings' upper partials
// run out of the band.
constexpr int CLEAR_PARTIALS_LOW = 3;
constexpr int CLEAR_PARTIALS_HIGH = 2;
constexpr double FEW_PARTIALS_ABOVE_HZ = 400.0;
// A plucked string's partials carry a good part of the sound's power, noise's scattered peaks
// never; a pure tone's carry most of it.
constexpr double MIN_HARMONIC_SHARE = 0.25;
constexpr double MIN_TONE_SHARE = 0.5;
// A Blackman window's equivalent noise bandwidth, in bins: a partial's power is its peak bin's
// times this.
constexpr double BLACKMAN_BANDWIDTH = 1.73;

// How many partials of `match` stand 16 dB clear of the noise.
int clear_partials(const HarmonicMatch& match, std::span<const SpectralPeak> peaks) {
  return static_cast<int>(std::count_if(match.partials.begin(), match.partials.end(), [&](auto p) {
    return peaks[p.peak].power >= STRONG_RATIO * peaks[p.peak].floor;
  }));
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

SeriesFound found(const HarmonicMatch& match, std::span<const SpectralPeak> peaks) {
  return {match.f0, match.stiffness, match.power, clear_partials(match, peaks)};
}

}  // namespace

NoteMeasure::NoteMeasure(double sample_rate, std::size_t transform_size,
                         const HarmonicSearch& search)
    : sample_rate_(sample_rate), transform_size_(transform_size), search_(search) {}

void NoteMeasure::set_frame(const Frame& frame) {
  frame_ = &frame;
  search_.bin_hz = frame.peak_bin_hz;
  fresh_.reset();
}

// The series is chosen over all the peaks, since in a short window just after a pluck the lobes
// of a low note's partials overlap and lift the floor between them, leaving only some partials
// 16 dB clear of it; but a note needs several such, in its series, the frame must hold enough of
// its periods, and its partials must carry a good part of the sound. Failing that, it may be a
// pure tone.
SeriesLook NoteMeasure::look() {
  const std::span<const SpectralPeak> peaks = frame_->peaks;
  std::optional<HarmonicMatch> match = choose_note(peaks, search_);
  SeriesLook look;
  look.series_f0 = match ? match->f0 : 0.0;
  if (match) {
    const int needed = match->f0 < FEW_PARTIALS_ABOVE_HZ ? CLEAR_PARTIALS_LOW : CLEAR_PARTIALS_HIGH;
    if (clear_partials(*match, peaks) < needed || !resolves(match->f0) ||
        harmonic_share(*match) < MIN_HARMONIC_SHARE) {
      match = pure_tone();
      if (match) {
        look.series_f0 = match->f0;
      }
    }
  } else {
    match = pure_tone();
  }
  fresh_ = std::move(match);
  if (fresh_) {
    look.note = found(*fresh_, peaks);
  }
  return look;
}

SeriesKept NoteMeasure::keep(double f0, double stiffness, bool tone) {
  const std::span<const SpectralPeak> peaks = frame_->peaks;
  kept_ = match_harmonics(peaks, f0, stiffness, search_);
  if (tone) {
    kept_ = real_partials(std::move(kept_), peaks);
  }
  SeriesKept kept;
  kept.power = kept_.power;
  for (const MatchedPartial& p : kept_.partials) {
    if (peaks[p.peak].power >= KEEP_RATIO * peaks[p.peak].floor) {
      kept.clear = true;
      kept.clear_numbers.push_back(p.number);
    }
    kept.strongest = std::max(kept.strongest, peaks[p.peak].power);
  }
  return kept;
}

// The window must hold 3¼ periods of the note, for its partials to stand apart, and of the
// lowest strong peak too. Until then that peak may be the fundamental of a low note whose
// partials the window does not part yet, and the series taken for a note only some of its
// harmonics (B0's third partial, at 93 Hz, makes a series of its own with its sixth and ninth).
bool NoteMeasure::resolves(double f0) {
  const std::span<const SpectralPeak> peaks = frame_->peaks;
  double strongest = 0.0;
  for (const SpectralPeak& p : peaks) {
    strongest = std::max(strongest, p.power);
  }
  double lowest = f0;
  for (const SpectralPeak& p : peaks) {
    if (p.frequency >= search_.lowest_f0 && p.power >= NOTE_LEVEL * strongest) {
      lowest = std::min(lowest, p.frequency);
      break;
    }
  }
  return static_cast<double>(frame_->length) >= MIN_PERIODS * sample_rate_ / lowest;
}

// A Blackman window's main lobe is 6 bins wide, so with 6 periods of the note in the window the
// lobes of neighbouring partials no longer overlap, and with 6½ the phase at a peak is all but
// free of its neighbours' (a steady note reads within a few hundredths of a cent of itself, and
// the low E string reads again 90 ms after the hole). In a shorter window a neighbour's lobe
// turns each peak's phase by a little that changes as the window grows, and the first steps of a
// track, bent so, put the reading a cent or more off for a tenth of a second.
bool NoteMeasure::parts(double f0) {
  return static_cast<double>(frame_->length) >=
         std::min(static_cast<double>(transform_size_), RESUME_PERIODS * sample_rate_ / f0);
}

std::optional<NoteFit> NoteMeasure::measure(bool fresh, bool tone, double prior_stiffness) {
  if (fresh && tone) {
    // Two partials do not tell a stretch; the one the noise's peaks made is dropped.
    fresh_ = real_partials(std::move(*fresh_), frame_->peaks);
    fresh_->stiffness = 0.0;
  }
  track(fresh ? *fresh_ : kept_);
  measured_.clear();
  for (int n = 1; n <= MAX_PARTIALS; ++n) {
    if (tracked_now_[n]) {
      if (const std::optional<PartialFrequency> partial =
              track_frequency(tracks_[n], n, clearness_[n], frame_->hop_seconds)) {
        measured_.push_back(*partial);
      }
    }
  }
  if (measured_.empty()) {
    return std::nullopt;
  }
  const StringFit fit = fit_string_robust(measured_, prior_stiffness);
  const bool settled = std::any_of(tracks_.begin(), tracks_.end(), [](const PartialTrack& t) {
    return t.length() == PartialTrack::CAPACITY;
  });
  return NoteFit{fit.f0, fit.stiffness, fit.spread, fit.first_partial(), measured_.size(), settled};
}

void NoteMeasure::forget_phases() {
  for (PartialTrack& t : tracks_) {
    t.clear();
  }
}

// A tone of one or two partials (a tuning fork, a sine from a tone generator) has too few for a
// string's series, but stands far clearer of the noise than any chance peak: 30 dB, where noise
// makes a peak 16 dB clear once in thousands of bins. Its lowest peak of a real level (within
// 20 dB of the strongest) is its first partial, and every peak of a real level is one of its
// partials: a string's series that lacks its own partials (the octave of a note whose odd
// partials stand among them) is not such a tone.
std::optional<HarmonicMatch> NoteMeasure::pure_tone() {
  const std::span<const SpectralPeak> peaks = frame_->peaks;
  const auto strongest = std::max_element(
      peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.power < b.power; });
  if (strongest == peaks.end() || strongest->power < PURE_RATIO * strongest->floor) {
    return std::nullopt;
  }
  const double real = REAL_LEVEL * strongest->power;
  const auto is_real = [&](const SpectralPeak& p) {
    return p.frequency >= search_.lowest_f0 && p.power >= real;
  };
  const auto lowest = std::find_if(peaks.begin(), peaks.end(), is_real);
  if (lowest == peaks.end() || lowest->frequency > search_.highest_f0) {
    return std::nullopt;
  }
  HarmonicMatch tone = match_harmonics(peaks, lowest->frequency, 0.0, search_);
  const auto explained = std::count_if(tone.partials.begin(), tone.partials.end(),
                                       [&](auto p) { return peaks[p.peak].power >= real; });
  const auto real_peaks = std::count_if(peaks.begin(), peaks.end(), is_real);
  if (explained < real_peaks || !resolves(tone.f0) || harmonic_share(tone) < MIN_TONE_SHARE) {
    return std::nullopt;
  }
  return tone;
}

// The share of the sound's power in the series' partials: each partial's power is its peak's
// times the window's equivalent noise bandwidth, widened as the frame is shorter than the
// transform.
double NoteMeasure::harmonic_share(const HarmonicMatch& match) const {
  double total = 0.0;
  const std::vector<double>& power = frame_->pair->power();
  for (auto k = static_cast<std::size_t>(search_.lowest_f0 / frame_->bin_hz); k < power.size();
       ++k) {
    total += power[k];
  }
  double harmonic = 0.0;
  for (const MatchedPartial& p : match.partials) {
    harmonic += frame_->peaks[p.peak].power * BLACKMAN_BANDWIDTH * frame_->lobe_scale;
  }
  return total > 0.0 ? harmonic / total : 0.0;
}

// Extends the phase track of each partial of `match` found in this frame.
void NoteMeasure::track(const HarmonicMatch& match) {
  tracked_now_.fill(false);
  for (const MatchedPartial& p : match.partials) {
    const SpectralPeak& peak = frame_->peaks[p.peak];
    tracks_[p.number].extend(frame_->index, phase_step(frame_->pair->bins()[peak.bin],
                                                       frame_->pair->previous_bins()[peak.bin],
                                                       peak.frequency, frame_->hop_seconds));
    tracked_now_[p.number] = true;
    clearness_[p.number] = peak.power / peak.floor;
  }
}

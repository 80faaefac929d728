#include "listen/engine/harmonic_match.h"

#include <algorithm>
#include <cmath>

#include "listen/engine/string_fit.h"

namespace {

// The peaks a candidate series may start from: the strongest few carry the note.
constexpr std::size_t SEED_PEAKS = 8;
// A seed peak may be any of the first partials of its note.
constexpr int SEED_DIVISORS = 8;

// The peak nearest `frequency` within `tolerance`, if any; the peaks are in frequency order.
std::optional<std::size_t> nearest_peak(std::span<const SpectralPeak> peaks, double frequency,
                                        double tolerance) {
  const auto above =
      std::lower_bound(peaks.begin(), peaks.end(), frequency,
                       [](const SpectralPeak& p, double f) { return p.frequency < f; });
  std::optional<std::size_t> best;
  double best_distance = tolerance;
  const auto consider = [&](auto it) {
    const double distance = std::abs(it->frequency - frequency);
    if (distance <= best_distance) {
      best_distance = distance;
      best = static_cast<std::size_t>(it - peaks.begin());
    }
  };
  if (above != peaks.end()) {
    consider(above);
  }
  if (above != peaks.begin()) {
    consider(std::prev(above));
  }
  return best;
}

// Power of the partials of `low` that the series `high`, `m` times higher, also has, and of
// those it has alone, each as a mean over the partial numbers where it could have them. A partial
// is shared if its peak is one of `high`'s, whatever its number: a series fitted with too much
// stretch numbers some of the higher one's partials as its own (its 21st on the other's 11th).
struct Split {
  double shared_mean;
  double own_mean;
  int own_found;
  int own_slots_below;  // its own partial numbers under the highest shared one of a real level
  bool own_bottom;      // its first or second partial found
  bool own_odd_low;     // its first, third or fifth partial found
  int own_beside;       // its own partials with a shared one either side of them, by number
  int own_level;        // those of them within 10 dB of the weaker shared one beside them
};

Split split_by_multiple(const HarmonicMatch& low, const HarmonicMatch& high,
                        std::span<const SpectralPeak> peaks, int m, double least_power) {
  const auto in_high = [&](const MatchedPartial& p) {
    return std::any_of(high.partials.begin(), high.partials.end(),
                       [&](const MatchedPartial& h) { return h.peak == p.peak; });
  };
  int top = 0;
  int top_shared = 0;
  for (const MatchedPartial& p : low.partials) {
    top = std::max(top, p.number);
    if (p.number % m == 0 && in_high(p) && peaks[p.peak].power >= least_power) {
      top_shared = std::max(top_shared, p.number);
    }
  }
  // The power of its partial `n` if the higher series shares it, else 0.
  const auto shared_at = [&](int n) {
    for (const MatchedPartial& p : low.partials) {
      if (p.number == n && in_high(p)) {
        return peaks[p.peak].power;
      }
    }
    return 0.0;
  };
  constexpr int low_odd = 5;
  constexpr double level = 0.1;  // -10 dB
  int own_beside = 0;
  int own_level = 0;
  double shared = 0.0;
  double own = 0.0;
  int own_found = 0;
  bool own_bottom = false;
  bool own_odd_low = false;
  for (const MatchedPartial& p : low.partials) {
    if (in_high(p)) {
      shared += peaks[p.peak].power;
    } else if (peaks[p.peak].power >= least_power) {
      // Only peaks of a real level: noise fills the gaps of a series by chance.
      own += peaks[p.peak].power;
      ++own_found;
      own_bottom = own_bottom || p.number <= 2;
      own_odd_low = own_odd_low || (p.number % 2 == 1 && p.number <= low_odd);
      const double below = shared_at(p.number / m * m);
      const double above = shared_at((p.number / m + 1) * m);
      if (below > 0.0 || above > 0.0) {
        const double weaker =
            below > 0.0 && above > 0.0 ? std::min(below, above) : std::max(below, above);
        ++own_beside;
        own_level += peaks[p.peak].power >= level * weaker ? 1 : 0;
      }
    }
  }
  const int shared_slots = std::max(1, top / m);
  const int own_slots = std::max(1, top - top / m);
  return {
      shared / shared_slots, own / own_slots, own_found, top_shared - top_shared / m, own_bottom,
      own_odd_low,           own_beside,      own_level};
}

// Whether the lower series `low` (a subharmonic of `high` by `m`) is the note rather than `high`.
// A real note's odd partials (or, for m = 3, those that are not multiples of 3) stand among the
// others at a comparable level even when its fundamental is a tenth of its octave: their power
// per partial number within 10 dB of the shared ones', or, where one partial far louder than the
// rest sets that (a nylon string's second through a laptop microphone that cuts its first), most
// of them, three or more, within 10 dB of the weaker shared partial beside them, filling their
// slots as for m = 3. A string ringing in sympathy under a plucked one, or a lone component an
// octave down, adds one weak partial or a few much weaker ones. And the note holds the higher
// series whole, as its partials m, 2m, 3m...: a lower series that explains much less than it, its
// stretch bent to take in another sound's partials, is not it; nor is one with none of its first
// odd partials (1, 3, 5) of its own, whose own partials lie on a series twice as high, another
// sound's (mains hum's 60 Hz grid under a note, read together with it as the partials of a note at
// 30 Hz).
bool lower_is_the_note(const HarmonicMatch& low, const HarmonicMatch& high,
                       std::span<const SpectralPeak> peaks, int m, double least_power) {
  constexpr int min_own_partials = 2;
  constexpr double min_own_level = 0.1;  // -10 dB, per partial, under the shared ones
  // A note three or more times lower than the series found has most of its own partials among
  // those, its first or second among them: a pluck's thump or a body resonance fills two or
  // three of the gaps, not most, and not at the bottom.
  constexpr double min_own_share = 0.4;
  // Own partials level with the shared ones beside them: three at least, most of them (two may
  // be a pluck's thump and a resonance).
  constexpr int min_level_partials = 3;
  // Holding the higher series' partials, the lower one explains at least as much of the peaks'
  // power as it does, but for a partial or two its stretch may put a little off.
  constexpr double min_held = 0.5;
  const Split split = split_by_multiple(low, high, peaks, m, least_power);
  const bool most_slots = split.own_found >= min_own_share * split.own_slots_below;
  const bool filled = m == 2 || (split.own_bottom && most_slots);
  const bool level = split.own_mean >= min_own_level * split.shared_mean ||
                     (most_slots && split.own_level >= min_level_partials &&
                      2 * split.own_level > split.own_beside);
  return split.own_found >= min_own_partials && split.own_odd_low && filled &&
         low.power >= min_held * high.power && level;
}

}  // namespace

HarmonicMatch match_harmonics(std::span<const SpectralPeak> peaks, double f0, double stiffness,
                              const HarmonicSearch& search) {
  HarmonicMatch match{f0, stiffness, 0.0, {}};
  std::vector<PartialFrequency> found;
  // Room for every partial at once: this runs for dozens of candidates in a frame.
  const auto most = static_cast<std::size_t>(std::max(0, search.max_partials));
  match.partials.reserve(most);
  found.reserve(most);
  for (int n = 1; n <= search.max_partials; ++n) {
    const double expected = stiff_partial(n, match.f0, match.stiffness);
    if (expected > search.top_hz) {
      break;
    }
    // Wide enough for the peak's interpolation error and a percent of stretch not yet fitted,
    // never so wide as to reach the neighbouring partials. The first partial within half that:
    // it lies at the f0 looked for from, known to a fraction of a bin (a strong seed peak's
    // fraction, or the note followed), with no stretch to allow for. A peak farther off is
    // another component, or a weak fundamental beating with one a few hertz beside it, whose
    // joint peak wanders by a bin; refitted on it alone, the series would move off all the other
    // partials and lose the note to its octave.
    const double tolerance =
        std::min(0.25 * match.f0, std::max(1.0 * search.bin_hz, search.tolerance * expected));
    const std::optional<std::size_t> peak =
        nearest_peak(peaks, expected, n == 1 ? 0.5 * tolerance : tolerance);
    if (!peak) {
      continue;
    }
    match.partials.push_back({n, *peak});
    match.power += peaks[*peak].power;
    // The peaks' frequencies are good to a fraction of a bin alike: equal weights in Hz.
    found.push_back({n, peaks[*peak].frequency, 1.0});
    // Refitted at each of the first partials, then at every fourth: the stretch grows slowly.
    // With the stretch held (until enough partials are found, or at its most), f0 is each
    // partial's as the stretch puts it, averaged.
    const auto held_f0 = [&] {
      double sum = 0.0;
      for (const PartialFrequency& p : found) {
        sum += p.frequency / stiff_partial(p.number, 1.0, match.stiffness);
      }
      return sum / static_cast<double>(found.size());
    };
    if (found.size() < search.stretch_after) {
      match.f0 = held_f0();
    } else if (found.size() <= 4 || found.size() % 4 == 0) {
      const StringFit fit = fit_string(found, match.stiffness);
      if (fit.stiffness <= search.max_stiffness) {
        match.f0 = fit.f0;
        match.stiffness = fit.stiffness;
      } else {
        match.stiffness = search.max_stiffness;
        match.f0 = held_f0();
      }
    }
  }
  return match;
}

std::optional<HarmonicMatch> choose_note(std::span<const SpectralPeak> peaks,
                                         const HarmonicSearch& search) {
  std::vector<std::size_t> seeds(peaks.size());
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    seeds[i] = i;
  }
  const std::size_t seed_count = std::min(SEED_PEAKS, seeds.size());
  std::partial_sort(seeds.begin(), seeds.begin() + static_cast<std::ptrdiff_t>(seed_count),
                    seeds.end(),
                    [&](std::size_t a, std::size_t b) { return peaks[a].power > peaks[b].power; });
  seeds.resize(seed_count);

  std::vector<HarmonicMatch> candidates;
  for (const std::size_t seed : seeds) {
    for (int m = 1; m <= SEED_DIVISORS; ++m) {
      const double f0 = peaks[seed].frequency / m;
      if (f0 < search.lowest_f0 || f0 > search.highest_f0) {
        continue;
      }
      // A candidate already followed to within a percent would find the same partials.
      const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
        return std::abs(c.f0 / f0 - 1.0) < 0.01;
      });
      if (!known) {
        HarmonicMatch match = match_harmonics(peaks, f0, 0.0, search);
        // Matching moves f0 to fit the partials found, so two seeds may end on one series.
        const bool found = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
          return std::abs(c.f0 / match.f0 - 1.0) < 0.01;
        });
        if (!found && match.partials.size() >= 2 && match.f0 >= search.lowest_f0 &&
            match.f0 <= search.highest_f0) {
          candidates.push_back(std::move(match));
        }
      }
    }
  }
  if (candidates.empty()) {
    return std::nullopt;
  }
  // Series that explain much less than the best are other sounds or chance alignments.
  double most = 0.0;
  for (const HarmonicMatch& c : candidates) {
    most = std::max(most, c.power);
  }
  std::erase_if(candidates, [&](const HarmonicMatch& c) { return c.power < 0.25 * most; });
  std::sort(candidates.begin(), candidates.end(),
            [](const HarmonicMatch& a, const HarmonicMatch& b) { return a.f0 > b.f0; });

  // From the highest down: a lower series a whole number of times below the chosen one replaces
  // it only if it is the note (lower_is_the_note); one unrelated to it only if it explains more.
  // A partial of a note's own is within 30 dB of the strongest peak: noise, 30 dB under the note
  // at its loudest and spread over the whole band, makes no peak that strong.
  double strongest = 0.0;
  for (const SpectralPeak& p : peaks) {
    strongest = std::max(strongest, p.power);
  }
  const double least_power = 1e-3 * strongest;
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double ratio = candidates[chosen].f0 / candidates[i].f0;
    const int m = static_cast<int>(std::lround(ratio));
    // Three percent: the two series' fitted f0 differ by the stretch of the partials they share.
    const bool subharmonic = m >= 2 && std::abs(ratio / m - 1.0) < 0.03;
    if (subharmonic ? lower_is_the_note(candidates[i], candidates[chosen], peaks, m, least_power)
                    : candidates[i].power > candidates[chosen].power) {
      chosen = i;
    }
  }
  return std::move(candidates[chosen]);
}

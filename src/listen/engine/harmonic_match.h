// Which note a frame's peaks make: harmonic series matched against the peaks, allowing for the
// stretch of a stiff string, and the choice among them that does not jump octaves.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "listen/engine/spectral_peaks.h"
#include "listen/engine/string_fit.h"

struct MatchedPartial {
  int number;        // n
  std::size_t peak;  // index into the peaks matched against
};

struct HarmonicMatch {
  double f0 = 0.0;         // the ideal string's fundamental, partial n at n·f0·√(1 + B·n²)
  double stiffness = 0.0;  // B
  double power = 0.0;      // the matched peaks' power together
  std::vector<MatchedPartial> partials;
};

struct HarmonicSearch {
  double lowest_f0;   // Hz
  double highest_f0;  // Hz
  double top_hz;      // partials are looked for up to here
  double bin_hz;
  int max_partials;
  // How far from where the series puts it a partial is looked for, as a share of its frequency:
  // room for a stretch not yet fitted.
  double tolerance = 0.01;
  // The partials found before the stretch is fitted at all, held till then: with few, one partial
  // taken from another sound bends it. (From three, the fit's own least.)
  std::size_t stretch_after = 0;
  // The most stretch fitted: past a string's, the series has taken in other sounds' partials
  // (a clipped or overdriven input's, whose peaks lie everywhere), numbers the note's own ones
  // wrongly and loses them.
  double max_stiffness = MAX_STIFFNESS;
};

// Follows the series from `f0` upward, each partial looked for where the partials found so far
// put it (f0 and B refitted as they come), so that a stiff string's stretched upper partials are
// still found.
HarmonicMatch match_harmonics(std::span<const SpectralPeak> peaks, double f0, double stiffness,
                              const HarmonicSearch& search);

// The note the peaks make, if any: the series that explains the most of their power, and of a
// series and its subharmonics (f/2, f/3...), the highest one unless a lower one adds partials of
// its own, several and of a real level (see the .cpp).
std::optional<HarmonicMatch> choose_note(std::span<const SpectralPeak> peaks,
                                         const HarmonicSearch& search);

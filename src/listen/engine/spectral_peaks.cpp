#include "listen/engine/spectral_peaks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// The floor is a low percentile of the bins around each bin, over a band a quarter of its
// frequency wide (at least 32 bins of the full-length window): between the partials of a low note
// (five bins apart at the least) a fifth of the bins still lie in the valleys, so the partials do
// not lift their own floor, and the percentile of 32 bins of noise is steady enough (within
// ±35 %) that noise does not rise clear of a floor set too low.
constexpr double FLOOR_QUANTILE = 0.2;
constexpr std::size_t MIN_BAND = 32;

// Each band's percentile, in `floor` at the band's first bin; the bands' first bins in `starts`.
void band_percentiles(std::span<const double> power, std::size_t first, std::size_t last,
                      std::size_t min_band, std::vector<double>& floor, std::vector<double>& band,
                      std::vector<std::size_t>& starts) {
  floor.assign(power.size(), 0.0);
  starts.clear();
  // Not below `first`: the bins next to 0 Hz hold the window's lobe around the signal's offset,
  // whatever it is, not noise.
  std::size_t start = first;
  while (start <= last) {
    const std::size_t width = std::max(min_band, start / 4);
    const std::size_t end = std::min(power.size(), start + width);
    band.assign(power.begin() + static_cast<std::ptrdiff_t>(start),
                power.begin() + static_cast<std::ptrdiff_t>(end));
    const auto nth = band.begin() +
                     static_cast<std::ptrdiff_t>(static_cast<double>(band.size()) * FLOOR_QUANTILE);
    std::nth_element(band.begin(), nth, band.end());
    // The 20th percentile of exponentially spread noise power lies 6.5 dB under its mean.
    floor[start] = *nth;
    starts.push_back(start);
    start = end;
  }
  starts.push_back(start);
}

// The noise of a room, of a pickup and of a microphone's preamplifier is pink to brown: its power
// falls by 3 to 6 dB an octave, by several decibels across a band of the floor's at the bottom of
// the spectrum (17 to 205 Hz in the full window of the single-note engine, 20 to 1000 Hz in its
// shortest). There a band's percentile is the noise of the band's middle, under the noise of its
// lower bins and over that of its upper ones, which a floor held level across the band leaves
// standing 3 dB and more "clear" of it. So the floor runs from band to band through each band's
// percentile at its centre, as a straight line in log power against log frequency, as such noise
// does. (Under the first centre it is held level: two bands cannot tell noise falling with
// frequency from a low note's partials falling with their number, whose valleys hold the floor
// there, and a floor raised on them would hide the note's fundamental.)
void sloped_floor(std::span<const std::size_t> starts, std::vector<double>& floor) {
  const std::size_t bands = starts.size() - 1;
  std::vector<double> centres(bands);
  std::vector<double> levels(bands);
  for (std::size_t i = 0; i < bands; ++i) {
    centres[i] = std::log(0.5 * static_cast<double>(starts[i] + starts[i + 1] - 1));
    levels[i] = std::log(std::max(floor[starts[i]], DBL_MIN));
  }
  std::size_t next = 0;  // the first band whose centre lies above the bin
  for (std::size_t k = starts.front(); k < starts.back(); ++k) {
    const double x = std::log(static_cast<double>(k));
    while (next < bands && centres[next] <= x) {
      ++next;
    }
    if (next == 0 || next == bands) {
      floor[k] = std::exp(levels[next == 0 ? 0 : bands - 1]);
    } else {
      const double share = (x - centres[next - 1]) / (centres[next] - centres[next - 1]);
      floor[k] = std::exp(levels[next - 1] + share * (levels[next] - levels[next - 1]));
    }
  }
}

// The floor held level across each band: the strum engine's decisions are weighed against it.
void stepped_floor(std::span<const std::size_t> starts, std::vector<double>& floor) {
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    std::fill(floor.begin() + static_cast<std::ptrdiff_t>(starts[i]) + 1,
              floor.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]), floor[starts[i]]);
  }
}

}  // namespace

void find_peaks(std::span<const double> power, double bin_hz, double lobe_scale, double low_hz,
                double high_hz, double min_ratio, FloorShape shape, bool refresh_floor,
                std::vector<double>& floor, std::vector<double>& band,
                std::vector<SpectralPeak>& peaks) {
  peaks.clear();
  const std::size_t first = std::max(static_cast<std::size_t>(2.0 * lobe_scale) + 1,
                                     static_cast<std::size_t>(low_hz / bin_hz));
  const std::size_t last =
      std::min(power.size() - 2, static_cast<std::size_t>(std::ceil(high_hz / bin_hz)));
  if (first >= last) {
    return;
  }
  const auto min_band = static_cast<std::size_t>(static_cast<double>(MIN_BAND) * lobe_scale);
  if (refresh_floor || floor.size() != power.size()) {
    std::vector<std::size_t> starts;
    band_percentiles(power, first, last, min_band, floor, band, starts);
    if (shape == FloorShape::slope) {
      sloped_floor(starts, floor);
    } else {
      stepped_floor(starts, floor);
    }
  }
  // The least power a peak may have: far under any sound, it keeps digital silence and the last
  // bits of a fade from making peaks of rounding noise.
  constexpr double absolute_floor = 1e-18;
  for (std::size_t k = first; k <= last; ++k) {
    const double p = power[k];
    if (p <= power[k - 1] || p < power[k + 1] || p < min_ratio * floor[k] || p < absolute_floor) {
      continue;
    }
    // A parabola through the log powers of the peak bin and its neighbours: within a tenth of a
    // bin for the Blackman window, enough to match partials; the fine frequency comes from phase.
    const double a = std::log(power[k - 1] + 1e-300);
    const double b = std::log(p);
    const double c = std::log(power[k + 1] + 1e-300);
    const double curvature = a - 2.0 * b + c;
    const double offset = curvature < 0.0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    peaks.push_back({(static_cast<double>(k) + offset) * bin_hz, p, floor[k], k});
  }
}

#include "listen/engine/spectral_peaks.h"

#include <algorithm>
#include <cmath>

namespace {

// The floor is a low percentile of the bins around each bin, over a band a quarter of its
// frequency wide (at least 32 bins of the full-length window): pink noise changes by about a
// decibel across such a band, between the partials of a low note (five bins apart at the least)
// a fifth of the bins still lie in the valleys, so the partials do not lift their own floor, and
// the percentile of 32 bins of noise is steady enough (within ±35 %) that noise does not rise
// clear of a floor set too low.
constexpr double FLOOR_QUANTILE = 0.2;
constexpr std::size_t MIN_BAND = 32;

void local_floor(std::span<const double> power, std::size_t first, std::size_t last,
                 std::size_t min_band, std::vector<double>& floor, std::vector<double>& band) {
  floor.assign(power.size(), 0.0);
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
    std::fill(floor.begin() + static_cast<std::ptrdiff_t>(start),
              floor.begin() + static_cast<std::ptrdiff_t>(end), *nth);
    start = end;
  }
}

}  // namespace

void find_peaks(std::span<const double> power, double bin_hz, double lobe_scale, double low_hz,
                double high_hz, double min_ratio, bool refresh_floor, std::vector<double>& floor,
                std::vector<double>& band, std::vector<SpectralPeak>& peaks) {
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
    local_floor(power, first, last, min_band, floor, band);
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

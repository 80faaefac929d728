// The peaks of one frame's power spectrum that stand clear of the noise around them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// How clear of the local noise floor a peak stands, as a ratio of powers. White noise's power in a
// bin is spread exponentially, and a bin stands 16 dB over the floor (the floor's percentile lies
// 6.5 dB under the noise's mean) once in thousands: a partial of a note stands that clear, and a
// note needs several such. A fading note goes on while one of its partials stands 15 dB clear.
constexpr double STRONG_RATIO = 39.8;  // 16 dB
constexpr double KEEP_RATIO = 31.6;    // 15 dB
// A note, or a strum's string, has faded out once its strongest partial is 40 dB under its
// loudest: past that, in any noise, its last partials are lost among noise peaks that would pass
// for them.
constexpr double FADED = 1e-4;

// How the noise floor runs between the bands it is measured in: held level across each band, or
// from band to band along the noise's slope (see the .cpp).
enum class FloorShape { steps, slope };

struct SpectralPeak {
  double frequency;  // Hz, interpolated between bins
  double power;      // at the peak bin
  double floor;      // the local noise floor's power there
  std::size_t bin;
};

// Finds the local maxima between `low_hz` and `high_hz` whose power is at least `min_ratio`
// times the local floor, in order of frequency. `lobe_scale` is how many times wider than a bin's
// the window's lobes are (the transform's size over the window's length). The floor, of `shape`, is
// kept in `floor` and made afresh only when `refresh_floor` is set (it changes slowly, and making
// it is most of the work); `band` is scratch space.
void find_peaks(std::span<const double> power, double bin_hz, double lobe_scale, double low_hz,
                double high_hz, double min_ratio, FloorShape shape, bool refresh_floor,
                std::vector<double>& floor, std::vector<double>& band,
                std::vector<SpectralPeak>& peaks);

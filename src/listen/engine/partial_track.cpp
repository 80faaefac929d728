#include "listen/engine/partial_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "listen/engine/cents.h"

void PartialTrack::extend(std::int64_t frame, double step) {
  if (length_ == 0 || frame != last_frame_ + 1) {
    // A new run starts at the previous frame, whose phase the step was measured from.
    length_ = 1;
    phase_[next_] = 0.0;
    next_ = (next_ + 1) % CAPACITY;
  }
  phase_[next_] = phase_[(next_ + CAPACITY - 1) % CAPACITY] + step;
  next_ = (next_ + 1) % CAPACITY;
  length_ = std::min(length_ + 1, CAPACITY);
  last_frame_ = frame;
}

std::optional<double> PartialTrack::slope() const {
  const std::size_t points = length_;
  if (points < 2) {
    return std::nullopt;
  }
  // Least squares over t = 0..points-1, centred so that the sums stay small.
  const double centre = 0.5 * static_cast<double>(points - 1);
  const std::size_t start = next_ + CAPACITY - points;
  const double origin = phase_[start % CAPACITY];
  double sxy = 0.0;
  double sxx = 0.0;
  for (std::size_t i = 0; i < points; ++i) {
    const double phase = phase_[(start + i) % CAPACITY] - origin;
    const double t = static_cast<double>(i) - centre;
    sxy += t * phase;
    sxx += t * t;
  }
  return sxy / sxx;
}

double phase_step(std::complex<double> bin, std::complex<double> previous_bin, double peak_hz,
                  double hop_seconds) {
  const double expected = 2.0 * std::numbers::pi * peak_hz * hop_seconds;
  const double turned = std::arg(bin * std::conj(previous_bin));
  return expected + std::remainder(turned - expected, 2.0 * std::numbers::pi);
}

std::optional<PartialFrequency> track_frequency(const PartialTrack& track, int number,
                                                double clearness, double hop_seconds,
                                                double doubt_cents) {
  const std::optional<double> slope = track.slope();
  if (!slope) {
    return std::nullopt;
  }
  const double hz_per_radian = 1.0 / (2.0 * std::numbers::pi * hop_seconds);
  const double phase_variance = 0.5 / clearness + 1e-5;
  const auto points = static_cast<double>(track.length());
  const double slope_variance = phase_variance * 12.0 / (points * (points * points - 1.0));
  const double frequency = *slope * hz_per_radian;
  // A phase that does not turn, or turns back, is no partial's: a constant offset's lobe has
  // peaks whose phases stand still (measured as 0 Hz, or 10^-14 Hz by rounding), and a partial
  // of next to no frequency would break the string's fit. The engines look for none under 20 Hz.
  constexpr double slowest_partial_hz = 1.0;
  if (!(frequency >= slowest_partial_hz)) {
    return std::nullopt;
  }
  const double doubt_hz = frequency * doubt_cents / CENTS_PER_NEPER;
  return PartialFrequency{
      number, frequency,
      1.0 / (slope_variance * hz_per_radian * hz_per_radian + doubt_hz * doubt_hz)};
}

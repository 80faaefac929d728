#include "listen/partial_track.h"

#include <algorithm>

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

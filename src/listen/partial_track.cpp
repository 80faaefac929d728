#include "listen/partial_track.h"

#include <algorithm>

void PartialTrack::extend(std::int64_t frame, double step) {
  double phase = 0.0;
  if (length_ > 0 && frame == last_frame_ + 1) {
    phase = phase_[(next_ + CAPACITY - 1) % CAPACITY] + step;
  } else {
    length_ = 0;
  }
  phase_[next_] = phase;
  next_ = (next_ + 1) % CAPACITY;
  length_ = std::min(length_ + 1, CAPACITY);
  last_frame_ = frame;
}

std::optional<PartialTrack::Slope> PartialTrack::slope(std::int64_t from,
                                                       std::size_t min_points) const {
  const std::int64_t first_frame = last_frame_ - static_cast<std::int64_t>(length_) + 1;
  std::size_t points = length_;
  if (from > first_frame) {
    const auto after = static_cast<std::size_t>(std::max<std::int64_t>(0, last_frame_ - from + 1));
    if (after >= min_points) {
      points = std::min(points, after);
    }
  }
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
  return Slope{sxy / sxx, points};
}

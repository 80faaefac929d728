#include "listen/engine/hop_window.h"

#include <algorithm>

HopWindow::HopWindow(std::size_t frame, std::size_t hop) : hop_(hop), history_(frame + hop, 0.0F) {}

std::size_t HopWindow::frame_length(std::uint64_t onset, std::size_t most) const {
  const std::uint64_t since_onset = heard_ - onset;
  return since_onset < hop_ ? 0 : std::min<std::uint64_t>(most, since_onset - hop_);
}

double HopWindow::hop_energy() const {
  double energy = 0.0;
  for (const float sample : samples().last(hop_)) {
    energy += static_cast<double>(sample) * static_cast<double>(sample);
  }
  return energy;
}

void HopWindow::feed(std::span<const float> samples, const std::function<void()>& analyse) {
  const std::size_t hop_start = history_.size() - hop_;
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), hop_ - hop_filled_);
    std::copy_n(samples.begin(), count,
                history_.begin() + static_cast<std::ptrdiff_t>(hop_start + hop_filled_));
    hop_filled_ += count;
    heard_ += count;
    taken_ = std::min(history_.size(), taken_ + count);
    samples = samples.subspan(count);
    if (hop_filled_ == hop_) {
      analyse();
      std::copy(history_.begin() + static_cast<std::ptrdiff_t>(hop_), history_.end(),
                history_.begin());
      hop_filled_ = 0;
    }
  }
}

void HopWindow::skip(std::size_t count) {
  heard_ += count;
  // What was taken lies in the last hops: moved on a hop at a time, from the last hop.
  const std::size_t written = std::min(history_.size(), taken_ + hop_);
  std::fill(history_.end() - static_cast<std::ptrdiff_t>(written), history_.end(), 0.0F);
  hop_filled_ = 0;
  taken_ = 0;
}

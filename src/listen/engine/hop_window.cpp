/*
 * Keeps a sliding window of the latest samples in a buffer twice its size. feed writes each chunk
 * into the window's last hop and tracks the trailing run of zeros. On each full hop it calls the
 * analysis callback, then slides the window on by a hop. skip counts lost samples and zeroes what
 * was written since the window last went silent. heard_ counts every sample, fed or skipped, and
 * onsets and frame lengths are measured against it.
 */
#include "listen/engine/hop_window.h"

#include <algorithm>

HopWindow::HopWindow(std::size_t frame, std::size_t hop)
    : hop_(hop), window_(frame + hop), history_(2 * window_, 0.0F), silent_(window_) {}

std::size_t HopWindow::frame_length(std::uint64_t onset, std::size_t most) const {
  const std::uint64_t since_onset = heard_ - onset;
  // Example: with a hop of 480 and an onset 1000 samples ago, 1000 - 480 = 520, capped at most.
  // Fewer than 480 samples since the onset gives 0.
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
  while (!samples.empty()) {
    // Each pass fills at most what remains of the current hop, so a long span is split at hop
    // boundaries and analyse runs once per completed hop.
    const std::size_t count = std::min(samples.size(), hop_ - hop_filled_);
    std::copy_n(
        samples.begin(), count,
        history_.begin() + static_cast<std::ptrdiff_t>(start_ + window_ - hop_ + hop_filled_));
    hop_filled_ += count;
    heard_ += count;
    taken_ = std::min(window_, taken_ + count);
    const std::span<const float> fed = samples.first(count);
    const auto last_sound =
        std::find_if(fed.rbegin(), fed.rend(), [](float sample) { return sample != 0.0F; });
    const auto zeros = static_cast<std::size_t>(last_sound - fed.rbegin());
    // A chunk holding any sound resets the count to its own trailing zeros; an all-zero chunk
    // extends the previous run, capped at the window.
    silent_ = zeros == count ? std::min(window_, silent_ + count) : zeros;
    samples = samples.subspan(count);
    if (hop_filled_ == hop_) {
      analyse();
      start_ += hop_;
      // With a hop of 1 and a window of 4 in a buffer of 8, start_ reaches 5 before the copy is
      // needed, so most hops copy nothing.
      if (start_ + window_ > history_.size()) {
        // What the next window keeps of this one; its last hop is filled afresh.
        std::copy_n(history_.begin() + static_cast<std::ptrdiff_t>(start_), window_ - hop_,
                    history_.begin());
        start_ = 0;
      }
      hop_filled_ = 0;
    }
  }
}

void HopWindow::skip(std::size_t count) {
  heard_ += count;
  // What was taken since the window was last silent lies at its end, the hop begun included.
  const std::size_t end = start_ + window_;
  const std::size_t written = std::min(window_, taken_ + hop_);
  std::fill(history_.begin() + static_cast<std::ptrdiff_t>(end - written),
            history_.begin() + static_cast<std::ptrdiff_t>(end), 0.0F);
  hop_filled_ = 0;
  taken_ = 0;
  silent_ = window_;
}

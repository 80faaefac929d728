// The samples an engine looks at: its longest frame and the hop before it, oldest first, moved on
// by a hop each time one is complete. Both engines analyse a frame every hop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class HopWindow {
 public:
  HopWindow(std::size_t frame, std::size_t hop);

  std::size_t hop() const { return hop_; }

  // The frame and the hop before it, the latest hop last, silence before the input began.
  std::span<const float> samples() const {
    return std::span<const float>(history_).subspan(start_, window_);
  }

  // Input so far, in samples, lost samples included.
  std::uint64_t heard() const { return heard_; }

  // The length of a frame of what was heard since `onset` (a count of samples heard), at most
  // `most`: it starts a hop after the onset, so that the frame a hop earlier, which its phases
  // are compared with, starts after it too. 0 until a hop has passed.
  std::size_t frame_length(std::uint64_t onset, std::size_t most) const;

  // How many of the latest samples are zeros, at most the whole window: the frames they fill
  // are digital silence, whose spectrum is known without a transform.
  std::size_t silent() const { return silent_; }

  // The sum of the squares of the latest hop's samples.
  double hop_energy() const;

  // Takes the next samples; each time they complete a hop, calls `analyse` with the window
  // holding it last, then moves the window on.
  void feed(std::span<const float> samples, const std::function<void()>& analyse);

  // `count` samples were lost: they count as heard, and the window is silent again, with no hop
  // begun, so that nothing before the hole is joined with what comes after it.
  void skip(std::size_t count);

 private:
  std::size_t hop_;
  std::size_t window_;  // the frame and the hop before it
  // The window lies at start_ in a buffer twice its length, and moves on along it a hop at a
  // time: it is copied back to the buffer's start only when it reaches the end, not every hop.
  std::vector<float> history_;
  std::size_t start_ = 0;
  std::size_t hop_filled_ = 0;
  std::uint64_t heard_ = 0;
  // Samples taken since the window was last silent, at most its size: a skip silences only where
  // they may lie, so that many short holes (a damaged file's scattered NaNs) cost little each.
  std::size_t taken_ = 0;
  std::size_t silent_;
};

// One partial's phase, unwrapped frame by frame while the partial lasts. A steady partial's
// phase grows by 2π·f·H per hop of H seconds, so a straight line through it gives f; the line's
// slope over many hops is far finer than any one frame's peak, and the ripple that neighbouring
// partials and noise put on each frame's phase averages out along it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class PartialTrack {
 public:
  // The longest run fitted, in frames: at 10 ms hops, half a second of a note.
  static constexpr std::size_t CAPACITY = 50;

  void clear() { length_ = 0; }
  std::size_t length() const { return length_; }

  // The phase advanced by `step` radians from the previous frame to `frame`. After a frame
  // without this partial the run starts again, from the previous frame.
  void extend(std::int64_t frame, double step);

  // The step in radians per frame of the line through the run, if it has two frames or more.
  std::optional<double> slope() const;

 private:
  std::array<double, CAPACITY> phase_{};
  std::size_t next_ = 0;    // slot the next phase goes to
  std::size_t length_ = 0;  // phases held, the last at frame last_frame_
  std::int64_t last_frame_ = 0;
};

// One partial's phase, unwrapped frame by frame while the partial lasts. A steady partial's
// phase grows by 2π·f·H per hop of H seconds, so a straight line through it gives f; the line's
// slope over many hops is far finer than any one frame's peak, and the ripple that neighbouring
// partials and noise put on each frame's phase averages out along it.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "listen/engine/string_fit.h"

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

// The turn of a partial's phase over a hop of `hop_seconds`, from its peak bin in this frame and
// the one a hop before (windowed alike). The peak's own interpolated frequency `peak_hz`, good to
// a fraction of a bin, sets the turn expected; the turn measured is known modulo 2π, and is
// unambiguous while the partial lies within half the hop rate of `peak_hz`.
double phase_step(std::complex<double> bin, std::complex<double> previous_bin, double peak_hz,
                  double hop_seconds);

// Partial `number`'s frequency from the line through its track, if it has two frames or more,
// weighted by the inverse of its variance: a frame's phase varies by about 1/√(2·SNR) radians
// (`clearness` is the partial's power over the noise floor), plus a little that neighbouring
// partials put on it, and a line through L frames has slope variance σ²·12 / (L·(L² - 1)).
// `doubt_cents` adds what the phases do not show.
std::optional<PartialFrequency> track_frequency(const PartialTrack& track, int number,
                                                double clearness, double hop_seconds,
                                                double doubt_cents = 0.0);

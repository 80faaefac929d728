// Holes in the sound input told by the clock, on every platform alike: sound that a device loses
// without a word (PipeWire's plugin when its client is held back, the wave input when the thread
// that fills its blocks is) shows as sound missing by the clock. No thread, device or clock of its
// own: the capture hands it the sound it reads and the time it read it at.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/listen/capture.h"

using CaptureTime = std::chrono::steady_clock::time_point;

// How the holes of one platform's device are told; each platform file gives its values and why.
struct CaptureTiming {
  // Sound missing by the clock, beyond what the device says it holds, counts as a hole from this
  // much on: less is the device's and the system's own timing.
  std::chrono::milliseconds hole{};
  // Sound missing by the clock may only be late, its burst still coming: the sound read after a
  // shortfall is held back this long, and if the shortfall is still there then, it is a hole.
  std::chrono::milliseconds confirm{};
  // The listener held back between reads for longer than this may have lost sound too little for
  // the clock to tell: it counts as a hole all the same. Nothing: the device keeps all of it.
  std::optional<std::chrono::milliseconds> held_back;
  // What a hole spoils of the sound held after it.
  enum class Spoilt {
    first_period,  // the device's first period after it fits neither side
    all_held,      // where in the held sound the loss lies cannot be told
  };
  Spoilt spoilt = Spoilt::first_period;
};

class CaptureClock {
 public:
  CaptureClock(unsigned int rate, const CaptureTiming& timing);

  // A device opened: the clock is anchored afresh at its first sound.
  void restart();

  // Sound read from the device, held until hand_over says whether a hole lies before it.
  void add(std::span<const float> samples);

  // The listener was held back between reads for `gap` (a platform that keeps all its sound
  // through that ignores it).
  void held_back_for(std::chrono::steady_clock::duration gap);

  // After reading at `now`, with `unread` frames the device says it holds and has not handed
  // over yet (0 where it cannot say) and `period` frames to a period: appends the held sound to
  // `samples` unless a shortfall waits to be confirmed, and puts a confirmed hole's frames in
  // `read.lost` and the handed over frames in `read.frames`.
  void hand_over(CaptureTime now, double unread, std::size_t period, std::vector<float>& samples,
                 CaptureRead& read);

  // The device is gone: the held sound goes with it, as a hole in it cannot be placed any more.
  void drop();

 private:
  void move_anchor(double frames);

  double rate_;
  CaptureTiming timing_;
  // A time on the clock and the frames read since, holes included: where the sound read so far
  // ends by the device's own count. Set at the first sound of a device opened, which comes a
  // while after it starts.
  CaptureTime anchor_;
  double frames_since_anchor_ = 0.0;
  bool anchored_ = false;
  std::vector<float> held_;
  std::optional<CaptureTime> shortfall_since_;
  bool held_back_ = false;
};

/*
 * Holds each read's sound until the steady clock shows whether sound went missing before it. add
 * collects samples and counts frames since the anchor. hand_over anchors the clock at the first
 * sound after restart, then compares the frames due by the clock with those read plus those the
 * device still holds. It waits out a shortfall for the confirm time, and on a confirmed hole
 * counts the missing and spoilt frames as lost. restart precedes a device's first add; drop
 * discards held sound.
 */
#include "platform/listen/capture_clock.h"

#include <algorithm>
#include <cmath>

namespace {
using Duration = std::chrono::steady_clock::duration;

Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}
}  // namespace

CaptureClock::CaptureClock(unsigned int rate, const CaptureTiming& timing)
    : rate_(rate), timing_(timing) {}

void CaptureClock::restart() {
  anchored_ = false;
  frames_since_anchor_ = 0.0;
}

void CaptureClock::add(std::span<const float> samples) {
  held_.insert(held_.end(), samples.begin(), samples.end());
  frames_since_anchor_ += static_cast<double>(samples.size());
}

void CaptureClock::held_back_for(Duration gap) {
  if (timing_.held_back && gap > *timing_.held_back) {
    held_back_ = true;
  }
}

void CaptureClock::move_anchor(double frames) { anchor_ -= seconds(frames / rate_); }

void CaptureClock::hand_over(CaptureTime now, double unread, std::size_t period,
                             std::vector<float>& samples, CaptureRead& read) {
  if (held_.empty()) {
    return;
  }
  if (!anchored_) {
    anchor_ = now - seconds(frames_since_anchor_ / rate_);
    anchored_ = true;
  } else {
    // For example, at 48000 Hz, 1.0 s after the anchor with 2000 frames unread and 44000 counted
    // since: 48000 - 2000 - 44000 = 2000 frames missing, more than a 40 ms hole of 1920, so a
    // shortfall.
    const double missing = std::chrono::duration<double>(now - anchor_).count() * rate_ - unread -
                           frames_since_anchor_;
    const double hole = std::chrono::duration<double>(timing_.hole).count() * rate_;
    if (missing <= hole && !held_back_) {
      shortfall_since_.reset();
      if (missing < 0.0) {
        // Sound came sooner than the clock says: the clock was read late, or the device's clock
        // runs fast. Later holes are measured from here.
        move_anchor(-missing);
      }
    } else {
      if (!shortfall_since_) {
        shortfall_since_ = now;
      }
      // Until the shortfall is confirmed nothing is handed over; later reads keep adding to the
      // held sound.
      if (now - *shortfall_since_ < timing_.confirm) {
        return;
      }
      shortfall_since_.reset();
      held_back_ = false;
      // At least a frame, so that no reading spans the hole.
      const double gap = std::floor(std::max(0.0, missing));
      read.lost += std::max<std::size_t>(1, static_cast<std::size_t>(gap));
      frames_since_anchor_ += gap;
      const std::size_t spoilt = timing_.spoilt == CaptureTiming::Spoilt::all_held
                                     ? held_.size()
                                     : std::min(held_.size(), period);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(spoilt));
      read.lost += spoilt;
    }
  }
  samples.insert(samples.end(), held_.begin(), held_.end());
  read.frames += held_.size();
  held_.clear();
}

void CaptureClock::drop() {
  held_.clear();
  shortfall_since_.reset();
  held_back_ = false;
}

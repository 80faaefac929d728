/*
 * Drives one platform's capture device step by step: each step opens the device if none is open
 * (at most once per RETRY), takes its sound, tells silence from sound, and passes the sound
 * through the capture clock. A failure only marks the device for closing, so the next step closes
 * it after the problem has been returned. The time from the last sound before a loss to the next
 * successful open is reported as lost frames.
 */
#include "platform/listen/capture_session.h"

#include <algorithm>
#include <utility>

CaptureSession::CaptureSession(CaptureDevice& device, Now now, unsigned int rate,
                               const CaptureTiming& timing)
    : device_(device), now_(std::move(now)), rate_(rate), clock_(rate, timing) {}

void CaptureSession::close() {
  device_.close();
  open_ = false;
  must_close_ = false;
}

bool CaptureSession::open(Step& step) {
  const CaptureTime now = now_();
  // For example, a failed attempt at 0 s and a step at 0.3 s give an idle of 0.7 s, which step
  // then caps at its timeout.
  if (last_attempt_ && now - *last_attempt_ < RETRY) {
    step.idle = *last_attempt_ + RETRY - now;
    return false;
  }
  last_attempt_ = now;
  if (std::optional<std::string> problem = device_.open()) {
    step.read.problem = std::move(*problem);
    return false;
  }
  open_ = true;
  clock_.restart();
  silent_for_ = {};
  last_return_.reset();
  last_sound_ = now_();
  if (lost_since_) {
    // The device was lost in mid-run: the time it was away counts as sound unheard.
    step.read.lost = static_cast<std::size_t>(
        std::max(0.0, std::chrono::duration<double>(last_sound_ - *lost_since_).count()) * rate_);
    lost_since_.reset();
  }
  return true;
}

void CaptureSession::lose(CaptureTime now) {
  clock_.drop();
  must_close_ = true;
  lost_since_ = last_sound_;
  last_attempt_ = now;
}

CaptureSession::Step CaptureSession::step(std::vector<float>& samples,
                                          std::chrono::milliseconds timeout) {
  Step step;
  if (must_close_) {
    close();
  }
  if (!open_) {
    if (!open(step)) {
      step.idle = std::min<std::chrono::steady_clock::duration>(step.idle, timeout);
      return step;
    }
  }

  const CaptureTime before = now_();
  if (last_return_) {
    clock_.held_back_for(before - *last_return_);
  }
  taken_.clear();
  bool working = device_.take(taken_, timeout, step.read.problem);
  const CaptureTime after = now_();
  last_return_ = after;
  // A wait that lasted longer than asked for: the listener was held back in it.
  clock_.held_back_for(after - before - timeout);
  if (working && !taken_.empty()) {
    last_sound_ = after;
    silent_for_ = {};
  } else if (working) {
    // No more than the wait asked for counts: the listener frozen while it waited was away.
    silent_for_ += std::min<std::chrono::steady_clock::duration>(after - before, timeout);
    // Any sound resets silent_for_, so only empty waits in a row add up; once they pass a second,
    // the device is lost.
    if (silent_for_ > SILENT) {
      step.read.problem =
          "no sound has come from the " + std::string(device_.name()) + " for a second";
      working = false;
    }
  }
  if (!working) {
    lose(after);
    return step;
  }
  step.read.running = true;
  clock_.add(taken_);
  clock_.hand_over(after, device_.unread_frames(), device_.period_frames(), samples, step.read);
  return step;
}

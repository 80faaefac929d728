#include "listen/view_chooser.h"

#include "listen/steadier.h"

void ViewChooser::add(const StrumReading& reading) {
  if (reading.strings.size() >= 2) {
    several_at_ = reading.seconds;
    call_for(true, reading.seconds);
  } else if (reading.strings.size() == 1) {
    call_for(false, reading.seconds);
  }
}

void ViewChooser::add(const PitchReading& reading) {
  // The strum engine reads 10 or more times a second while strings sound: several strings heard
  // within the quiet time still sound, and this note is one of them.
  if (several_at_ && reading.seconds - *several_at_ <= Steadier::QUIET_SECONDS) {
    return;
  }
  call_for(false, reading.seconds);
}

void ViewChooser::choose(bool strum) {
  strum_ = strum;
  chosen_ = true;
}

void ViewChooser::call_for(bool strum, double seconds) {
  if (chosen_) {
    other_since_.reset();
    return;
  }
  if (strum == strum_) {
    const double share = strum_ ? SINGLE_SHARE : 1.0;
    ++against_;
    if (other_since_ && against_ > (1.0 - share) * (for_other_ + against_)) {
      other_since_.reset();
    }
    return;
  }
  if (!other_since_ || seconds - other_last_ > Steadier::QUIET_SECONDS) {
    other_since_ = seconds;
    for_other_ = 0;
    against_ = 0;
  }
  other_last_ = seconds;
  ++for_other_;
  if (seconds - *other_since_ >= HOLD_SECONDS) {
    strum_ = strum;
    other_since_.reset();
  }
}

// What the terminal display shows of the readings: the plain output follows the string as it is,
// glide and all; the display steadies its needle over the last tenth of a second or so and says
// "listening" once nothing has sounded for a while.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "listen/engine/pitch_engine.h"
#include "listen/engine/strum_engine.h"

class Steadier {
 public:
  // Readings within this many cents of the steadied pitch are averaged into it; a further one
  // starts afresh (a new note).
  static constexpr double SAME_NOTE_CENTS = 30.0;
  // The steadied pitch follows a steady note with this time constant, in seconds of audio.
  static constexpr double SETTLE_SECONDS = 0.08;
  // With no reading for this long, in seconds of audio, the display is listening again.
  static constexpr double QUIET_SECONDS = 0.3;

  void add(const PitchReading& reading);

  // The frequency to show when the audio has reached `seconds`: nothing once no reading has
  // come for QUIET_SECONDS.
  std::optional<double> shown(double seconds) const;

 private:
  std::optional<PitchReading> steadied_;
};

// The strum view's steadying: each string of the tuning steadied on its own, as the single view's
// note is, and shown as not heard once it has not been heard for Steadier::QUIET_SECONDS.
class StrumSteadier {
 public:
  explicit StrumSteadier(std::size_t strings) : strings_(strings) {}

  void add(const StrumReading& reading);

  // Each string's frequency to show when the audio has reached `seconds`, from the
  // highest-numbered string to string 1: nothing for a string not heard.
  std::vector<std::optional<double>> shown(double seconds) const;

 private:
  std::vector<Steadier> strings_;  // in the order shown
};

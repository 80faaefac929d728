/*
 * Steadier keeps one steadied reading. add starts it afresh on the first reading, after a gap over
 * QUIET_SECONDS, or on a jump over SAME_NOTE_CENTS, and otherwise blends it toward the new
 * reading. StrumSteadier routes each string's pitch to its own Steadier by string number.
 */
#include "listen/steadier.h"

#include <algorithm>
#include <cmath>

#include "listen/notes.h"

void Steadier::add(const PitchReading& reading) {
  if (!steadied_ || reading.seconds - steadied_->seconds > QUIET_SECONDS ||
      std::abs(cents_between(reading.frequency, steadied_->frequency)) > SAME_NOTE_CENTS) {
    steadied_ = reading;
    return;
  }
  // An exponential average in cents, weighted by the audio time since the last reading, so it
  // settles at the same pace whatever the engine's reading rate.
  const double elapsed = std::max(0.0, reading.seconds - steadied_->seconds);
  // With 0.08 s elapsed, weight is 1 - e^-1 ≈ 0.63, so a reading 10 cents away moves the pitch
  // about 6.3 cents.
  const double weight = 1.0 - std::exp(-elapsed / SETTLE_SECONDS);
  const double cents = cents_between(reading.frequency, steadied_->frequency);
  steadied_ =
      PitchReading{reading.seconds, steadied_->frequency * std::exp2(weight * cents / 1200.0)};
}

std::optional<double> Steadier::shown(double seconds) const {
  if (!steadied_ || seconds - steadied_->seconds > QUIET_SECONDS) {
    return std::nullopt;
  }
  return steadied_->frequency;
}

void StrumSteadier::add(const StrumReading& reading) {
  const std::size_t count = strings_.size();
  for (const StringPitch& string : reading.strings) {
    if (string.number >= 1 && static_cast<std::size_t>(string.number) <= count) {
      // With six strings, string 1 goes to index 5, and out-of-range numbers are ignored.
      strings_[count - static_cast<std::size_t>(string.number)].add(
          {reading.seconds, string.frequency});
    }
  }
}

std::vector<std::optional<double>> StrumSteadier::shown(double seconds) const {
  std::vector<std::optional<double>> shown;
  for (const Steadier& string : strings_) {
    shown.push_back(string.shown(seconds));
  }
  return shown;
}

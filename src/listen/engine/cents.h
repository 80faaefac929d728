// Cents, hundredths of an equal-tempered semitone: the unit every pitch difference is judged in,
// by the engines and by the program alike.
#pragma once

#include <cmath>
#include <numbers>

// Cents from `reference` to `frequency`, both in Hz.
inline double cents_between(double frequency, double reference) {
  return 1200.0 * std::log2(frequency / reference);
}

// Cents per unit of a frequency's natural logarithm: a relative error e of a frequency is
// e·1731 cents.
inline constexpr double CENTS_PER_NEPER = 1200.0 / std::numbers::ln2;

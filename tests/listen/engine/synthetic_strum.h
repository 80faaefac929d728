// Strums of a tuning's open strings with exactly known first partials, for the strum engine's
// tests: each string a guitar-like note (synthetic_note.h) with a stiffness of its own, plucked
// where a player plucks, each started 10-30 ms after the one before as the pick crosses the
// strings (down from the lowest, or up from the highest), any of them left out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "listen/engine/synthetic_note.h"

struct StrumString {
  double first_partial = 0.0;  // f1, Hz
  double stiffness = 1e-4;     // B
  bool sounds = true;          // false: left out (muted)
};

struct SyntheticStrum {
  double sample_rate = 48000.0;
  std::vector<StrumString> strings;  // from the highest-numbered string to string 1
  bool down = true;                  // the pick moves from the highest-numbered string
  double silence = 0.3;              // seconds before the first string
  double length = 3.0;               // seconds after it
  double decay = 1.5;                // seconds for a first partial to fall by e
  double noise_db = -40.0;           // white noise against one string at its pluck
  // Mains hum (50 or 60 Hz; 0: none) from the start, 20 dB under the strum's first second.
  double hum_hz = 0.0;
  std::uint32_t seed = 1;
};

// When each string starts after the first, in seconds (in the strings' order).
inline std::vector<double> string_delays(const SyntheticStrum& strum) {
  std::mt19937 random(strum.seed);
  std::uniform_real_distribution<double> gap(0.010, 0.030);
  std::vector<double> delays(strum.strings.size(), 0.0);
  double at = 0.0;
  for (std::size_t k = 0; k < strum.strings.size(); ++k) {
    const std::size_t i = strum.down ? k : strum.strings.size() - 1 - k;
    if (strum.strings[i].sounds) {
      delays[i] = at;
      at += gap(random);
    }
  }
  return delays;
}

// Mains hum as a transformer's buzz makes it: the mains frequency and its harmonics to 1 kHz, the
// odd ones strong, each at a phase of its own; 20 dB under the strum's first second (or under
// full scale's tenth, with no string), with no pluck of its own.
inline void add_hum(const SyntheticStrum& strum, std::vector<float>& mix) {
  const auto pluck = static_cast<std::size_t>(strum.silence * strum.sample_rate);
  const std::size_t second =
      std::min(mix.size(), pluck + static_cast<std::size_t>(strum.sample_rate));
  double power = 0.0;
  for (std::size_t k = pluck; k < second; ++k) {
    power += static_cast<double>(mix[k]) * mix[k];
  }
  const double level =
      second > pluck && power > 0.0 ? std::sqrt(power / static_cast<double>(second - pluck)) : 0.1;
  std::vector<double> hum(mix.size(), 0.0);
  std::mt19937 random(strum.seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  for (int n = 1; n * strum.hum_hz <= 1000.0; ++n) {
    const double amplitude = n == 1 ? 1.0 : (n % 2 == 0 ? 0.5 : 1.5) / n;
    const double start = phase(random);
    const double step = 2.0 * std::numbers::pi * n * strum.hum_hz / strum.sample_rate;
    for (std::size_t k = 0; k < hum.size(); ++k) {
      hum[k] += amplitude * std::sin(start + step * static_cast<double>(k));
    }
  }
  double hum_power = 0.0;
  for (const double h : hum) {
    hum_power += h * h;
  }
  const double scale = 0.1 * level / std::sqrt(hum_power / static_cast<double>(hum.size()));
  for (std::size_t k = 0; k < mix.size(); ++k) {
    mix[k] += static_cast<float>(scale * hum[k]);
  }
}

inline std::vector<float> render(const SyntheticStrum& strum) {
  const std::vector<double> delays = string_delays(strum);
  std::vector<float> mix;
  std::uint32_t seed = strum.seed;
  for (std::size_t i = 0; i < strum.strings.size(); ++i) {
    const StrumString& string = strum.strings[i];
    SyntheticNote note;
    note.sample_rate = strum.sample_rate;
    note.first_partial = string.first_partial;
    note.stiffness = string.stiffness;
    note.partials = 40;
    note.decay = strum.decay;
    note.silence = strum.silence + delays[i];
    note.length = strum.length - delays[i];
    note.noise_db = strum.noise_db;
    note.pluck = string.sounds;
    // Between an eighth and a fifth of the string from the bridge, not the same for any two.
    note.pluck_point = 0.125 + 0.015 * static_cast<double>(i % 6);
    note.seed = ++seed;
    const std::vector<float> samples = render(note);
    mix.resize(std::max(mix.size(), samples.size()), 0.0F);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      mix[k] += samples[k];
    }
  }
  if (strum.hum_hz > 0.0) {
    add_hum(strum, mix);
  }
  return mix;
}

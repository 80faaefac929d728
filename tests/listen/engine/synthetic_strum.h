// Strums of a tuning's open strings with exactly known first partials, for the strum engine's
// tests: each string a guitar-like note (synthetic_note.h) with a stiffness of its own, plucked
// where a player plucks, each started 10-30 ms after the one before as the pick crosses the
// strings (down from the lowest, or up from the highest), any of them left out.
#pragma once

#include <cstdint>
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
  // Other sounds beside the strum (mains hum), rendered with the first string, against its
  // first partial at the pluck.
  std::vector<ExtraTone> extras;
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
    if (i == 0) {
      note.extras = strum.extras;
    }
    const std::vector<float> samples = render(note);
    mix.resize(std::max(mix.size(), samples.size()), 0.0F);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      mix[k] += samples[k];
    }
  }
  return mix;
}

// Guitar-like notes with an exactly known first partial, for the engine's tests: partials
// stretched as a stiff string's, amplitudes falling with the partial number, an exponential decay
// faster for the upper partials, a pluck's short click, white noise under it all, and other
// sounds beside it (a string ringing in sympathy, a component an octave down, mains hum).
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "listen/engine/string_fit.h"

struct ExtraTone {
  double frequency = 0.0;
  double amplitude = 0.0;   // of its first partial, against the note's first partial at the pluck
  double decay = 1e9;       // seconds for the amplitude to fall by e
  double rise = 0.0;        // seconds to build up (1 - e^{-t/rise}), as a string in sympathy
  int partials = 1;         // partial n at n·frequency, amplitude / n
  bool from_start = false;  // sounds from the start of the signal, not from the pluck
};

// Mains hum as a transformer's buzz makes it, from the start of the signal: the mains frequency
// and its harmonics to 1 kHz, the odd ones strong, its fundamental `level` against the note's
// first partial at the pluck.
inline std::vector<ExtraTone> mains_hum(double mains, double level) {
  std::vector<ExtraTone> harmonics;
  for (int n = 1; n * mains <= 1000.0; ++n) {
    const double strength = n == 1 ? 1.0 : (n % 2 == 0 ? 0.5 : 1.5) / n;
    harmonics.push_back(
        {.frequency = n * mains, .amplitude = level * strength, .from_start = true});
  }
  return harmonics;
}

struct SyntheticNote {
  double sample_rate = 48000.0;
  double first_partial = 82.4069;  // f1, Hz
  double stiffness = 0.0;          // B
  int partials = 16;
  double first_amplitude = 1.0;  // the first partial's, the others' being 1/n
  double decay = 1.0;            // seconds for the first partial's amplitude to fall by e
  double silence = 0.3;          // seconds before the pluck
  double length = 3.0;           // seconds after it
  double noise_db = -30.0;       // white noise's RMS against the note's RMS at the pluck
  // Where along the string it is plucked, as a share of its length: partial n is weakened by
  // |sin(n·π·p)|, to nothing at multiples of 1/p, as on a real string. 0: not shaped so.
  double pluck_point = 0.0;
  bool pluck = true;  // false: no note at all, only the noise and the extras
  std::uint32_t seed = 1;
  std::vector<ExtraTone> extras;
};

// The frequency of the n-th partial of a stiff string whose first partial is f1.
inline double partial_frequency(double f1, double stiffness, int n) {
  return stiff_partial(n, f1 / std::sqrt(1.0 + stiffness), stiffness);
}

inline double partial_amplitude(const SyntheticNote& note, int n) {
  const double series = n == 1 ? note.first_amplitude : 1.0 / n;
  if (note.pluck_point <= 0.0) {
    return series;
  }
  const double p = note.pluck_point;
  return series * std::abs(std::sin(n * std::numbers::pi * p)) / std::sin(std::numbers::pi * p);
}

// Upper partials fade sooner, as on a real string.
inline double partial_decay(const SyntheticNote& note, int n) {
  return note.decay / (1.0 + 0.15 * (n - 1));
}

// The note's level `t` seconds after the pluck, in dB against its level at the pluck.
inline double note_level_db(const SyntheticNote& note, double t) {
  double now = 0.0;
  double start = 0.0;
  for (int n = 1; n <= note.partials; ++n) {
    if (partial_frequency(note.first_partial, note.stiffness, n) < 0.45 * note.sample_rate) {
      const double a = partial_amplitude(note, n);
      start += a * a;
      now += a * a * std::exp(-2.0 * t / partial_decay(note, n));
    }
  }
  return 10.0 * std::log10(now / start);
}

inline std::vector<float> render(const SyntheticNote& note) {
  const double rate = note.sample_rate;
  const auto total = static_cast<std::size_t>((note.silence + note.length) * rate);
  const auto pluck = static_cast<std::size_t>(note.silence * rate);
  std::vector<double> out(total, 0.0);
  std::mt19937 random(note.seed);
  std::uniform_real_distribution<double> uniform(0.0, 2.0 * std::numbers::pi);
  // A decaying sinusoid from `start` on, as a phasor turned and shrunk one sample at a time.
  const auto add = [&](std::size_t start, double frequency, double amplitude, double decay,
                       double rise) {
    if (frequency >= 0.45 * rate) {
      return;
    }
    std::complex<double> z = std::polar(amplitude, uniform(random));
    const std::complex<double> turn =
        std::polar(std::exp(-1.0 / (decay * rate)), 2.0 * std::numbers::pi * frequency / rate);
    const double grow = rise > 0.0 ? std::exp(-1.0 / (rise * rate)) : 0.0;
    double missing = rise > 0.0 ? 1.0 : 0.0;  // e^{-t/rise}
    for (std::size_t i = start; i < total; ++i) {
      out[i] += (1.0 - missing) * z.imag();
      z *= turn;
      missing *= grow;
    }
  };
  double power = 0.0;
  for (int n = 1; n <= note.partials; ++n) {
    const double f = partial_frequency(note.first_partial, note.stiffness, n);
    if (f < 0.45 * rate) {
      power += 0.5 * partial_amplitude(note, n) * partial_amplitude(note, n);
    }
    if (note.pluck) {
      add(pluck, f, partial_amplitude(note, n), partial_decay(note, n), 0.0);
    }
  }
  for (const ExtraTone& extra : note.extras) {
    for (int n = 1; n <= extra.partials; ++n) {
      add(extra.from_start ? 0 : pluck, n * extra.frequency, extra.amplitude / n, extra.decay,
          extra.rise);
    }
  }
  std::normal_distribution<double> gaussian(0.0, 1.0);
  const double rms = std::sqrt(power);
  if (note.pluck) {
    // The pluck: a 3 ms click of noise as loud as the note.
    const auto click = static_cast<std::size_t>(0.003 * rate);
    for (std::size_t i = pluck; i < std::min(total, pluck + click); ++i) {
      out[i] += rms * gaussian(random) *
                (1.0 - static_cast<double>(i - pluck) / static_cast<double>(click));
    }
  }
  const double noise = rms * std::pow(10.0, note.noise_db / 20.0);
  std::vector<float> samples(total);
  // Scaled so that the note's peaks stay well within full scale.
  const double scale = 0.1 / rms;
  for (std::size_t i = 0; i < total; ++i) {
    samples[i] = static_cast<float>(scale * (out[i] + noise * gaussian(random)));
  }
  return samples;
}

// Pink noise (power falling 3 dB an octave) of RMS about `rms`: white noise through three
// first-order filters whose sum approximates 1/f over the audio band.
inline std::vector<float> pink_noise(double rate, double seconds, double rms, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gaussian(0.0, 1.0);
  std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
  double b0 = 0.0;
  double b1 = 0.0;
  double b2 = 0.0;
  for (float& sample : samples) {
    const double white = gaussian(random);
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    sample = static_cast<float>(rms * 0.25 * (b0 + b1 + b2 + white * 0.1848));
  }
  return samples;
}

// The listener's detection engine alone, on synthetic notes of exactly known first partial (those
// of its unit tests): for each note, at 44.1 and 48 kHz, the CPU time per second of audio, the
// first reading after the pluck, and the error of the readings from 0.3 s after the pluck while
// the note is within 40 dB of its loudest (median and 99th percentile, in cents). Prints figures;
// asserts nothing. The CPU figure is the least of ROUNDS runs, the machine being shared.
//
// Usage: bench_pitch_engine [ROUNDS]   (default 5)

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "listen/engine/cents.h"
#include "listen/engine/pitch_engine.h"
#include "listen/engine/synthetic_note.h"

namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Fed as capture would feed it, 10 ms at a time.
std::vector<PitchReading> listen(std::span<const float> samples, double rate) {
  PitchEngine engine(rate);
  std::vector<PitchReading> readings;
  const auto chunk = static_cast<std::size_t>(rate / 100.0);
  for (std::size_t i = 0; i < samples.size(); i += chunk) {
    engine.feed(samples.subspan(i, std::min(chunk, samples.size() - i)), readings);
  }
  return readings;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) {
    return NAN;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

struct NamedNote {
  const char* name;
  double frequency;
};

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 5;
  const NamedNote notes[] = {{"B0", 30.8677}, {"E1", 41.2034}, {"E2", 82.4069}, {"A2", 110.0},
                             {"G3", 195.998}, {"E4", 329.628}, {"A4", 440.0},   {"E5", 659.255}};
  std::printf("%-4s %7s %12s %10s %9s %9s %9s\n", "note", "rate", "us CPU / s", "x realtime",
              "first ms", "median c", "p99 c");
  std::vector<double> all_errors;
  double worst_cpu = 0.0;
  for (const NamedNote& named : notes) {
    for (const double rate : {44100.0, 48000.0}) {
      SyntheticNote note;
      note.sample_rate = rate;
      note.first_partial = named.frequency * std::pow(2.0, 8.7 / 1200.0);
      note.stiffness = 2e-4;
      note.decay = 0.8;
      const std::vector<float> samples = render(note);
      const double audio = static_cast<double>(samples.size()) / rate;
      double least = 1e9;
      std::vector<PitchReading> readings;
      for (long r = 0; r < rounds; ++r) {
        const double start = cpu_seconds();
        readings = listen(samples, rate);
        least = std::min(least, cpu_seconds() - start);
      }
      std::vector<double> errors;
      for (const PitchReading& reading : readings) {
        const double t = reading.seconds - note.silence;
        if (t >= 0.3 && note_level_db(note, t) > -40.0) {
          errors.push_back(std::abs(cents_between(reading.frequency, note.first_partial)));
        }
      }
      all_errors.insert(all_errors.end(), errors.begin(), errors.end());
      const double first = readings.empty() ? NAN : (readings.front().seconds - note.silence) * 1e3;
      const double per_second = least / audio * 1e6;
      worst_cpu = std::max(worst_cpu, per_second);
      std::printf("%-4s %7.0f %12.0f %10.0f %9.0f %9.4f %9.4f\n", named.name, rate, per_second,
                  1e6 / per_second, first, quantile(errors, 0.5), quantile(errors, 0.99));
    }
  }
  std::printf(
      "all: median %.4f c, p99 %.4f c over %zu readings; most CPU %.0f us per s of audio "
      "(%.2f %% of a core)\n",
      quantile(all_errors, 0.5), quantile(all_errors, 0.99), all_errors.size(), worst_cpu,
      worst_cpu / 1e4);
  return 0;
}

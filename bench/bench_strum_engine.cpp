// The strum engine alone, on synthetic strums of exactly known first partials (as its unit
// tests make them): for each tuning, at 44.1 and 48 kHz, down and up, the CPU time per second of
// audio, the first reading of every string after the strum, and the error of the readings from
// 0.5 s (median and 99th percentile, in cents). Prints figures; asserts nothing. The CPU figure
// is the least of ROUNDS runs, the machine being shared.
//
// Usage: bench_strum_engine [ROUNDS]   (default 3)

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "listen/engine/cents.h"
#include "listen/engine/strum_engine.h"
#include "listen/engine/synthetic_strum.h"

namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Fed as capture would feed it, 10 ms at a time.
std::vector<StrumReading> listen(std::span<const float> samples, double rate,
                                 std::span<const double> tuning) {
  StrumEngine engine(rate, tuning);
  std::vector<StrumReading> readings;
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

double pitch(int semitones_from_a4) { return 440.0 * std::exp2(semitones_from_a4 / 12.0); }

struct BenchTuning {
  const char* name;
  std::vector<double> pitches;
  std::vector<double> stiffness;
  std::vector<double> detune;  // cents, each string
};

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 3;
  const std::vector<BenchTuning> tunings = {
      {"standard",
       {pitch(-29), pitch(-24), pitch(-19), pitch(-14), pitch(-10), pitch(-5)},
       {8e-5, 7e-5, 6e-5, 1.6e-4, 1.3e-4, 1.0e-4},
       {-12.5, 7.0, 31.0, -3.5, 18.0, -40.0}},
      {"drop-d",
       {pitch(-31), pitch(-24), pitch(-19), pitch(-14), pitch(-10), pitch(-5)},
       {9e-5, 7e-5, 6e-5, 1.6e-4, 1.3e-4, 1.0e-4},
       {22.0, -9.0, -27.0, 4.5, 0.0, 12.0}},
      {"bass",
       {pitch(-41), pitch(-36), pitch(-31), pitch(-26)},
       {2.5e-4, 2e-4, 1.5e-4, 1.2e-4},
       {-33.0, 15.0, 2.5, -8.0}},
  };
  std::printf("%-9s %7s %4s %12s %10s %9s %9s %9s\n", "tuning", "rate", "pick", "us CPU / s",
              "x realtime", "all ms", "median c", "p99 c");
  double worst_cpu = 0.0;
  for (const BenchTuning& tuning : tunings) {
    for (const double rate : {44100.0, 48000.0}) {
      for (const bool down : {true, false}) {
        SyntheticStrum strum;
        strum.sample_rate = rate;
        strum.down = down;
        strum.length = 4.0;
        for (std::size_t i = 0; i < tuning.pitches.size(); ++i) {
          strum.strings.push_back({tuning.pitches[i] * std::exp2(tuning.detune[i] / 1200.0),
                                   tuning.stiffness[i], true});
        }
        const std::vector<float> samples = render(strum);
        const double audio = static_cast<double>(samples.size()) / rate;
        double least = 1e9;
        std::vector<StrumReading> readings;
        for (long r = 0; r < rounds; ++r) {
          const double start = cpu_seconds();
          readings = listen(samples, rate, tuning.pitches);
          least = std::min(least, cpu_seconds() - start);
        }
        std::vector<double> errors;
        double all_heard = NAN;
        const auto count = static_cast<int>(tuning.pitches.size());
        for (const StrumReading& reading : readings) {
          const double t = reading.seconds - strum.silence;
          if (std::isnan(all_heard) && static_cast<int>(reading.strings.size()) == count) {
            all_heard = t;
          }
          for (const StringPitch& s : reading.strings) {
            const double truth =
                strum.strings[static_cast<std::size_t>(count - s.number)].first_partial;
            if (t >= 0.5) {
              errors.push_back(std::abs(cents_between(s.frequency, truth)));
            }
          }
        }
        const double us_per_second = least / audio * 1e6;
        worst_cpu = std::max(worst_cpu, us_per_second);
        std::printf("%-9s %7.0f %4s %12.0f %10.0f %9.0f %9.3f %9.3f\n", tuning.name, rate,
                    down ? "down" : "up", us_per_second, 1e6 / us_per_second, all_heard * 1000.0,
                    quantile(errors, 0.5), quantile(errors, 0.99));
      }
    }
  }
  std::printf("most CPU: %.0f us per second of audio, %.2f%% of one core\n", worst_cpu,
              worst_cpu / 1e4);
  return 0;
}

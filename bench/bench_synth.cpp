// The tone generator's CPU cost: the CPU seconds to render a 5 s tone at a few pitches, and a
// random run of 50 short tones, each from a fresh generator as in a fresh process. Prints
// figures; asserts nothing.
//
// Usage: bench_synth [ROUNDS]   (default 7; the table gives the median and the minimum)

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tones/tone_synth.h"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK_FRAMES = 960;  // as the sound output renders them

struct Tone {
  std::uint32_t frequency;
  std::uint32_t duration_ms;
};

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Renders the tones back to back as the sound output does, the last one into silence; returns
// a checksum so that the work cannot be optimised away.
std::int64_t play(const std::vector<Tone>& tones) {
  ToneSynth synth(RATE);
  std::vector<std::int16_t> block(BLOCK_FRAMES);
  std::int64_t checksum = 0;
  const auto render = [&](std::uint64_t frames) {
    while (frames > 0) {
      const std::size_t count =
          synth.render(std::span(block).first(std::min<std::uint64_t>(frames, BLOCK_FRAMES)));
      for (std::size_t i = 0; i < count; ++i) {
        checksum += block[i];
      }
      frames -= count;
    }
  };
  for (const Tone& tone : tones) {
    render(synth.frames_left());
    synth.begin_tone(tone.frequency, tone.duration_ms);
    render(synth.frames_before_end());
  }
  synth.end_into_silence();
  render(synth.frames_left());
  return checksum;
}

// The random run's pitches: the tuner's own generator and formula, from a fixed seed.
std::vector<Tone> random_run(std::uint32_t seed, std::uint32_t duration_ms) {
  std::vector<Tone> tones;
  std::uint32_t state = seed;
  for (int i = 0; i < 50; ++i) {
    state = state * 214013U + 2531011U;
    const std::uint32_t draw = (state >> 16) & 0x7FFFU;
    tones.push_back({draw * 2000U / 32767U + 37U, duration_ms});
  }
  return tones;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 7;
  struct Case {
    std::string name;
    std::vector<Tone> tones;
  };
  const std::vector<Case> cases = {
      {"5 s of 440 Hz", {{440, 5000}}},
      {"5 s of 82 Hz", {{82, 5000}}},
      {"5 s of 37 Hz", {{37, 5000}}},
      {"50 random tones of 50 ms", random_run(1, 50)},
  };
  std::printf("%-26s %12s %12s   (CPU seconds over %ld rounds)\n", "case", "median", "min", rounds);
  for (const Case& c : cases) {
    std::vector<double> seconds;
    std::int64_t checksum = 0;
    for (long round = 0; round < rounds; ++round) {
      const double start = cpu_seconds();
      checksum += play(c.tones);
      seconds.push_back(cpu_seconds() - start);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-26s %12.6f %12.6f   checksum %lld\n", c.name.c_str(),
                seconds[seconds.size() / 2], seconds.front(),
                static_cast<long long>(checksum / rounds));
  }
  return 0;
}

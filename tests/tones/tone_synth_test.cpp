#include "tones/tone_synth.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr double FULL_SCALE = 32767.0;

struct Played {
  std::uint32_t frequency;
  std::uint32_t duration_ms;
};

// A tone of a run, and whether silence follows it (the last one always ends into silence).
struct Step {
  std::uint32_t frequency;
  std::uint32_t duration_ms;
  bool silence_after;
};

// Plays the steps the way the sound output does: the tail held back from each tone is rendered
// when the next one begins, and the last tone, and any a step says so of, ends into silence.
std::vector<std::int16_t> play_steps(ToneSynth& synth, const std::vector<Step>& steps,
                                     std::size_t block) {
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> buffer(block);
  const auto render = [&](std::uint64_t frames) {
    while (frames > 0) {
      const std::size_t count =
          synth.render(std::span(buffer).first(std::min<std::uint64_t>(frames, block)));
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
      frames -= count;
    }
  };
  for (const Step& step : steps) {
    render(synth.frames_left());
    synth.begin_tone(step.frequency, step.duration_ms);
    render(synth.frames_before_end());
    if (step.silence_after) {
      synth.end_into_silence();
    }
  }
  synth.end_into_silence();
  render(synth.frames_left());
  return out;
}

// Plays tones back to back.
std::vector<std::int16_t> play(ToneSynth& synth, const std::vector<Played>& tones,
                               std::size_t block = 480) {
  std::vector<Step> steps;
  steps.reserve(tones.size());
  for (const Played& tone : tones) {
    steps.push_back({tone.frequency, tone.duration_ms, false});
  }
  return play_steps(synth, steps, block);
}

std::vector<std::int16_t> play(const std::vector<Played>& tones, std::size_t block = 480) {
  ToneSynth synth(RATE);
  return play(synth, tones, block);
}

double peak(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end) {
  int most = 0;
  for (std::size_t i = begin; i < end; ++i) {
    most = std::max(most, std::abs(static_cast<int>(samples[i])));
  }
  return most / FULL_SCALE;
}

// The amplitude of one frequency in the samples, as a share of full scale.
double amplitude_at(const std::vector<std::int16_t>& samples, double hertz) {
  std::complex<double> sum;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    sum += std::polar(samples[i] / FULL_SCALE,
                      -2.0 * std::numbers::pi * hertz * static_cast<double>(i) / RATE);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(samples.size());
}

TEST(ToneSynth, LengthsAddUpExactlyOverARun) {
  struct Case {
    std::uint32_t rate;
    std::vector<Played> tones;
    std::size_t frames;
  };
  const std::vector<Case> cases = {
      {48000, {{440, 400}}, 19200},
      {48000, std::vector<Played>(50, {1000, 50}), 120000},
      {48000, {{82, 1}}, 48},
      // At 44.1 kHz a millisecond is not a whole number of frames: the run still adds up.
      {44100, std::vector<Played>(1000, {440, 1}), 44100},
      {44100, std::vector<Played>(3, {440, 333}), 44055},
  };
  for (const Case& c : cases) {
    ToneSynth synth(c.rate);
    EXPECT_EQ(play(synth, c.tones).size(), c.frames) << c.rate << " Hz, " << c.tones.size();
  }
}

TEST(ToneSynth, PitchIsExactAndTheWaveSameAtEveryBlockSize) {
  // 1 s of 440 Hz starts on an upward zero crossing and has 439 more, each on the sample where
  // the phase comes round (48000 / 440 is not a whole number: no drift allowed).
  const std::vector<std::int16_t> wave = play({{440, 1000}});
  std::vector<std::size_t> crossings;
  for (std::size_t i = 1; i < wave.size() - 100; ++i) {
    if (wave[i - 1] < 0 && wave[i] >= 0) {
      crossings.push_back(i);
    }
  }
  ASSERT_EQ(crossings.size(), 439U);
  for (std::size_t cycle = 1; cycle <= crossings.size(); ++cycle) {
    EXPECT_EQ(crossings[cycle - 1], (cycle * RATE + 439) / 440) << cycle;
  }
  EXPECT_EQ(play({{440, 1000}}, 7), wave);
  EXPECT_EQ(play({{440, 1000}}, 2048), wave);
}

TEST(ToneSynth, BandLimitedSquareWithNoAliasing) {
  // 2037 Hz at 48 kHz: odd harmonics up to the 11th (22407 Hz) sound; the 13th (26481 Hz) would
  // fold back to 21519 Hz in a naive square, and even harmonics would mean an unequal duty cycle.
  const std::vector<std::int16_t> wave = play({{2037, 1000}});
  const double fundamental = amplitude_at(wave, 2037);
  EXPECT_NEAR(amplitude_at(wave, 3 * 2037) / fundamental, 1.0 / 3, 0.01);
  EXPECT_NEAR(amplitude_at(wave, 11 * 2037) / fundamental, 1.0 / 11, 0.01);
  EXPECT_LT(amplitude_at(wave, 2 * 2037) / fundamental, 1e-3);
  EXPECT_LT(amplitude_at(wave, RATE - 13 * 2037) / fundamental, 1e-3);
}

TEST(ToneSynth, PeakIsAboutMinusSixDecibels) {
  for (const std::uint32_t frequency : {37U, 82U, 440U, 1000U, 2037U}) {
    const std::vector<std::int16_t> wave = play({{frequency, 500}});
    EXPECT_NEAR(20 * std::log10(peak(wave, 0, wave.size())), -6.0, 0.6) << frequency;
  }
}

TEST(ToneSynth, FadesInAndOutOnlyAtSilence) {
  const std::size_t fade = 144;  // 3 ms
  const std::size_t tone = 19200;
  const std::vector<std::int16_t> wave = play({{110, 400}, {147, 400}});
  ASSERT_EQ(wave.size(), 2 * tone);
  // Out of silence: from zero, rising, full only once the ramp is over.
  EXPECT_EQ(wave.front(), 0);
  EXPECT_LT(peak(wave, 0, 12), 0.01);
  EXPECT_LT(peak(wave, 0, fade / 2), 0.5 * peak(wave, fade, 2 * fade));
  // Into silence: down to nothing at the very last frame.
  EXPECT_LT(std::abs(wave.back()) / FULL_SCALE, 0.001);
  EXPECT_LT(peak(wave, wave.size() - 12, wave.size()), 0.01);
  // Between the two tones the level does not dip.
  EXPECT_GT(peak(wave, tone - fade, tone), 0.45);
  EXPECT_GT(peak(wave, tone, tone + fade), 0.45);
}

TEST(ToneSynth, ShortTonesFadeWithinTheirOwnLength) {
  // 1 ms is shorter than two ramps: each ramp takes half of it, and the tone keeps its length.
  const std::vector<std::int16_t> wave = play({{1000, 1}});
  ASSERT_EQ(wave.size(), 48U);
  EXPECT_EQ(wave.front(), 0);
  EXPECT_LT(std::abs(wave.back()) / FULL_SCALE, 0.02);
  EXPECT_GT(peak(wave, 16, 32), 0.3);
}

TEST(ToneSynth, BackToBackTonesGoOnWithoutAJumpInPhase) {
  // At each boundary the wave steps no further than within the tones themselves: no jump in
  // phase, and the second tone starts where the first one left off, not from zero.
  const std::vector<std::int16_t> wave = play({{82, 100}, {2037, 100}, {82, 100}, {1000, 100}});
  const std::size_t tone = 4800;
  for (std::size_t boundary = tone; boundary < wave.size(); boundary += tone) {
    const int step = std::abs(wave[boundary] - wave[boundary - 1]);
    EXPECT_LE(step, 0.55 * FULL_SCALE) << boundary;
    EXPECT_GT(std::abs(wave[boundary]), 0.3 * FULL_SCALE) << boundary;
  }
  // A pause resets the phase: the tone after it starts from zero again.
  ToneSynth synth(RATE);
  play(synth, {{82, 3}});
  EXPECT_EQ(play(synth, {{440, 400}}), play({{440, 400}}));
}

TEST(ToneSynth, ZeroAndUnplayableFrequenciesKeepTheirTimeInSilence) {
  for (const std::uint32_t frequency : {0U, 24000U, 100000U, 4294967295U}) {
    const std::vector<std::int16_t> wave = play({{frequency, 10}});
    EXPECT_EQ(wave, std::vector<std::int16_t>(480)) << frequency;
  }
}

// The generator's wave worked out afresh for every sample, with nothing kept from one sample to
// the next but the phase: the cached generator must match it bit for bit.
std::vector<std::int16_t> direct(const std::vector<Step>& steps, std::uint32_t rate) {
  const double square_level = ToneSynth::PEAK / 1.18;
  std::vector<std::int16_t> out;
  std::uint64_t milliseconds = 0;
  std::uint64_t frames_so_far = 0;
  std::uint32_t phase = 0;
  bool after_silence = true;
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const Step& step = steps[index];
    milliseconds += step.duration_ms;
    const std::uint64_t frames = milliseconds * rate / 1000 - frames_so_far;
    frames_so_far += frames;
    const std::uint64_t fade =
        std::min<std::uint64_t>(std::llround(ToneSynth::FADE_SECONDS * rate), frames / 2);
    const std::uint64_t below_nyquist = step.frequency == 0 ? 0 : (rate / 2 - 1) / step.frequency;
    const auto harmonics = static_cast<std::uint32_t>((below_nyquist + 1) / 2);
    const bool fades_in = after_silence;
    const bool fades_out = step.silence_after || index + 1 == steps.size();
    if (fades_in) {
      phase = 0;
    }
    const auto ramp = [fade](std::uint64_t frame) {
      return 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(frame) + 0.5) /
                                  static_cast<double>(fade));
    };
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
      const double x = 2.0 * std::numbers::pi * phase / rate;
      const double step_by = 2.0 * std::cos(2.0 * x);
      double previous = -std::sin(x);
      double current = std::sin(x);
      double sum = 0.0;
      for (std::uint32_t h = 0; h < harmonics; ++h) {
        sum += current / (2 * h + 1);
        const double next = step_by * current - previous;
        previous = current;
        current = next;
      }
      double gain = 1.0;
      if (fades_in && frame < fade) {
        gain *= ramp(frame);
      }
      if (fades_out && frame >= frames - fade) {
        gain *= ramp(frames - 1 - frame);
      }
      const double value = 4.0 / std::numbers::pi * square_level * sum * gain;
      out.push_back(static_cast<std::int16_t>(std::lround(value * 32767.0)));
      phase =
          static_cast<std::uint32_t>((phase + static_cast<std::uint64_t>(step.frequency)) % rate);
    }
    after_silence = fades_out;
  }
  return out;
}

// Where the two first differ, for a readable failure in place of two long dumps.
std::string first_difference(const std::vector<std::int16_t>& got,
                             const std::vector<std::int16_t>& expected) {
  if (got.size() != expected.size()) {
    return "length " + std::to_string(got.size()) + ", expected " + std::to_string(expected.size());
  }
  const auto [at, _] = std::mismatch(got.begin(), got.end(), expected.begin());
  if (at == got.end()) {
    return "";
  }
  const auto index = static_cast<std::size_t>(at - got.begin());
  return "sample " + std::to_string(index) + " is " + std::to_string(got[index]) + ", expected " +
         std::to_string(expected[index]);
}

TEST(ToneSynth, KeptWaveIsTheWaveWorkedOutAfreshSampleBySample) {
  struct Case {
    std::string name;
    std::uint32_t rate;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      // 37 and 1999 Hz visit every one of the 48000 phases, and for longer than a period.
      {"37 Hz", RATE, {{37, 1200, false}}},
      {"1999 Hz", RATE, {{1999, 1100, false}}},
      {"low E", RATE, {{82, 700, false}}},
      {"440 Hz", RATE, {{440, 400, false}}},
      // One harmonic only, then none at all, then 0 Hz: the phase holds still, and the next tone
      // goes on from it.
      {"one harmonic, none, none",
       RATE,
       {{16000, 30, false}, {30000, 20, false}, {0, 20, false}, {440, 30, false}}},
      {"back to back",
       RATE,
       {{82, 100, false},
        {440, 60, false},
        {82, 100, false},
        {82, 30, false},
        {2037, 40, false},
        {1000, 1, false},
        {440, 60, false},
        {2037, 45, false}}},
      {"with silences",
       RATE,
       {{82, 100, true}, {82, 50, false}, {440, 60, true}, {440, 1, true}, {37, 80, false}}},
      {"44.1 kHz", 44100, {{37, 1100, false}, {82, 333, true}, {440, 333, false}}},
  };
  for (const Case& c : cases) {
    const std::vector<std::int16_t> expected = direct(c.steps, c.rate);
    for (const std::size_t block : {1U, 7U, 960U}) {
      ToneSynth synth(c.rate);
      EXPECT_EQ(first_difference(play_steps(synth, c.steps, block), expected), "")
          << c.name << ", blocks of " << block;
    }
  }
}

TEST(ToneSynth, WaveKeptForOtherHarmonicsIsNeverTakenUp) {
  // 6000 Hz (2 harmonics) visits phases that tones of 12000 and 24000 Hz never reach; after a
  // long alternation of those two, 2000 Hz (6 harmonics) reaches them again. Whatever marks
  // the kept wave as current must not take the 6000 Hz values for its own, however many
  // changes of harmonics lie between.
  for (std::size_t between = 250; between <= 260; ++between) {
    std::vector<Step> steps = {{6000, 1, false}};
    for (std::size_t i = 0; i < between; ++i) {
      steps.push_back({i % 2 == 0 ? 12000U : 24000U, 1, false});
    }
    steps.push_back({2000, 2, false});
    ToneSynth synth(RATE);
    EXPECT_EQ(first_difference(play_steps(synth, steps, 480), direct(steps, RATE)), "") << between;
  }
}

TEST(ToneSynth, LiteralSamples) {
  // A few samples as the wave has always had them, so that its formula cannot drift unnoticed:
  // in a fade-in, on the plateau, and in a fade-out.
  const std::vector<std::int16_t> a = play({{440, 400}});
  EXPECT_EQ(a[10], 178);
  EXPECT_EQ(a[1000], 13695);
  EXPECT_EQ(a[19190], -146);
  const std::vector<std::int16_t> e = play({{82, 1000}});
  EXPECT_EQ(e[300], -14124);
  EXPECT_EQ(e[30001], 13915);
}

TEST(ToneSynth, MemoryStaysFlatWhateverTheToneLengthOrCount) {
  ToneSynth synth(RATE);
  std::vector<std::int16_t> buffer(960);
  const auto render_seconds = [&](int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
      ASSERT_EQ(synth.render(buffer), buffer.size());
    }
  };
  const auto in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const std::size_t before = in_use();
  synth.begin_tone(37, 4294967295U);  // the longest tone there is
  EXPECT_EQ(synth.frames_left(), 4294967295ULL * RATE / 1000);
  render_seconds(1);
  const std::size_t after_a_second = in_use();
  // 37 Hz has reached every phase of its period by now: a few bytes for each, and no more.
  EXPECT_LE(after_a_second - before, 16 * RATE);
  render_seconds(4);
  for (std::uint32_t frequency = 37; frequency < 2037; frequency += 97) {
    synth.begin_tone(frequency, 20);
    while (synth.frames_left() > 0) {
      synth.render(buffer);
    }
  }
  EXPECT_EQ(in_use(), after_a_second);
}

}  // namespace

#include "platform/tone_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr double FULL_SCALE = 32767.0;

struct Played {
  std::uint32_t frequency;
  std::uint32_t duration_ms;
};

// Plays tones back to back the way the sound output does: the tail held back from each tone is
// rendered when the next one begins, and the last tone ends into silence.
std::vector<std::int16_t> play(ToneSynth& synth, const std::vector<Played>& tones,
                               std::size_t block = 480) {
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
  for (const Played& tone : tones) {
    render(synth.frames_left());
    synth.begin_tone(tone.frequency, tone.duration_ms);
    render(synth.frames_before_end());
  }
  synth.end_into_silence();
  render(synth.frames_left());
  return out;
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

}  // namespace

// The windowed transform: a frame's bins are the same whatever frames were transformed before it
// (the zeros past a short window are written only when a longer frame left samples there), and
// the frame pair's earlier frame is the one a hop before.
#include "listen/engine/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace {

constexpr std::size_t SIZE = 256;
constexpr std::size_t HOP = 16;
constexpr std::size_t BINS = SIZE / 2 + 1;

// Two partials and an offset, so that no bin is left near zero.
std::vector<float> sound(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i);
    samples[i] = static_cast<float>(0.1 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.05 * t) +
                                    0.25 * std::sin(2.0 * std::numbers::pi * 0.13 * t + 1.0));
  }
  return samples;
}

std::vector<std::complex<double>> fresh_transform(std::span<const float> samples) {
  Spectrum spectrum(SIZE);
  std::vector<std::complex<double>> bins;
  spectrum.transform(samples, BINS, bins);
  return bins;
}

TEST(Spectrum, AFramesBinsDoNotDependOnTheFramesBeforeIt) {
  const std::vector<float> samples = sound(SIZE);
  struct Row {
    const char* name;
    std::vector<std::size_t> lengths;  // transformed in turn; the last is checked
  };
  const Row rows[] = {
      {"a short frame after the full one", {SIZE, 40}},
      {"a short frame after a longer short one", {200, 100}},
      {"the full frame after short ones", {40, 100, SIZE}},
      {"a frame growing by a hop", {100, 116, 132}},
      {"the same length twice", {100, 100}},
      {"shorter, then longer again but short of the last", {200, 50, 120}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Spectrum spectrum(SIZE);
    std::vector<std::complex<double>> bins;
    for (const std::size_t length : row.lengths) {
      // A different stretch of the sound each time, so that left-over samples would show.
      spectrum.transform(std::span<const float>(samples).first(length), BINS, bins);
    }
    const std::size_t last = row.lengths.back();
    EXPECT_EQ(bins, fresh_transform(std::span<const float>(samples).first(last)));
  }
}

TEST(FramePair, TheEarlierFrameIsTheOneAHopBeforeAtTheSameLength) {
  const std::vector<float> samples = sound(SIZE + 3 * HOP);
  const auto window_at = [&](std::size_t hops) {
    return std::span<const float>(samples).first(SIZE + hops * HOP);
  };
  FramePair pair(SIZE);
  // A frame growing after an onset: the earlier frame is transformed afresh at each new length.
  pair.transform(window_at(1), HOP, 100, BINS);
  EXPECT_EQ(pair.bins(), fresh_transform(window_at(1).last(100)));
  EXPECT_EQ(pair.previous_bins(), fresh_transform(window_at(1).first(SIZE).last(100)));
  pair.next(100);
  pair.transform(window_at(2), HOP, 116, BINS);
  EXPECT_EQ(pair.previous_bins(), fresh_transform(window_at(2).first(SIZE + HOP).last(116)));
  // At the same length, the last frame is the earlier one.
  const std::vector<std::complex<double>> last = pair.bins();
  pair.next(116);
  pair.transform(window_at(3), HOP, 116, BINS);
  EXPECT_EQ(pair.previous_bins(), last);
  EXPECT_EQ(pair.bins(), fresh_transform(window_at(3).last(116)));
  ASSERT_EQ(pair.power().size(), BINS);
  EXPECT_EQ(pair.power()[5], std::norm(pair.bins()[5]));
  // After a hole, nothing is compared across it: the earlier frame is made afresh.
  pair.next(116);
  pair.forget();
  EXPECT_EQ(pair.previous_length(), 0U);
}

}  // namespace

#include "listen/engine/sample_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float NAN_SAMPLE = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float DENORMAL = std::numeric_limits<float>::denorm_min();
// The first float past the loudest sample, 2^31 + 256.
constexpr float JUST_PAST = 2147483904.0F;

// What the guard hands on, written out: "sound 0.5 0 | hole 2 | sound 1". Runs of sound that
// come in several calls are joined: where a run is cut for the buffer is the guard's own affair.
// The samples come in blocks of `block`, all at once if 0.
std::string split(const std::vector<float>& samples, double rate, std::size_t block = 0) {
  SampleGuard guard(rate);
  std::string out;
  bool in_sound = false;
  const auto sound = [&](std::span<const float> run) {
    if (!in_sound) {
      out += out.empty() ? "sound" : " | sound";
    }
    in_sound = true;
    for (const float sample : run) {
      // A zero's sign is not told apart.
      std::array<char, 32> text{};
      static_cast<void>(std::snprintf(text.data(), text.size(), " %g",
                                      sample == 0.0F ? 0.0 : static_cast<double>(sample)));
      out += text.data();
    }
  };
  const auto hole = [&](std::size_t count) {
    // Holes that come in several calls are joined as runs of sound are.
    if (!in_sound && !out.empty()) {
      const std::size_t number = out.rfind(' ') + 1;
      out = out.substr(0, number) + std::to_string(std::stoul(out.substr(number)) + count);
      return;
    }
    out += (out.empty() ? "hole " : " | hole ") + std::to_string(count);
    in_sound = false;
  };
  const std::span<const float> all(samples);
  const std::size_t step = block == 0 ? std::max<std::size_t>(all.size(), 1) : block;
  for (std::size_t i = 0; i < all.size(); i += step) {
    guard.split(all.subspan(i, std::min(step, all.size() - i)), sound, hole);
  }
  return out;
}

struct Row {
  const char* name;
  std::vector<float> samples;
  std::string expected;
  // At 1 kHz a dropout is 2 to 250 samples of zeros.
  double rate = 1000.0;
};

// A sixteen-bit sample's step.
constexpr float STEP = 1.0F / 32768.0F;

TEST(SampleGuard, SplitsSoundFromWhatIsNotSound) {
  const Row rows[] = {
      {"nothing", {}, ""},
      {"sound alone", {0.5F, -0.25F, 0.0F}, "sound 0.5 -0.25 0"},
      {"a NaN run inside sound",
       {0.5F, NAN_SAMPLE, NAN_SAMPLE, -0.5F},
       "sound 0.5 | hole 2 | sound -0.5"},
      {"both infinities and NaN make one hole", {INF, -INF, NAN_SAMPLE}, "hole 3"},
      {"a hole at each end", {-INF, 1.0F, 1.0F, NAN_SAMPLE}, "hole 1 | sound 1 1 | hole 1"},
      {"holes between single samples",
       {NAN_SAMPLE, 0.25F, INF, 0.25F, INF},
       "hole 1 | sound 0.25 | hole 1 | sound 0.25 | hole 1"},
      // Sound far past full scale, as a file of integers written unscaled into floats holds it,
      // up to the loudest an integer sample has; past that, no sample.
      {"loud but finite sound is sound",
       {3e5F, -3e5F, -LOUDEST_SAMPLE, LOUDEST_SAMPLE},
       "sound 300000 -300000 -2.14748e+09 2.14748e+09"},
      {"past the loudest sample",
       {JUST_PAST, 1.0F, -JUST_PAST, -3e38F},
       "hole 1 | sound 1 | hole 2"},
      {"denormals are silence, not holes",
       {DENORMAL, -DENORMAL, 0.5F, std::numeric_limits<float>::min() / 2.0F},
       "sound 0 0 0.5 0"},
      // The least normal float is kept: it is no denormal.
      {"the least normal float", {std::numeric_limits<float>::min()}, "sound 1.17549e-38"},
      // Sound that stops dead and comes back is a dropout: a hole from its first zero.
      {"a dropout in loud sound",
       {0.01F, 0.5F, 0.0F, 0.0F, 0.0F, -0.5F},
       "sound 0.01 0.5 | hole 3 | sound -0.5"},
      {"one zero in loud sound is the wave passing through it",
       {0.01F, 0.5F, 0.0F, -0.5F},
       "sound 0.01 0.5 0 -0.5"},
      {"a zero ahead of what is not sound", {0.01F, 0.5F, 0.0F, INF}, "sound 0.01 0.5 0 | hole 1"},
      {"zeros from the input's finest step: quantised sound passing slowly through zero",
       {0.5F, STEP, 0.0F, 0.0F, 0.0F, -STEP},
       "sound 0.5 3.05176e-05 0 0 0 -3.05176e-05"},
      {"zeros from a few steps",
       {0.5F, STEP, 4.0F * STEP, 0.0F, 0.0F},
       "sound 0.5 3.05176e-05 0.00012207 0 0"},
      {"silence before any sound", {0.0F, 0.0F, 0.0F, 0.5F}, "sound 0 0 0 0.5"},
      // At 4 kHz a dropout is 8 samples or more.
      {"a gap shorter than a dropout",
       {0.01F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.5F},
       "sound 0.01 0.5 0 0 0 0 0 0 0 0.5",
       4000.0},
      {"a gap as long as the shortest dropout",
       {0.01F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.5F},
       "sound 0.01 0.5 | hole 8 | sound 0.5",
       4000.0},
      // At 16 Hz a quarter of a second is 4 samples: past them, the gap is a silence.
      {"a gap longer than a dropout",
       {0.01F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.5F},
       "sound 0.01 0.5 0 0 0 0 0 0 0.5",
       16.0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(split(row.samples, row.rate), row.expected) << row.name;
    // Where the blocks end moves nothing: a zero that may begin a dropout waits for the next.
    EXPECT_EQ(split(row.samples, row.rate, 1), row.expected) << row.name << ", a sample a block";
  }
}

// A run of sound longer than the guard's buffer comes whole, in order, whatever the calls.
TEST(SampleGuard, HandsOnLongRunsWhole) {
  std::vector<float> samples(10000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(i);
  }
  samples[5000] = NAN_SAMPLE;
  std::vector<float> sound;
  std::vector<std::size_t> holes;
  SampleGuard(48000.0).split(
      samples,
      [&](std::span<const float> run) { sound.insert(sound.end(), run.begin(), run.end()); },
      [&](std::size_t count) {
        holes.push_back(count);
        EXPECT_EQ(sound.size(), 5000U) << "the hole comes where it is";
      });
  EXPECT_EQ(holes, std::vector<std::size_t>{1});
  ASSERT_EQ(sound.size(), 9999U);
  for (std::size_t i = 0; i < sound.size(); ++i) {
    ASSERT_EQ(sound[i], static_cast<float>(i < 5000 ? i : i + 1));
  }
}

}  // namespace

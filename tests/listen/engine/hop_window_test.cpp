// The hop window on a few samples of small whole numbers: when it calls for an analysis, what it
// holds then, how long a frame since an onset may be, and a hole in the input.
#include "listen/engine/hop_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <variant>
#include <vector>

namespace {

// A frame of 4 samples and a hop of 2: the window holds 6, the latest hop last.
constexpr std::size_t FRAME = 4;
constexpr std::size_t HOP = 2;

// What the window held each time it called for an analysis.
struct Analysis {
  std::uint64_t heard;
  std::vector<float> samples;
  double hop_energy;

  bool operator==(const Analysis&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Analysis& analysis) {
  out << "{heard " << analysis.heard << ", samples";
  for (const float sample : analysis.samples) {
    out << ' ' << sample;
  }
  return out << ", energy " << analysis.hop_energy << '}';
}

struct Skip {
  std::size_t count;
};
using Step = std::variant<std::vector<float>, Skip>;

TEST(HopWindow, AnalysesEachHopWithTheFrameBeforeIt) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Analysis> analyses;
    std::uint64_t heard;  // at the end
  };
  // Samples 1 to 8 as they arrive: a hop ends at 2, 4, 6 and 8. The energy is the latest hop's
  // sum of squares: 1+4, 9+16, 25+36, 49+64.
  const std::vector<Analysis> one_to_eight = {
      {2, {0, 0, 0, 0, 1, 2}, 5.0},
      {4, {0, 0, 1, 2, 3, 4}, 25.0},
      {6, {1, 2, 3, 4, 5, 6}, 61.0},
      {8, {3, 4, 5, 6, 7, 8}, 113.0},
  };
  const std::vector<Case> cases = {
      {"a sample at a time",
       {std::vector<float>{1}, std::vector<float>{2}, std::vector<float>{3}, std::vector<float>{4},
        std::vector<float>{5}, std::vector<float>{6}, std::vector<float>{7}, std::vector<float>{8}},
       one_to_eight,
       8},
      {"all at once", {std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}}, one_to_eight, 8},
      {"pieces across the hops, an empty one among them",
       {std::vector<float>{1, 2, 3}, std::vector<float>{}, std::vector<float>{4, 5, 6, 7},
        std::vector<float>{8}},
       one_to_eight,
       8},
      {"on and on, the window moved along its buffer and back",
       {std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
       {{2, {0, 0, 0, 0, 1, 2}, 5.0},
        {4, {0, 0, 1, 2, 3, 4}, 25.0},
        {6, {1, 2, 3, 4, 5, 6}, 61.0},
        {8, {3, 4, 5, 6, 7, 8}, 113.0},
        {10, {5, 6, 7, 8, 9, 10}, 181.0},
        {12, {7, 8, 9, 10, 11, 12}, 265.0},
        {14, {9, 10, 11, 12, 13, 14}, 365.0},
        {16, {11, 12, 13, 14, 15, 16}, 481.0}},
       16},
      {"a hop begun is held until it is complete",
       {std::vector<float>{1, 2, 3}},
       {{2, {0, 0, 0, 0, 1, 2}, 5.0}},
       3},
      // Sample 3 began a hop; after the hole the next hop is 9 and 10, not 3 and 9, and nothing
      // heard before the hole is in the window.
      {"a hole empties the window and drops the hop begun",
       {std::vector<float>{1, 2, 3}, Skip{5}, std::vector<float>{9, 10, 11, 12}},
       {{2, {0, 0, 0, 0, 1, 2}, 5.0},
        {10, {0, 0, 0, 0, 9, 10}, 181.0},
        {12, {0, 0, 9, 10, 11, 12}, 265.0}},
       12},
      {"a hole on a hop's boundary",
       {std::vector<float>{1, 2}, Skip{2}, std::vector<float>{5, 6}},
       {{2, {0, 0, 0, 0, 1, 2}, 5.0}, {6, {0, 0, 0, 0, 5, 6}, 61.0}},
       6},
      {"a hole before anything is heard counts as heard",
       {Skip{7}, std::vector<float>{8, 9}},
       {{9, {0, 0, 0, 0, 8, 9}, 145.0}},
       9},
      {"samples below zero",
       {std::vector<float>{-1, 0.5F}},
       {{2, {0, 0, 0, 0, -1, 0.5F}, 1.25}},
       2},
  };
  for (const Case& row : cases) {
    HopWindow window(FRAME, HOP);
    std::vector<Analysis> analyses;
    for (const Step& step : row.steps) {
      if (const auto* skip = std::get_if<Skip>(&step)) {
        window.skip(skip->count);
      } else {
        window.feed(std::get<std::vector<float>>(step), [&] {
          const std::span<const float> held = window.samples();
          analyses.push_back({window.heard(), {held.begin(), held.end()}, window.hop_energy()});
        });
      }
    }
    EXPECT_EQ(analyses, row.analyses) << row.name;
    EXPECT_EQ(window.heard(), row.heard) << row.name;
    EXPECT_EQ(window.hop(), HOP) << row.name;
  }
}

TEST(HopWindow, AFrameSinceAnOnsetStartsAHopAfterIt) {
  struct Case {
    const char* name;
    std::uint64_t heard;
    std::uint64_t onset;
    std::size_t most;
    std::size_t length;
  };
  // A hop of 2: the frame since the onset at sample 10 starts at sample 12, so that the frame a
  // hop before it starts at the onset.
  const std::vector<Case> cases = {
      {"at the onset", 10, 10, 4, 0},
      {"less than a hop after it", 11, 10, 4, 0},
      {"a hop after it: still nothing", 12, 10, 4, 0},
      {"a sample more", 13, 10, 4, 1},
      {"growing with what is heard", 15, 10, 4, 3},
      {"up to the most asked for", 16, 10, 4, 4},
      {"and no longer", 40, 10, 4, 4},
      {"a smaller most", 40, 10, 3, 3},
      {"an onset at the start", 5, 0, 4, 3},
  };
  for (const Case& row : cases) {
    HopWindow window(FRAME, HOP);
    window.skip(row.heard);
    EXPECT_EQ(window.frame_length(row.onset, row.most), row.length) << row.name;
  }
}

// Nothing from before a hole is in any window analysed after it, whatever was fed before it (less
// than a hop, many frames, a hole just before) and in whatever blocks: a skip silences all that
// could hold what was taken. Samples before the hole are 1, after it 2.
TEST(HopWindow, NothingBeforeASkipIsSeenAfterIt) {
  struct Row {
    const char* name;
    std::size_t frame;
    std::size_t hop;
    std::vector<std::size_t> before;  // blocks fed before the hole (0: another hole)
    std::size_t block_after;
  };
  const Row rows[] = {
      {"nothing before", 8, 4, {}, 3},
      {"less than a hop", 8, 4, {3}, 1},
      {"exactly a hop", 8, 4, {4}, 4},
      {"many frames in odd blocks", 8, 4, {5, 7, 11, 13}, 3},
      {"a frame shorter than the hop", 3, 5, {2, 9, 4}, 2},
      {"a hole, a little, another hole", 16, 4, {20, 0, 2}, 5},
      {"a hop of one sample", 6, 1, {10}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HopWindow window(row.frame, row.hop);
    for (const std::size_t block : row.before) {
      if (block == 0) {
        window.skip(3);
      } else {
        window.feed(std::vector<float>(block, 1.0F), [] {});
      }
    }
    window.skip(7);
    std::size_t analysed = 0;
    const auto none_before = [&] {
      ++analysed;
      const std::span<const float> seen = window.samples();
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1.0F), 0) << "window " << analysed;
      // What came after the hole is all there, up to the window's length.
      EXPECT_EQ(static_cast<std::size_t>(std::count(seen.begin(), seen.end(), 2.0F)),
                std::min(seen.size(), analysed * row.hop));
    };
    for (int block = 0; block < 12; ++block) {
      window.feed(std::vector<float>(row.block_after, 2.0F), none_before);
    }
    EXPECT_GT(analysed, 0);
  }
}

// The window knows how many of its latest samples are zeros, so that a frame of digital silence
// needs no transform: at every analysis, whatever blocks of sound, zeros and holes came before,
// it counts exactly the zeros at the window's end.
TEST(HopWindow, CountsTheZerosAtItsEnd) {
  for (int run = 0; run < 200; ++run) {
    std::mt19937 random(static_cast<unsigned>(run));
    HopWindow window(FRAME + static_cast<std::size_t>(run % 5),
                     HOP + static_cast<std::size_t>(run % 3));
    std::size_t analysed = 0;
    const auto trailing_zeros_counted = [&] {
      ++analysed;
      const std::span<const float> held = window.samples();
      const auto last_sound =
          std::find_if(held.rbegin(), held.rend(), [](float sample) { return sample != 0.0F; });
      ASSERT_EQ(window.silent(), static_cast<std::size_t>(last_sound - held.rbegin()))
          << "run " << run << ", analysis " << analysed;
    };
    for (int block = 0; block < 30; ++block) {
      const auto kind = random() % 4;
      if (kind == 0) {
        window.skip(random() % 9);
        continue;
      }
      // Zeros, sound, or zeros with one sound sample somewhere.
      std::vector<float> samples(random() % 12, kind == 2 ? 1.0F : 0.0F);
      if (kind == 3 && !samples.empty()) {
        samples[random() % samples.size()] = -0.5F;
      }
      window.feed(samples, trailing_zeros_counted);
    }
    EXPECT_GT(analysed, 0U);
  }
}

}  // namespace

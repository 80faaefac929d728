#include "listen/engine/hop_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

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

}  // namespace

// The onset detector on sequences of hop energies: which hops it calls onsets.
#include "listen/engine/onset_detector.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// The strum engine's: 5 hops of 20 ms in 100 ms, and a pluck's rise spread over 3 hops (60 ms).
constexpr std::size_t HOPS_BEFORE = 5;
constexpr std::size_t REFRACTORY_HOPS = 3;

TEST(OnsetDetector, OnsetsInSequencesOfHopEnergies) {
  struct Case {
    const char* name;
    std::vector<double> energies;
    std::vector<std::size_t> onsets;  // indices into `energies`
    std::size_t hops_before = HOPS_BEFORE;
    std::size_t refractory_hops = REFRACTORY_HOPS;
  };
  const std::vector<Case> cases = {
      {"silence", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"a pluck over silence, fading", {0, 0, 0, 0, 0, 0, 0, 1.0, 0.8, 0.6, 0.5, 0.4}, {7}},
      // The sixth hop is the first with 100 ms heard before it.
      {"a pluck on the first hop that can be one", {0, 0, 0, 0, 0, 1.0, 0.9}, {5}},
      {"a sound already going when listening starts", {0, 0, 0, 0, 1.0, 1.0, 1.0, 1.0, 1.0}, {}},
      {"a note sounding from the start", {1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3}, {}},
      // The rise after the first hop is within the refractory hops: one onset.
      {"a pluck's rise spread over hops", {0, 0, 0, 0, 0, 0, 0, 0.01, 0.1, 1.0, 0.9, 0.8}, {7}},
      // The ringing's loudest in the 5 hops before the re-pluck is 0.7: 2.5 is over three times
      // it, 2.0 is not.
      {"a re-pluck while ringing",
       {0, 0, 0, 0, 0, 0, 0, 1.0, 0.9, 0.8, 0.7, 0.65, 0.6, 0.55, 0.5, 2.5, 2.2},
       {7, 15}},
      {"a re-pluck under three times the ringing",
       {0, 0, 0, 0, 0, 0, 0, 1.0, 0.9, 0.8, 0.7, 0.65, 0.6, 0.55, 0.5, 2.0, 1.8},
       {7}},
      {"exactly three times is not enough", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 3.0}, {}},
      {"just over three times is", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 3.001}, {7}},
      // A low string's period spans several hops: one loud hop in four, a tenth as much between.
      // Three times the mean of the 5 hops before each loud one, 3 * 1.4 / 5 = 0.84, is under it,
      // but the loudest of them is as loud: no onset.
      {"a low string's ripple",
       {0, 0, 0, 0, 0, 0, 0, 1.0, 0.1, 0.1, 0.1, 1.0, 0.1, 0.1, 0.1, 1.0, 0.1, 0.1, 0.1, 1.0},
       {7}},
      // 4.0 comes 3 hops after the onset, within the refractory hops: part of that pluck.
      {"a second pluck within the refractory hops",
       {0, 0, 0, 0, 0, 0, 0, 1.0, 0.5, 0.4, 4.0, 3.5, 3.0},
       {7}},
      {"the first hop past the refractory hops",
       {0, 0, 0, 0, 0, 0, 0, 1.0, 0.5, 0.4, 0.3, 4.0},
       {7, 11}},
      // 1e-12 is the least energy that is a sound at all; under it, rounding noise.
      {"rounding noise over digital silence", {0, 0, 0, 0, 0, 0, 0, 1e-13, 5e-13, 0, 0}, {}},
      {"the quietest sound", {0, 0, 0, 0, 0, 0, 0, 2e-12, 0, 0}, {7}},
      // The pitch engine's 10 hops of 10 ms: the pluck 8 hops back is still within them, and
      // keeps 2.0 from being an onset; over 5 hops it would be one.
      {"10 hops before: a pluck 8 hops back still counts",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 2.0},
       {11},
       10,
       6},
      {"5 hops before: it does not",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 2.0},
       {11, 19}},
  };
  for (const Case& row : cases) {
    OnsetDetector detector(row.hops_before, row.refractory_hops);
    std::vector<std::size_t> onsets;
    for (std::size_t hop = 0; hop < row.energies.size(); ++hop) {
      if (detector.update(row.energies[hop])) {
        onsets.push_back(hop);
      }
    }
    EXPECT_EQ(onsets, row.onsets) << row.name;
  }
}

}  // namespace

// A partial's phase track: the line through a run of phase steps, where a run starts again, the
// turn of a phase between two bins, and a partial's frequency and weight from its track.
#include "listen/engine/partial_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr double TAU = 2.0 * std::numbers::pi;

using Steps = std::vector<std::pair<std::int64_t, double>>;  // frame, phase step in radians

// Frames `first` to `last`, each `step` on from the one before.
Steps run(std::int64_t first, std::int64_t last, double step) {
  Steps steps;
  for (std::int64_t frame = first; frame <= last; ++frame) {
    steps.emplace_back(frame, step);
  }
  return steps;
}

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

PartialTrack track_of(const Steps& steps) {
  PartialTrack track;
  for (const auto& [frame, step] : steps) {
    track.extend(frame, step);
  }
  return track;
}

TEST(PartialTrack, TheLineThroughARunOfPhases) {
  struct Case {
    const char* name;
    Steps steps;
    std::size_t length;
    std::optional<double> slope;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, 0, std::nullopt},
      // A step joins the previous frame's phase to this one's: two phases.
      {"one step", {{1, 0.5}}, 2, 0.5},
      {"exact steps", run(1, 10, 0.3), 11, 0.3},
      // Phases 0, 1, 3, 6 at t = -1.5, -0.5, 0.5, 1.5 from their centre: Σt·φ = 10, Σt² = 5.
      {"steps of 1, 2 and 3", {{1, 1.0}, {2, 2.0}, {3, 3.0}}, 4, 2.0},
      // Frame 4 is missing: the run starts again from it, with frames 5 and 6.
      {"a gap starts the run again", run(1, 3, 0.5) + run(5, 6, 1.0), 3, 1.0},
      {"the same frame again starts it again", run(1, 2, 0.5) + run(2, 2, 1.0), 2, 1.0},
      {"a frame gone back to starts it again", run(5, 6, 0.5) + run(3, 3, 2.0), 2, 2.0},
      // Phases at frames 0 to 99; the 50 latest are frames 50 to 99, one apart, so the step of 5
      // into frame 50 is not among them.
      {"the 50 latest phases", run(1, 50, 5.0) + run(51, 99, 1.0), 50, 1.0},
      {"a gap after the ring has gone round",
       run(1, 50, 5.0) + run(51, 99, 1.0) + run(101, 101, 0.7), 2, 0.7},
      // 1 kHz at 10 ms hops: 600 radians after 60 frames, a step of 62.83 still exact.
      {"large phases", run(1, 60, 62.83185307179586), 50, 62.83185307179586},
  };
  for (const Case& row : cases) {
    const PartialTrack track = track_of(row.steps);
    EXPECT_EQ(track.length(), row.length) << row.name;
    const std::optional<double> slope = track.slope();
    ASSERT_EQ(slope.has_value(), row.slope.has_value()) << row.name;
    if (slope) {
      EXPECT_NEAR(*slope, *row.slope, 1e-12 * *row.slope) << row.name;
    }
  }
  PartialTrack cleared = track_of(run(1, 10, 0.3));
  cleared.clear();
  EXPECT_EQ(cleared.length(), 0U);
  EXPECT_FALSE(cleared.slope());
}

TEST(PartialTrack, ThePhaseTurnedBetweenTwoBins) {
  struct Case {
    const char* name;
    double previous_phase;  // radians
    double turns;           // the partial's true turn over the hop, in whole turns
    double peak_hz;
    double hop_seconds;
    double step_turns;  // the step measured, in turns
    double magnitude = 1.0;
  };
  // 101 Hz over a 10 ms hop turns 1.01 times; the bins show 0.01 of a turn, the peak's frequency
  // tells how many whole turns go with it, right while it is within 50 Hz (half the hop rate).
  const std::vector<Case> cases = {
      {"the peak at the partial", 0.3, 1.01, 101.0, 0.01, 1.01},
      {"the peak a fraction of a bin off", 0.3, 1.01, 100.4, 0.01, 1.01},
      {"the peak 30 Hz off", 0.3, 1.01, 131.0, 0.01, 1.01},
      {"the peak 49 Hz off", 0.3, 1.01, 150.0, 0.01, 1.01},
      // 1.6 turns expected, 0.01 measured: 0.41 the nearest, a turn too many.
      {"the peak 59 Hz off: a turn too many", 0.3, 1.01, 160.0, 0.01, 2.01},
      {"the phase passing ±π between the bins", 3.0, 0.1, 10.0, 0.01, 0.1},
      {"a partial below its peak", -2.0, 0.985, 99.0, 0.01, 0.985},
      // 330.5 Hz turns 6.61 times in 20 ms, the bins show -0.39 of a turn.
      {"a 20 ms hop", 1.0, 6.61, 330.0, 0.02, 6.61},
      {"the bins' sizes do not matter", 0.3, 1.01, 101.0, 0.01, 1.01, 1e-6},
  };
  for (const Case& row : cases) {
    const std::complex<double> previous = std::polar(2.0, row.previous_phase);
    const std::complex<double> bin =
        std::polar(row.magnitude, row.previous_phase + TAU * row.turns);
    EXPECT_NEAR(phase_step(bin, previous, row.peak_hz, row.hop_seconds), TAU * row.step_turns, 1e-9)
        << row.name;
  }
}

TEST(PartialTrack, AFrequencyWeightedByHowSureItsLineIs) {
  struct Case {
    const char* name;
    std::size_t frames;  // phases in the track
    double clearness;
    double hop_seconds;
    double doubt_cents;
    double weight;  // Hz⁻²
  };
  // 110 Hz: steps of 2π·110·H. The weight is 1 / (σ²·12 / (L·(L² - 1)) · (1 / (2π·H))² + doubt²),
  // with σ² = 0.5 / clearness + 1e-5 and (1 / (2π·0.01))² = 253.3030, doubt in Hz.
  const std::vector<Case> cases = {
      // σ² = 1.5e-5, slope variance 1.5e-5·12/6 = 3e-5: 1 / (3e-5·253.3030).
      {"two phases, 50 dB clear", 2, 1e5, 0.01, 0.0, 131.5947253478581},
      // σ² = 0.00501, 12/(11·120) = 1/110: 1 / (4.5545e-5·253.3030).
      {"eleven phases, 20 dB clear", 11, 100.0, 0.01, 0.0, 86.67916040876884},
      // A hundred times clearer: σ² = 6e-5, 83.5 times smaller; 83.5 times the weight.
      {"eleven phases, 40 dB clear", 11, 1e4, 0.01, 0.0, 7237.7098941321965},
      // 12/(50·2499) against 12/(11·120): 94.66 times surer than eleven.
      {"fifty phases, 40 dB clear", 50, 1e4, 0.01, 0.0, 685115.0388422862},
      // σ² = 1.0005e-5, nearly all of it what neighbouring partials put on the phase.
      {"fifty phases, far clearer", 50, 1e8, 0.01, 0.0, 4108635.91509617},
      // 1 cent of 110 Hz is 0.0635385 Hz, 0.00403714 Hz²: nearly all of the variance.
      {"a cent of doubt bounds it", 50, 1e4, 0.01, 1.0, 247.61058769637182},
      // Half the hop rate, twice the Hz in a radian a hop: a quarter of the weight's inverse.
      {"a 20 ms hop", 11, 100.0, 0.02, 0.0, 346.71664163507535},
  };
  for (const Case& row : cases) {
    const double step = TAU * 110.0 * row.hop_seconds;
    const PartialTrack track = track_of(run(1, static_cast<std::int64_t>(row.frames) - 1, step));
    const std::optional<PartialFrequency> partial =
        track_frequency(track, 3, row.clearness, row.hop_seconds, row.doubt_cents);
    ASSERT_TRUE(partial) << row.name;
    EXPECT_EQ(partial->number, 3) << row.name;
    EXPECT_NEAR(partial->frequency, 110.0, 1e-9) << row.name;
    EXPECT_NEAR(partial->weight, row.weight, 1e-9 * row.weight) << row.name;
  }
  EXPECT_FALSE(track_frequency(PartialTrack{}, 1, 1e4, 0.01));
}

}  // namespace

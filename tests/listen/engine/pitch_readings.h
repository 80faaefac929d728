// The single-note engine's readings of a whole sound, fed in blocks as a capture or a file hands
// them over, for the engine's tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "listen/engine/pitch_engine.h"

inline std::vector<PitchReading> listen(std::span<const float> samples, double rate,
                                        std::size_t chunk = 441) {
  PitchEngine engine(rate);
  std::vector<PitchReading> readings;
  for (std::size_t i = 0; i < samples.size(); i += chunk) {
    engine.feed(samples.subspan(i, std::min(chunk, samples.size() - i)), readings);
  }
  return readings;
}

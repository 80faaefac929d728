#include "listen/engine/sample_guard.h"

#include <array>
#include <cmath>

bool is_sound(float sample) {
  // False for NaN too: every comparison with it is.
  return std::abs(sample) <= LOUDEST_SAMPLE;
}

void split_sound(std::span<const float> samples,
                 const std::function<void(std::span<const float>)>& sound,
                 const std::function<void(std::size_t)>& hole) {
  // Sound is handed over from a buffer of its own, where the denormals are made zeros; a few
  // thousand samples at a time keep it on the stack.
  constexpr std::size_t buffer_size = 4096;
  std::array<float, buffer_size> cleaned{};
  std::size_t held = 0;
  std::size_t missing = 0;
  for (const float sample : samples) {
    if (!is_sound(sample)) {
      if (held > 0) {
        sound(std::span<const float>(cleaned.data(), held));
        held = 0;
      }
      ++missing;
      continue;
    }
    if (missing > 0) {
      hole(missing);
      missing = 0;
    }
    cleaned[held++] = std::fpclassify(sample) == FP_SUBNORMAL ? 0.0F : sample;
    if (held == buffer_size) {
      sound(std::span<const float>(cleaned.data(), held));
      held = 0;
    }
  }
  if (held > 0) {
    sound(std::span<const float>(cleaned.data(), held));
  }
  if (missing > 0) {
    hole(missing);
  }
}

#include "listen/engine/sample_guard.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// A dropout starts straight after a sample this many times the input's finest step. At a zero
// crossing of quantised sound, zeros in a row come only where the wave moves by less than a step
// a sample, so the samples beside them are a step or two; eight leaves room for noise.
constexpr float DROPOUT_STEPS = 8.0F;
// A dropout is 2 ms of zeros or more (a starved server's gap is a period or more of its own,
// 5 ms and up), and a quarter of a second at most: longer gaps are a silence, and the engines read
// the sound's return as an onset. Quiet noise makes shorter runs of zeros after a loud sample,
// and a quiet sound quantised coarsely and then dithered (as a recording scaled up is) lingers
// at zero for up to 16 samples, a third of a millisecond, between steps many times the dither's.
constexpr double SHORTEST_DROPOUT_SECONDS = 0.002;
constexpr double LONGEST_DROPOUT_SECONDS = 0.25;

}  // namespace

bool is_sound(float sample) {
  // False for NaN too: every comparison with it is.
  return std::abs(sample) <= LOUDEST_SAMPLE;
}

SampleGuard::SampleGuard(double sample_rate)
    : shortest_dropout_(std::max<std::size_t>(
          2, static_cast<std::size_t>(SHORTEST_DROPOUT_SECONDS * sample_rate))),
      longest_dropout_(static_cast<std::size_t>(LONGEST_DROPOUT_SECONDS * sample_rate)) {}

void SampleGuard::split(std::span<const float> samples,
                        const std::function<void(std::span<const float>)>& sound,
                        const std::function<void(std::size_t)>& hole) {
  // Sound is handed over from a buffer of its own, where the denormals are made zeros; a few
  // thousand samples at a time keep it on the stack.
  constexpr std::size_t buffer_size = 4096;
  std::array<float, buffer_size> cleaned{};
  std::size_t held = 0;
  std::size_t missing = 0;
  const auto hand_on = [&](float sample) {
    if (missing > 0) {
      hole(missing);
      missing = 0;
    }
    cleaned[held++] = sample;
    if (held == buffer_size) {
      sound(std::span<const float>(cleaned.data(), held));
      held = 0;
    }
    last_ = sample;
  };
  const auto leave_out = [&](std::size_t count) {
    if (held > 0) {
      sound(std::span<const float>(cleaned.data(), held));
      held = 0;
    }
    missing += count;
  };
  // Zeros held back after a loud sample are a dropout if sound comes back after the shortest and
  // within the longest one, a silence if they go on past it, and sound passing through zero if
  // it comes back sooner.
  const auto settle_zeros = [&](bool sound_back) {
    if (sound_back && held_zeros_ >= shortest_dropout_) {
      leave_out(held_zeros_);
    } else {
      for (std::size_t i = 0; i < held_zeros_; ++i) {
        hand_on(0.0F);
      }
    }
    held_zeros_ = 0;
  };
  for (const float raw : samples) {
    if (!is_sound(raw)) {
      settle_zeros(true);
      leave_out(1);
      continue;
    }
    const float sample = std::fpclassify(raw) == FP_SUBNORMAL ? 0.0F : raw;
    if (sample != 0.0F) {
      settle_zeros(true);
      finest_ = std::min(finest_, std::abs(sample));
      hand_on(sample);
    } else if (held_zeros_ > 0) {
      if (++held_zeros_ == longest_dropout_) {
        settle_zeros(false);
      }
    } else if (std::abs(last_) >= DROPOUT_STEPS * finest_) {
      held_zeros_ = 1;
    } else {
      hand_on(0.0F);
    }
  }
  if (held > 0) {
    sound(std::span<const float>(cleaned.data(), held));
  }
  if (missing > 0) {
    hole(missing);
  }
}

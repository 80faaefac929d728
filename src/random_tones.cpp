#include "platform/console_services.h"
#include "tuner.h"

namespace {
// Wraps modulo 2^32 by the rules of unsigned arithmetic.
std::uint32_t random_state = 1;
}  // namespace

void random_seed(std::int32_t seed) { random_state = static_cast<std::uint32_t>(seed); }

std::uint32_t random_draw() {
  random_state = random_state * 214013U + 2531011U;
  return (random_state >> 16U) & 0x7FFFU;
}

std::uint32_t random_tone_frequency(std::uint32_t draw) {
  // Dividing by 32767, not 32768, lets the top draw reach exactly 2037 Hz.
  return draw * 2000U / 32767U + 37U;
}

void play_random_tones() {
  // Seeded afresh on every press, so presses in the same second repeat the same run.
  random_seed(static_cast<std::int32_t>(calendar_time()));
  for (std::int32_t tone = 0; tone < RANDOM_TONE_COUNT; ++tone) {
    Beep(random_tone_frequency(random_draw()), note_interval);
  }
}

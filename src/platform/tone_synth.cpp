/*
 * Renders tones as band-limited square waves in 16-bit frames. begin_tone sets up each tone,
 * render writes its frames over as many calls as needed, and end_into_silence makes the current
 * tone fade out. A tone out of silence fades in; one that follows another keeps the running phase
 * and joins it without a fade.
 */
#include "platform/tone_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// The plateau of the ideal square; with the ripple of a band-limited edge it peaks at about PEAK.
constexpr double SQUARE_LEVEL = ToneSynth::PEAK / 1.18;
}  // namespace

ToneSynth::ToneSynth(std::uint32_t rate) noexcept : rate_(rate) {}

void ToneSynth::begin_tone(std::uint32_t frequency, std::uint32_t duration_ms) {
  // Frames come from the running total of milliseconds, so rounding never adds up: at 44100 Hz
  // nine 1 ms tones get 44 frames each and the tenth gets 45, reaching 441.
  milliseconds_so_far_ += duration_ms;
  const std::uint64_t frames_after = milliseconds_so_far_ * rate_ / 1000;
  tone_frames_ = frames_after - frames_so_far_;
  frames_so_far_ = frames_after;
  position_ = 0;
  // Capped at half the tone, so its fade-in and fade-out never overlap.
  fade_frames_ = std::min<std::uint64_t>(std::llround(FADE_SECONDS * rate_), tone_frames_ / 2);
  frequency_ = frequency;
  // Odd harmonics below the Nyquist frequency only: a naive square would alias.
  const std::uint64_t below_nyquist = frequency == 0 ? 0 : (rate_ / 2 - 1) / frequency;
  // At 48000 Hz and 1000 Hz, 23 orders fit below Nyquist, giving 12 odd ones: 1 to 23.
  harmonics_ = static_cast<std::uint32_t>((below_nyquist + 1) / 2);
  fades_in_ = after_silence_;
  fades_out_ = false;
  if (after_silence_) {
    phase_ = 0;  // a tone out of silence starts on a zero crossing
  }
  after_silence_ = false;
}

std::uint64_t ToneSynth::frames_before_end() const {
  // Unless the tone fades out, its last fade-length of frames waits for the next order.
  const std::uint64_t end = tone_frames_ - (fades_out_ ? 0 : fade_frames_);
  return position_ < end ? end - position_ : 0;
}

void ToneSynth::end_into_silence() {
  fades_out_ = true;
  after_silence_ = true;
}

double ToneSynth::envelope(std::uint64_t frame) const {
  double gain = 1.0;
  const auto ramp = [this](std::uint64_t step) {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(step) + 0.5) /
                                static_cast<double>(fade_frames_));
  };
  if (fades_in_ && frame < fade_frames_) {
    gain *= ramp(frame);
  }
  if (fades_out_ && frame >= tone_frames_ - fade_frames_) {
    gain *= ramp(tone_frames_ - 1 - frame);
  }
  return gain;
}

std::size_t ToneSynth::render(std::span<std::int16_t> out) {
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), frames_left()));
  for (std::size_t i = 0; i < count; ++i) {
    // sin(kx) for odd k by the recurrence sin((k+2)x) = 2cos(2x)sin(kx) - sin((k-2)x).
    const double x = 2.0 * std::numbers::pi * phase_ / rate_;
    const double step = 2.0 * std::cos(2.0 * x);
    double previous = -std::sin(x);
    double current = std::sin(x);
    double sum = 0.0;
    for (std::uint32_t h = 0; h < harmonics_; ++h) {
      sum += current / (2 * h + 1);
      const double next = step * current - previous;
      previous = current;
      current = next;
    }
    // 4/π times the sum of sin(kx)/k over odd k is the Fourier series of a unit square.
    const double value = 4.0 / std::numbers::pi * SQUARE_LEVEL * sum * envelope(position_);
    out[i] = static_cast<std::int16_t>(std::lround(value * 32767.0));
    phase_ = static_cast<std::uint32_t>((phase_ + static_cast<std::uint64_t>(frequency_)) % rate_);
    ++position_;
  }
  return count;
}

#include "tones/tone_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {
// The plateau of the ideal square; with the ripple of a band-limited edge it peaks at about PEAK.
constexpr double SQUARE_LEVEL = ToneSynth::PEAK / 1.18;
// Frames rendered at a time: their phases are looked up first, and the ones missing from the
// table worked out together.
constexpr std::size_t CHUNK_FRAMES = 64;
// Phases whose harmonics are summed side by side: each sum is a chain of dependent steps, and
// several chains at once keep the processor busy and go into its vector registers.
constexpr std::size_t LANES = 8;

std::int16_t to_sample(double value) {
  return static_cast<std::int16_t>(std::lround(value * 32767.0));
}
}  // namespace

ToneSynth::ToneSynth(std::uint32_t rate) noexcept : rate_(rate) {}

void ToneSynth::begin_tone(std::uint32_t frequency, std::uint32_t duration_ms) {
  milliseconds_so_far_ += duration_ms;
  const std::uint64_t frames_after = milliseconds_so_far_ * rate_ / 1000;
  tone_frames_ = frames_after - frames_so_far_;
  frames_so_far_ = frames_after;
  position_ = 0;
  fade_frames_ = std::min<std::uint64_t>(std::llround(FADE_SECONDS * rate_), tone_frames_ / 2);
  phase_step_ = frequency % rate_;
  // Odd harmonics below the Nyquist frequency only: a naive square would alias.
  const std::uint64_t below_nyquist = frequency == 0 ? 0 : (rate_ / 2 - 1) / frequency;
  harmonics_ = static_cast<std::uint32_t>((below_nyquist + 1) / 2);
  fades_in_ = after_silence_;
  fades_out_ = false;
  if (after_silence_) {
    phase_ = 0;  // a tone out of silence starts on a zero crossing
  }
  after_silence_ = false;
  // The tone visits only the phases `stride_` apart from where it starts: each has a slot of its
  // own, phase / stride_, and the slots a tone uses lie together at the table's start, so a
  // tone touches only the memory it needs.
  const std::uint32_t stride = std::gcd(phase_step_, rate_);
  const std::uint32_t residue = phase_ % stride;
  slot_ = phase_ / stride;
  slot_step_ = phase_step_ / stride;
  slots_ = rate_ / stride;
  if (stamps_.empty()) {
    levels_ = std::make_unique_for_overwrite<double[]>(rate_);         // NOLINT(*-avoid-c-arrays)
    samples_ = std::make_unique_for_overwrite<std::int16_t[]>(rate_);  // NOLINT(*-avoid-c-arrays)
    stamps_.resize(rate_);
  }
  if (stamp_ == 0 || harmonics_ != levels_harmonics_ || stride != stride_ || residue != residue_) {
    levels_harmonics_ = harmonics_;
    stride_ = stride;
    residue_ = residue;
    ++stamp_;
    if (stamp_ == 0) {  // stamps come round again: those left from long ago must not match
      std::fill(stamps_.begin(), stamps_.end(), 0);
      stamp_ = 1;
    }
  }
}

std::uint64_t ToneSynth::frames_before_end() const {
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

// Works out the wave before its envelope at the phase of each of `slots`.
void ToneSynth::compute_levels(std::span<const std::uint32_t> slots) {
  for (std::size_t first = 0; first < slots.size(); first += LANES) {
    const std::size_t used = std::min(LANES, slots.size() - first);
    // sin(kx) for odd k by the recurrence sin((k+2)x) = 2cos(2x)sin(kx) - sin((k-2)x).
    std::array<double, LANES> step{};
    std::array<double, LANES> previous{};
    std::array<double, LANES> current{};
    std::array<double, LANES> sum{};
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      // Lanes past the last phase repeat it, and their sums are thrown away.
      const std::uint32_t phase = residue_ + slots[first + std::min(lane, used - 1)] * stride_;
      const double x = 2.0 * std::numbers::pi * phase / rate_;
      const double sine = std::sin(x);
      step[lane] = 2.0 * std::cos(2.0 * x);
      previous[lane] = -sine;
      current[lane] = sine;
    }
    for (std::uint32_t h = 0; h < harmonics_; ++h) {
      const double divisor = 2 * h + 1;
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        sum[lane] += current[lane] / divisor;
        const double next = step[lane] * current[lane] - previous[lane];
        previous[lane] = current[lane];
        current[lane] = next;
      }
    }
    for (std::size_t lane = 0; lane < used; ++lane) {
      const std::uint32_t slot = slots[first + lane];
      levels_[slot] = 4.0 / std::numbers::pi * SQUARE_LEVEL * sum[lane];
      samples_[slot] = to_sample(levels_[slot]);
    }
  }
}

std::size_t ToneSynth::render(std::span<std::int16_t> out) {
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), frames_left()));
  // Between the fades the envelope is 1 and the sample the one kept for the phase.
  const std::uint64_t full_from = fades_in_ ? fade_frames_ : 0;
  const std::uint64_t full_until = tone_frames_ - (fades_out_ ? fade_frames_ : 0);
  std::array<std::uint32_t, CHUNK_FRAMES> slots{};
  std::array<std::uint32_t, CHUNK_FRAMES> missing{};
  for (std::size_t done = 0; done < count;) {
    const std::size_t chunk = std::min(count - done, CHUNK_FRAMES);
    std::size_t missed = 0;
    for (std::size_t i = 0; i < chunk; ++i) {
      slots[i] = slot_;
      if (stamps_[slot_] != stamp_) {
        stamps_[slot_] = stamp_;
        missing[missed++] = slot_;
      }
      // The slot turns round exactly when the phase does.
      const std::uint64_t next = std::uint64_t{slot_} + slot_step_;
      slot_ = static_cast<std::uint32_t>(next >= slots_ ? next - slots_ : next);
    }
    compute_levels(std::span(missing).first(missed));
    for (std::size_t i = 0; i < chunk; ++i) {
      const bool full = position_ >= full_from && position_ < full_until;
      out[done + i] =
          full ? samples_[slots[i]] : to_sample(levels_[slots[i]] * envelope(position_));
      ++position_;
    }
    done += chunk;
  }
  phase_ = residue_ + slot_ * stride_;
  return count;
}

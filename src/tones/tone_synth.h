// The tone generator: a band-limited square wave cut into tones of exact length, with no device
// in it. The sound output feeds its frames to the device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A run of tones, each following on the one before without a jump in the wave, unless the one
// before ended into silence: then the new tone fades in. A tone's last frames (its fade-out) are
// held back until it is known whether another tone follows or silence does.
//
// The phase steps by whole 1/rate of a cycle, so the wave takes only `rate` values, each fixed by
// the phase and the number of harmonics: each is worked out once, when a tone first reaches it,
// and kept for the next tones with as many harmonics.
class ToneSynth {
 public:
  static constexpr double PEAK = 0.5;            // about -6 dBFS, Gibbs overshoot included
  static constexpr double FADE_SECONDS = 0.003;  // raised-cosine ramp at a start or end in silence

  explicit ToneSynth(std::uint32_t rate) noexcept;

  // Begins the next tone; whatever was left of the one before is dropped.
  void begin_tone(std::uint32_t frequency, std::uint32_t duration_ms);

  // The frames of the current tone not rendered yet.
  std::uint64_t frames_left() const { return tone_frames_ - position_; }

  // The frames that may be rendered before it is known what follows the tone: all but its fade.
  std::uint64_t frames_before_end() const;

  // The current tone ends into silence: its remaining frames fade out, and the next tone fades in.
  void end_into_silence();

  // Renders the next frames of the current tone into `out` (at most `frames_left()`); returns
  // how many were written.
  std::size_t render(std::span<std::int16_t> out);

  // Whether the next tone starts from silence.
  bool after_silence() const { return after_silence_; }

 private:
  double envelope(std::uint64_t frame) const;
  void compute_levels(std::span<const std::uint32_t> slots);

  std::uint32_t rate_;
  std::uint64_t milliseconds_so_far_ = 0;  // the run's tones so far, so lengths add up exactly
  std::uint64_t frames_so_far_ = 0;
  std::uint64_t tone_frames_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t fade_frames_ = 0;
  std::uint32_t phase_step_ = 0;  // the frequency, less whole turns
  std::uint32_t phase_ = 0;       // in 1/rate of a cycle, so an integer frequency never drifts
  std::uint32_t harmonics_ = 0;
  // The wave before its envelope at each phase, for `levels_harmonics_` harmonics, and as a
  // sample; an entry holds a value only where its stamp is the current one, so a new harmonic
  // count clears nothing.
  // Left uninitialised, so that memory is touched only at the phases a tone reaches.
  std::unique_ptr<double[]> levels_;         // NOLINT(cppcoreguidelines-avoid-c-arrays)
  std::unique_ptr<std::int16_t[]> samples_;  // NOLINT(cppcoreguidelines-avoid-c-arrays)
  std::vector<std::uint8_t> stamps_;
  std::uint8_t stamp_ = 0;
  std::uint32_t levels_harmonics_ = 0;
  // The table's slots: the tone's phases are residue_ plus a multiple of stride_ (the greatest
  // common divisor of its step and the rate); slot_ is the current phase's, stepping by
  // slot_step_ round slots_ of them.
  std::uint32_t stride_ = 0;
  std::uint32_t residue_ = 0;
  std::uint32_t slot_ = 0;
  std::uint32_t slot_step_ = 0;
  std::uint32_t slots_ = 1;
  bool fades_in_ = false;
  bool fades_out_ = false;
  bool after_silence_ = true;
};

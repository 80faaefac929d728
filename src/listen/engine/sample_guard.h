// What the engines take as sound. A block of samples may hold what is not sound at all: NaN or
// infinite values, or values no recording makes (a damaged file's bytes read as floats). Those
// are a hole in the sound, as lost capture is: the engine skips them, so that no reading spans
// them and reading resumes after them. Denormal values are the last bits of a fade, nothing but
// silence: they are sound, taken as zeros, so the analysis never computes with them.
//
// A dropout is a hole too: sound that stops dead for a moment and comes back, as when the player
// or the capture behind the input is starved (the server fills the gap with exact zeros). The
// sound comes back late, its phases shifted by the gap, so a window across the gap reads a
// wrong pitch: a gap of 5 ms in a held A2 was read 23 semitones off. A dropout is told by 2 ms of
// zeros or more straight after a sample well above the input's finest step, and sound again
// within a quarter of a second: a sound fading or passing through zero reaches it in steps of
// the smallest size the input has, never from well above it.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <span>

// The largest magnitude a sample of sound may have: 2^31, the largest an integer sample of any
// width has. Full scale is ±1, but a file of integer samples written into floats unscaled holds
// up to ±32768 (16 bits) or ±2^31 (32 bits), and the analysis is relative to the sound's own
// level, so such a file is read as it would be scaled; a larger value is no sample at all.
constexpr float LOUDEST_SAMPLE = 2147483648.0F;

// The sample rates the engines read. 1 kHz: below it the band they analyse, up to 0.45 of the
// rate, would not reach the first partial of the highest open string of any tuning (A4, 440 Hz).
// 768 kHz: the highest rate sound interfaces record at; a larger one is no recording but a
// damaged header, and would cost the strum engine a frame of 2^20 samples or more.
constexpr int LOWEST_SAMPLE_RATE = 1000;
constexpr int HIGHEST_SAMPLE_RATE = 768000;

// Whether `sample` is sound (finite, within ±LOUDEST_SAMPLE).
bool is_sound(float sample);

// Splits the input into runs of sound and holes. It keeps what it has learnt of the input from
// one block to the next: the input's finest step, the last sample handed on, and zeros held back
// across the end of a block.
class SampleGuard {
 public:
  explicit SampleGuard(double sample_rate);

  // Calls `sound` with each run of sound in `samples` (denormals made zeros; a long run may come
  // in several calls), and `hole` with the length of each run of samples that are not sound or
  // are a dropout, in order. Zeros that may be a dropout are held back, across blocks too, until
  // the sound comes back or they go on past the longest dropout.
  void split(std::span<const float> samples,
             const std::function<void(std::span<const float>)>& sound,
             const std::function<void(std::size_t)>& hole);

 private:
  // The shortest gap of zeros taken for a dropout.
  std::size_t shortest_dropout_;
  // The longest gap of zeros taken for a dropout: zeros going on past it are a silence, and the
  // sound's return after it is an onset, which the engines start again from.
  std::size_t longest_dropout_;
  // The smallest magnitude of a sample not zero heard so far: the input's finest step, or the
  // quietest it has been.
  float finest_ = std::numeric_limits<float>::infinity();
  // The last sample handed on.
  float last_ = 0.0F;
  // Zeros after a sample well above the finest step, held back until it is told whether they are
  // a dropout.
  std::size_t held_zeros_ = 0;
};

// What the engines take as sound. A block of samples may hold what is not sound at all: NaN or
// infinite values, or values no recording makes (a damaged file's bytes read as floats). Those
// are a hole in the sound, as lost capture is: the engine skips them, so that no reading spans
// them and reading resumes after them. Denormal values are the last bits of a fade, nothing but
// silence: they are sound, taken as zeros, so the analysis never computes with them.
#pragma once

#include <cstddef>
#include <functional>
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

// Splits `samples` into runs of sound and holes, in order: calls `sound` with each run of sound
// (denormals made zeros; a long run may come in several calls), and `hole` with the length of
// each run of samples that are not sound.
void split_sound(std::span<const float> samples,
                 const std::function<void(std::span<const float>)>& sound,
                 const std::function<void(std::size_t)>& hole);

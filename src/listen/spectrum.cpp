#include "listen/spectrum.h"

#include <cmath>
#include <numbers>

Spectrum::Spectrum(std::size_t size)
    : size_(size),
      window_(size),
      input_(fftw_alloc_real(size)),
      output_(fftw_alloc_complex(size / 2 + 1)) {
  // Periodic Hann: sidelobes fall 18 dB an octave, so partials five bins apart (the lowest bass
  // string's in the longest frame) barely touch each other, with a main lobe only ±2 bins wide.
  for (std::size_t i = 0; i < size; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                      static_cast<double>(size));
  }
  // FFTW_ESTIMATE: the plan is made at once and the same on every run, so readings repeat bit
  // for bit; measuring plans gained little for one transform size.
  plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(size), input_, output_, FFTW_ESTIMATE);
}

Spectrum::~Spectrum() {
  fftw_destroy_plan(plan_);
  fftw_free(output_);
  fftw_free(input_);
}

void Spectrum::transform(std::span<const float> samples, std::vector<std::complex<double>>& bins) {
  for (std::size_t i = 0; i < size_; ++i) {
    input_[i] = window_[i] * static_cast<double>(samples[i]);
  }
  fftw_execute(plan_);
  bins.resize(size_ / 2 + 1);
  for (std::size_t k = 0; k < bins.size(); ++k) {
    bins[k] = {output_[k][0], output_[k][1]};
  }
}

#include "listen/engine/spectrum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {
// Samples windowed at a time, so that the compiler makes vector instructions of them: it does
// not vectorise a plain loop at -O2.
constexpr std::size_t STEP = 4;
}  // namespace

Spectrum::Spectrum(std::size_t size)
    : size_(size),
      input_(fftw_alloc_real(size)),
      zeros_from_(0),
      output_(fftw_alloc_complex(size / 2 + 1)) {
  // FFTW_ESTIMATE: the plan is made at once and the same on every run, so readings repeat bit
  // for bit. The input kept: the zeros past a short window are written only when they change.
  plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(size), input_, output_,
                               FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  std::fill(input_, input_ + size, 0.0);
}

Spectrum::~Spectrum() {
  fftw_destroy_plan(plan_);
  fftw_free(output_);
  fftw_free(input_);
}

void Spectrum::transform(std::span<const float> samples, std::size_t count,
                         std::vector<std::complex<double>>& bins) {
  const std::size_t length = samples.size();
  if (window_.size() != length) {
    // Blackman: its main lobe is ±3 bins wide, so partials stand apart once the window holds
    // three periods, and its sidelobes are 58 dB down and falling, so that a partial's phase
    // barely feels its neighbours (each of which turns at a different rate and would make the
    // phase wobble by as much as the leak).
    // The cosines by a turning phasor: the window is made afresh for each length while a note's
    // window grows, and a cosine call per sample would cost as much as the transform.
    window_.resize(length);
    // The complex products written out: std::complex's own checks every product for NaNs, which
    // costs more than the product here, where none can arise.
    const double turn_re = std::cos(2.0 * std::numbers::pi / static_cast<double>(length));
    const double turn_im = std::sin(2.0 * std::numbers::pi / static_cast<double>(length));
    double re = 1.0;
    double im = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      window_[i] = 0.42 - 0.5 * re + 0.08 * (re * re - im * im);
      const double next_re = re * turn_re - im * turn_im;
      im = re * turn_im + im * turn_re;
      re = next_re;
    }
  }
  // STEP samples at a time: this runs over every sample of every frame.
  const float* in = samples.data();
  const double* window = window_.data();
  double* out = input_;
  std::size_t i = 0;
  for (; i + STEP <= length; i += STEP) {
    // All read before any is written: the compiler cannot tell that `out` overlaps neither.
    std::array<double, STEP> product{};
    for (std::size_t j = 0; j < STEP; ++j) {
      product[j] = window[i + j] * static_cast<double>(in[i + j]);
    }
    std::copy(product.begin(), product.end(), out + i);
  }
  for (; i < length; ++i) {
    out[i] = window[i] * static_cast<double>(in[i]);
  }
  // The rest is zeros: only what a longer frame before left there needs clearing.
  if (length < zeros_from_) {
    std::fill(input_ + length, input_ + zeros_from_, 0.0);
  }
  zeros_from_ = length;
  fftw_execute(plan_);
  bins.resize(std::min(count, size_ / 2 + 1));
  for (std::size_t k = 0; k < bins.size(); ++k) {
    bins[k] = {output_[k][0], output_[k][1]};
  }
}

void FramePair::transform(std::span<const float> samples, std::size_t hop, std::size_t length,
                          std::size_t count) {
  silent_ = false;
  spectrum_.transform(samples.last(length), count, bins_);
  if (previous_length_ != length) {
    spectrum_.transform(samples.first(samples.size() - hop).last(length), count, previous_bins_);
  }
  power_.resize(bins_.size());
  for (std::size_t k = 0; k < bins_.size(); ++k) {
    power_[k] = std::norm(bins_[k]);
  }
}

void FramePair::silence(std::size_t count) {
  const std::size_t bins = std::min(count, size() / 2 + 1);
  if (silent_ && bins_.size() == bins) {
    return;
  }
  silent_ = true;
  bins_.assign(bins, 0.0);
  previous_bins_.assign(bins, 0.0);
  power_.assign(bins, 0.0);
}

void FramePair::next(std::size_t length) {
  if (length > 0) {
    previous_bins_.swap(bins_);
  }
  previous_length_ = length;
}

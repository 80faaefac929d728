// A Hann-windowed real FFT of one fixed size, planned once: FFTW's planner is slow and not
// reentrant, while running a plan made earlier is fast and touches nothing shared.
#pragma once

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

class Spectrum {
 public:
  explicit Spectrum(std::size_t size);
  ~Spectrum();
  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;

  std::size_t size() const { return size_; }

  // Transforms size() samples, oldest first, into `bins` 0..size()/2. A sinusoid e^{iωt} gives
  // the same bins one hop later turned by ωH whatever the window: the engine reads frequencies
  // from that turn, so every frame uses this one window.
  void transform(std::span<const float> samples, std::vector<std::complex<double>>& bins);

 private:
  std::size_t size_;
  std::vector<double> window_;
  double* input_;
  fftw_complex* output_;
  fftw_plan plan_;
};

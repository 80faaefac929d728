// A Blackman-windowed real FFT of one fixed size, planned once: FFTW's planner is slow and not
// reentrant, while running a plan made earlier is fast and touches nothing shared. The window
// may be shorter than the transform (the rest is zeros), so that a frame just after a pluck
// holds only the new note.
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

  // Transforms `samples` (oldest first, at most size() of them) under a Blackman window of their
  // length into `bins` 0..count-1 (count at most size()/2 + 1). A sinusoid e^{iωt} gives the same
  // bins one hop later turned by ωH whatever the window, so long as both frames use the same one:
  // the engine reads frequencies from that turn.
  void transform(std::span<const float> samples, std::size_t count,
                 std::vector<std::complex<double>>& bins);

 private:
  std::size_t size_;
  std::vector<double> window_;  // for the length of the last transform
  double* input_;
  fftw_complex* output_;
  fftw_plan plan_;
};

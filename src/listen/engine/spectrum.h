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
  std::size_t zeros_from_;  // input_ is zero from here on
  fftw_complex* output_;
  fftw_plan plan_;
};

// Each hop's frame and the frame a hop before it, both under a window of the same length: a
// partial's phase is compared across the two (see partial_track.h). The frame a hop before is
// the last call's frame when the length is the same, and is transformed afresh when it is not
// (while the window grows after an onset); this frame's power spectrum comes with it.
class FramePair {
 public:
  explicit FramePair(std::size_t size) : spectrum_(size) {}

  std::size_t size() const { return spectrum_.size(); }

  // The length of the last frame moved on from (next()), 0 when there is none to compare with.
  std::size_t previous_length() const { return previous_length_; }

  // Transforms the last `length` samples of `samples` into bins 0..count-1 and, unless the last
  // frame had that length, the `length` samples ending a hop earlier.
  void transform(std::span<const float> samples, std::size_t hop, std::size_t length,
                 std::size_t count);
  // The same for samples all zeros: every bin is zero, with no transform made.
  void silence(std::size_t count);

  const std::vector<std::complex<double>>& bins() const { return bins_; }
  const std::vector<std::complex<double>>& previous_bins() const { return previous_bins_; }
  const std::vector<double>& power() const { return power_; }

  // The frame is done, of `length` (0: none was made): it is the frame a hop before the next.
  void next(std::size_t length);

  // Nothing before now is compared with what comes (a hole, an onset).
  void forget() { previous_length_ = 0; }

 private:
  Spectrum spectrum_;
  std::vector<std::complex<double>> bins_;
  std::vector<std::complex<double>> previous_bins_;
  std::size_t previous_length_ = 0;
  std::vector<double> power_;
  bool silent_ = false;  // every bin is zero, both frames' and the power's
};

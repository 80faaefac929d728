// Tells when a new note starts: the sound's energy over the last 20 ms jumping well above the
// most it reached in any 20 ms of the 100 ms before. Taking the most, not the mean, keeps the
// ups and downs within one period of a low string (a B0 period is 32 ms) from looking like
// plucks, while a pluck over silence, or a string plucked again as it rings, stands out.
#pragma once

#include <array>
#include <cstddef>

class OnsetDetector {
 public:
  // `hop_energy` is the sum of the squares of the latest hop's samples; true at an onset.
  bool update(double hop_energy);
  void clear();

 private:
  static constexpr std::size_t HOPS = 12;  // the 20 ms block and the 100 ms before, at 10 ms hops
  std::array<double, HOPS> energy_{};      // newest at energy_[0]
  std::size_t since_onset_ = HOPS;
};

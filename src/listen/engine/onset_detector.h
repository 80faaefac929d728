// Tells when a new note starts: the sound's energy over the latest hop jumping well above the
// most it reached in any hop of the 100 ms before. Taking the most, not the mean, keeps the ups
// and downs within one period of a low string (a B0 period is 32 ms) from looking like plucks,
// while a pluck over silence, or a string plucked again as it rings, stands out.
#pragma once

#include <cstddef>
#include <vector>

class OnsetDetector {
 public:
  // `hops_before`: the hops in 100 ms; `refractory_hops`: the hops in which a pluck's own rise
  // is spread, counted as one onset.
  OnsetDetector(std::size_t hops_before, std::size_t refractory_hops);

  // `hop_energy` is the sum of the squares of the latest hop's samples; true at an onset.
  bool update(double hop_energy);

 private:
  std::vector<double> energy_;  // newest at energy_[0]
  std::size_t refractory_hops_;
  std::size_t since_onset_;
  std::size_t heard_;  // hops since the start
};

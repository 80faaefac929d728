#include "listen/onset_detector.h"

#include <algorithm>

void OnsetDetector::clear() {
  energy_.fill(0.0);
  since_onset_ = HOPS;
}

bool OnsetDetector::update(double hop_energy) {
  std::copy_backward(energy_.begin(), energy_.end() - 1, energy_.end());
  energy_[0] = hop_energy;
  ++since_onset_;
  const double recent = energy_[0] + energy_[1];
  double before = 0.0;
  for (std::size_t i = 2; i + 1 < HOPS; i += 2) {
    before = std::max(before, energy_[i] + energy_[i + 1]);
  }
  // Three times the energy (+4.8 dB), and no second onset within 50 ms: a pluck's own rise,
  // spread over two blocks, is one onset.
  constexpr double RISE = 3.0;
  constexpr std::size_t REFRACTORY_HOPS = 5;
  constexpr double AUDIBLE = 1e-12;
  if (recent > RISE * before && recent > AUDIBLE && since_onset_ > REFRACTORY_HOPS) {
    since_onset_ = 0;
    return true;
  }
  return false;
}

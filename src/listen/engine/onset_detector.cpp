#include "listen/engine/onset_detector.h"

#include <algorithm>

OnsetDetector::OnsetDetector(std::size_t hops_before, std::size_t refractory_hops)
    : energy_(hops_before + 1, 0.0),
      refractory_hops_(refractory_hops),
      since_onset_(refractory_hops + 1),
      heard_(0) {}

bool OnsetDetector::update(double hop_energy) {
  std::copy_backward(energy_.begin(), energy_.end() - 1, energy_.end());
  energy_[0] = hop_energy;
  ++since_onset_;
  ++heard_;
  const double before = *std::max_element(energy_.begin() + 1, energy_.end());
  // Three times the energy (+4.8 dB): well past the swing of a steady or fading note.
  constexpr double rise = 3.0;
  constexpr double audible = 1e-12;
  // Nothing is an onset before 100 ms have been heard: a sound already going when listening
  // starts is not plucked then.
  if (heard_ >= energy_.size() && hop_energy > rise * before && hop_energy > audible &&
      since_onset_ > refractory_hops_) {
    since_onset_ = 0;
    return true;
  }
  return false;
}

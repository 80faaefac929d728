// The listener's detection engine: fed mono samples in order, it reports the pitch of the note
// that sounds, read from the note's first partial. It has no device in it: the program feeds it
// from a sound file or from capture, and the tests from signals they make.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

struct PitchReading {
  double seconds;    // audio from the start of the input to the last sample the reading used
  double frequency;  // the note's first partial in Hz, as it sounds
};

class PitchEngine {
 public:
  explicit PitchEngine(double sample_rate);
  ~PitchEngine();
  PitchEngine(const PitchEngine&) = delete;
  PitchEngine& operator=(const PitchEngine&) = delete;

  // Takes the next samples (mono, full scale at ±1) and appends the readings they complete.
  void feed(std::span<const float> samples, std::vector<PitchReading>& readings);

  // `frames` of input were lost (a capture overrun, a listener held back): time moves on by
  // them and no reading spans the hole.
  void skip(std::size_t frames);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

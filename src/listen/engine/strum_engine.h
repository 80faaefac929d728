// The listener's strum engine: fed mono samples in order, it reads every string of a tuning that
// sounds, together, from a strum of the open strings. It knows each string's pitch, so it looks
// for each string's partials near where they should be, and tells a string that sounds from the
// partials of a lower string that lie on its own (the low E's third partial is two cents from
// the B string).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

struct StringPitch {
  int number;        // 1 is the highest-pitched string of the tuning
  double frequency;  // its first partial in Hz, as it sounds
};

struct StrumReading {
  double seconds;  // audio from the start of the input to the last sample the reading used
  // The strings heard, from the highest-numbered string to string 1; a string that does not
  // sound is left out.
  std::vector<StringPitch> strings;
};

class StrumEngine {
 public:
  // `open_strings`: each string's pitch in Hz, from the highest-numbered string to string 1 (the
  // order of a tuning's notes).
  StrumEngine(double sample_rate, std::span<const double> open_strings);
  ~StrumEngine();
  StrumEngine(const StrumEngine&) = delete;
  StrumEngine& operator=(const StrumEngine&) = delete;

  // Takes the next samples (mono, full scale at ±1) and appends the readings they complete.
  void feed(std::span<const float> samples, std::vector<StrumReading>& readings);

  // `frames` of input were lost (a capture overrun, a listener held back): time moves on by
  // them and no reading spans the hole.
  void skip(std::size_t frames);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

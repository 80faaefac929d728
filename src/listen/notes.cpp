/*
 * Turns a frequency into the nearest equal-tempered note name and its cents off, and a note name
 * back into Hz. Both count semitones from C0, where A4 sits 57 semitones up at the chosen `a4`.
 */
#include "listen/notes.h"

#include <array>
#include <cmath>

namespace {
constexpr std::array<std::string_view, 12> NAMES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                    "F#", "G",  "G#", "A",  "A#", "B"};
// Semitones from C0 to A4.
constexpr int A4_SEMITONES = 57;
}  // namespace

NoteReading name_note(double frequency, double a4) {
  // Semitones above C0: the cents from A4 in hundreds, plus A4's 57.
  const double semitones = cents_between(frequency, a4) / 100.0 + A4_SEMITONES;
  const double nearest = std::round(semitones);
  const int index = static_cast<int>(nearest);
  // Floor division: notes below C0 (never met on an instrument) still get a name, in octave -1.
  const int octave = index >= 0 ? index / 12 : (index - 11) / 12;
  // With index -1: octave is (-1 - 11) / 12 = -1 and pitch_class is -1 + 12 = 11, giving "B-1".
  const int pitch_class = index - octave * 12;
  return {std::string(NAMES.at(static_cast<std::size_t>(pitch_class))) + std::to_string(octave),
          (semitones - nearest) * 100.0};
}

std::optional<double> note_pitch(std::string_view name, double a4) {
  // Going from B down to C, a sharp is tried before its bare letter, so "C#3" matches "C#" and not
  // "C".
  for (std::size_t pitch_class = NAMES.size(); pitch_class-- > 0;) {
    const std::string_view letter = NAMES.at(pitch_class);
    if (!name.starts_with(letter)) {
      continue;
    }
    const std::string_view octave = name.substr(letter.size());
    if (octave.size() != 1 || octave[0] < '0' || octave[0] > '9') {
      return std::nullopt;
    }
    // "E2": 2·12 + 4 - 57 = -29 semitones, so 440 · 2^(-29/12), about 82.4 Hz.
    const int semitones = (octave[0] - '0') * 12 + static_cast<int>(pitch_class) - A4_SEMITONES;
    return a4 * std::exp2(semitones / 12.0);
  }
  return std::nullopt;
}

/*
 * Keeps a fixed table of named tunings, each listing its open-string notes from the
 * highest-numbered string down to string 1. Lookups find a tuning by exact name, turn its notes
 * into pitches through note_pitch, build its printable line, or pick the string nearest a
 * frequency by cents.
 */
#include "listen/tunings.h"

#include <cmath>
#include <string>

#include "listen/notes.h"

std::span<const Tuning> tunings() {
  // Built once on first call; the span and every pointer from find_tuning point into this static
  // vector, so they stay valid.
  static const std::vector<Tuning> all = {
      {"standard", {"E2", "A2", "D3", "G3", "B3", "E4"}},
      {"drop-d", {"D2", "A2", "D3", "G3", "B3", "E4"}},
      {"dadgad", {"D2", "A2", "D3", "G3", "A3", "D4"}},
      {"open-g", {"D2", "G2", "D3", "G3", "B3", "D4"}},
      {"open-d", {"D2", "A2", "D3", "F#3", "A3", "D4"}},
      {"open-e", {"E2", "B2", "E3", "G#3", "B3", "E4"}},
      {"half-step-down", {"D#2", "G#2", "C#3", "F#3", "A#3", "D#4"}},
      {"drop-c", {"C2", "G2", "C3", "F3", "A3", "D4"}},
      {"seven", {"B1", "E2", "A2", "D3", "G3", "B3", "E4"}},
      {"bass", {"E1", "A1", "D2", "G2"}},
      {"bass5", {"B0", "E1", "A1", "D2", "G2"}},
      // Re-entrant: string 4, G4, sounds above string 3, C4.
      {"ukulele", {"G4", "C4", "E4", "A4"}},
  };
  return all;
}

const Tuning* find_tuning(std::string_view name) {
  for (const Tuning& tuning : tunings()) {
    if (tuning.name == name) {
      return &tuning;
    }
  }
  // A name with no exact match, case included, gives null.
  return nullptr;
}

std::vector<double> string_pitches(const Tuning& tuning, double a4) {
  std::vector<double> pitches;
  for (const std::string_view note : tuning.notes) {
    // Every note in the table above is well formed.
    pitches.push_back(note_pitch(note, a4).value_or(a4));
  }
  return pitches;
}

std::string tuning_line(const Tuning& tuning) {
  std::string line(tuning.name);
  for (const std::string_view note : tuning.notes) {
    line += ' ';
    line += note;
  }
  return line;
}

NearestString nearest_string(const Tuning& tuning, double frequency, double a4) {
  // Number 0 marks that no string has been taken yet, and is what an empty note list returns.
  NearestString nearest{0, {}, 0.0};
  const int count = static_cast<int>(tuning.notes.size());
  for (int index = 0; index < count; ++index) {
    const std::string_view note = tuning.notes.at(static_cast<std::size_t>(index));
    // Every note in the table above is well formed.
    const double cents = cents_between(frequency, note_pitch(note, a4).value_or(a4));
    // On a tie in cents the string seen first, the higher-numbered one, stays.
    if (nearest.number == 0 || std::abs(cents) < std::abs(nearest.cents)) {
      // Notes run from the highest-numbered string, so with six notes, index 0 is string 6 and
      // index 5 (E4 in standard) is string 1.
      nearest = {count - index, note, cents};
    }
  }
  return nearest;
}

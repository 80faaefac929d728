// Equal-tempered notes at a chosen A4: naming a frequency, and the pitch a note name stands for.
// Names are in scientific pitch notation with sharps: C C# D D# E F F# G G# A A# B and the
// octave, C4 being middle C.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "listen/engine/cents.h"

struct NoteReading {
  std::string name;  // the nearest equal-tempered note, as "E2" or "F#3"
  double cents;      // signed, from that note to the frequency
};

// The nearest note to `frequency` Hz, with A4 at `a4` Hz, and how far off it is.
NoteReading name_note(double frequency, double a4);

// The pitch in Hz of the note `name` (as "E2", "F#3", "B0"), with A4 at `a4` Hz; nothing when
// `name` is not a note.
std::optional<double> note_pitch(std::string_view name, double a4);

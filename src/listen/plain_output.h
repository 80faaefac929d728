// The plain output, the interface for scripts: one line a reading, six fields separated by tabs:
// TIME FREQ NOTE CENTS STRING STRING_CENTS; with --strum, TIME, the word STRUM, then N:CENTS for
// each string heard.
#pragma once

#include <span>
#include <string>

#include "listen/engine/pitch_engine.h"
#include "listen/engine/strum_engine.h"
#include "listen/tunings.h"

// `value` with a sign and `decimals` decimals; a value that rounds to zero is "+0.00", never
// "-0.00".
std::string signed_fixed(double value, int decimals);

// The line of `reading`, its newline included, at A4 = `a4` Hz against `tuning`.
std::string plain_line(const PitchReading& reading, double a4, const Tuning& tuning);

// The line of a strum's `reading`, its newline included: each string heard against its own
// pitch in `open_strings` (from the highest-numbered string to string 1, as the engine takes
// them). Empty when no string is heard: such a reading is not written.
std::string strum_line(const StrumReading& reading, std::span<const double> open_strings);

// The plain output, the interface for scripts: one line a reading, six fields separated by tabs:
// TIME FREQ NOTE CENTS STRING STRING_CENTS.
#pragma once

#include <string>

#include "listen/pitch_engine.h"
#include "listen/tunings.h"

// `value` with a sign and `decimals` decimals; a value that rounds to zero is "+0.00", never
// "-0.00".
std::string signed_fixed(double value, int decimals);

// The line of `reading`, its newline included, at A4 = `a4` Hz against `tuning`.
std::string plain_line(const PitchReading& reading, double a4, const Tuning& tuning);

/*
 * Formats readings as tab-separated lines of text for scripts. plain_line names the note with
 * name_note and finds the closest string with nearest_string, then writes time, frequency, note,
 * cents, string number and string cents. strum_line writes the time and STRUM, then number:cents
 * for each string in range, measured against that string's open pitch. Both use signed_fixed for
 * cents.
 */
#include "listen/plain_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "listen/notes.h"

std::string signed_fixed(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;
  std::array<char, 32> text{};
  static_cast<void>(
      std::snprintf(text.data(), text.size(), "%+.*f", decimals, rounded == 0.0 ? 0.0 : rounded));
  return text.data();
}

std::string plain_line(const PitchReading& reading, double a4, const Tuning& tuning) {
  const NoteReading note = name_note(reading.frequency, a4);
  const NearestString string = nearest_string(tuning, reading.frequency, a4);
  std::array<char, 64> numbers{};
  static_cast<void>(std::snprintf(numbers.data(), numbers.size(), "%.3f\t%.4f\t", reading.seconds,
                                  reading.frequency));
  return std::string(numbers.data()) + note.name + '\t' + signed_fixed(note.cents, 2) + '\t' +
         std::to_string(string.number) + '\t' + signed_fixed(string.cents, 2) + '\n';
}

std::string strum_line(const StrumReading& reading, std::span<const double> open_strings) {
  std::array<char, 32> time{};
  static_cast<void>(std::snprintf(time.data(), time.size(), "%.3f", reading.seconds));
  std::string line = std::string(time.data()) + "\tSTRUM";
  // The fields go from the highest-numbered string down, whatever order they came in.
  std::vector<StringPitch> strings = reading.strings;
  std::ranges::sort(strings, std::ranges::greater{}, &StringPitch::number);
  const auto count = static_cast<int>(open_strings.size());
  bool heard = false;
  for (const StringPitch& string : strings) {
    // A string number outside 1..count has no open pitch and is dropped, so it does not count as
    // heard.
    if (string.number < 1 || string.number > count) {
      continue;
    }
    // open_strings runs from the highest-numbered string down; with six strings, string 6 is index
    // 0 and string 1 is index 5.
    const double open = open_strings[static_cast<std::size_t>(count - string.number)];
    line += '\t' + std::to_string(string.number) + ':' +
            signed_fixed(cents_between(string.frequency, open), 2);
    heard = true;
  }
  return heard ? line + '\n' : std::string();
}

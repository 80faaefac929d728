// File mode over arbitrary bytes: read through libsndfile's virtual I/O as a file from standard
// input is, fed to both engines as file mode feeds them, each reading made into its plain line.
// Against a plain model: the bytes are sound at a rate the listener reads, or one line says why;
// every line is well formed, its note and string agree with its frequency, and TIME is in order
// and never past the sound read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "listen/engine/pitch_engine.h"
#include "listen/engine/strum_engine.h"
#include "listen/plain_output.h"
#include "listen/sound_file.h"
#include "listen/tunings.h"

namespace {

// The most sound one input may make: a few bytes of a compressed format can make millions.
constexpr std::size_t MOST_SAMPLES = std::size_t{1} << 18;
// Standard tuning, string 6 first.
constexpr std::string_view STANDARD[] = {"E2", "A2", "D3", "G3", "B3", "E4"};

std::vector<std::string_view> fields(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = line.find(separator, start);
    parts.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// A number written with a sign (or none), digits, a point and exactly `decimals` decimals.
std::optional<double> number(std::string_view text, bool sign, std::size_t decimals) {
  std::size_t at = 0;
  if (sign) {
    if (text.empty() || (text[0] != '+' && text[0] != '-')) {
      return std::nullopt;
    }
    at = 1;
  }
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos || point == at || text.size() - point - 1 != decimals) {
    return std::nullopt;
  }
  for (std::size_t i = at; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) {
      return std::nullopt;
    }
  }
  return std::strtod(std::string(text).c_str(), nullptr);
}

// The pitch of a note name (C4 is middle C, sharps only) at A4 = 440 Hz.
std::optional<double> pitch(std::string_view name) {
  constexpr std::string_view letters = "C D EF G A B";
  if (name.empty() || name[0] == ' ' || letters.find(name[0]) == std::string_view::npos) {
    return std::nullopt;
  }
  int semitone = static_cast<int>(letters.find(name[0]));
  std::size_t at = 1;
  if (at < name.size() && name[at] == '#') {
    if (letters[static_cast<std::size_t>(semitone) + 1] != ' ') {
      return std::nullopt;  // no E# or B#
    }
    ++semitone;
    ++at;
  }
  const std::string_view octave = name.substr(at);
  const std::size_t digits = octave.substr(0, 1) == "-" ? 1 : 0;
  if (octave.size() <= digits ||
      octave.find_first_not_of("0123456789", digits) != std::string_view::npos) {
    return std::nullopt;
  }
  const long number = std::strtol(std::string(octave).c_str(), nullptr, 10);
  return 440.0 * std::exp2((static_cast<double>(number) * 12.0 + semitone - 57.0) / 12.0);
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// TIME FREQ NOTE CENTS STRING STRING_CENTS; returns TIME.
double check_plain(std::string_view line) {
  check(line.ends_with('\n'), "a line ends in a newline");
  const std::vector<std::string_view> parts = fields(line.substr(0, line.size() - 1), '\t');
  check(parts.size() == 6, "six fields");
  const std::optional<double> time = number(parts[0], false, 3);
  const std::optional<double> frequency = number(parts[1], false, 4);
  const std::optional<double> note = pitch(parts[2]);
  const std::optional<double> note_cents = number(parts[3], true, 2);
  const std::optional<double> string_cents = number(parts[5], true, 2);
  check(time && frequency && note && note_cents && string_cents, "fields well formed");
  check(parts[4].size() == 1 && parts[4][0] >= '1' && parts[4][0] <= '6', "a string of six");
  check(*frequency > 0.0, "a frequency");
  // Each pair of fields gives the frequency again, to their rounding.
  constexpr double rounding_cents = 0.015;
  const double heard = *frequency;
  check(std::fabs(cents(heard, *note) - *note_cents) <= rounding_cents, "note and cents agree");
  check(std::fabs(*note_cents) <= 50.0 + rounding_cents, "the nearest note");
  const double open = *pitch(STANDARD[6 - (parts[4][0] - '0')]);
  check(std::fabs(cents(heard, open) - *string_cents) <= rounding_cents,
        "string and its cents agree");
  for (const std::string_view other : STANDARD) {
    check(std::fabs(cents(heard, *pitch(other))) >= std::fabs(*string_cents) - rounding_cents,
          "the nearest string");
  }
  return *time;
}

// TIME STRUM N:CENTS...; returns TIME.
double check_strum(std::string_view line) {
  check(line.ends_with('\n'), "a line ends in a newline");
  const std::vector<std::string_view> parts = fields(line.substr(0, line.size() - 1), '\t');
  check(parts.size() >= 3 && parts[1] == "STRUM", "a strum line has a string");
  const std::optional<double> time = number(parts[0], false, 3);
  check(time.has_value(), "TIME well formed");
  char last = '7';
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const std::string_view field = parts[i];
    check(field.size() > 2 && field[0] >= '1' && field[0] < last && field[1] == ':',
          "strings of six, in order, once each");
    last = field[0];
    const std::optional<double> string_cents = number(field.substr(2), true, 2);
    check(string_cents && std::fabs(*string_cents) <= 105.0, "a string near its own pitch");
  }
  return *time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);
  const Tuning& standard = *find_tuning("standard");
  const std::vector<double> open_strings = string_pitches(standard, 440.0);
  std::optional<PitchEngine> pitch_engine;
  std::optional<StrumEngine> strum_engine;
  std::vector<PitchReading> pitch_readings;
  std::vector<StrumReading> strum_readings;
  double rate = 0.0;
  std::size_t read = 0;
  // Each engine's lines' TIME, in order and within the sound read (TIME is written to the
  // millisecond).
  double last_pitch = 0.0;
  double last_strum = 0.0;
  const auto check_time = [&](double time, double& last) {
    check(time >= last, "TIME in order");
    check(time <= static_cast<double>(read) / rate + 0.0005, "TIME within the sound read");
    last = time;
  };
  const std::string error = read_sound_bytes(
      bytes,
      [&](double sample_rate) {
        check(rate == 0.0, "one start");
        rate = sample_rate;
        pitch_engine.emplace(sample_rate);
        strum_engine.emplace(sample_rate, open_strings);
      },
      [&](std::span<const float> samples) {
        check(rate > 0.0, "sound after the start");
        read += samples.size();
        pitch_readings.clear();
        pitch_engine->feed(samples, pitch_readings);
        for (const PitchReading& reading : pitch_readings) {
          check_time(check_plain(plain_line(reading, 440.0, standard)), last_pitch);
        }
        strum_readings.clear();
        strum_engine->feed(samples, strum_readings);
        for (const StrumReading& reading : strum_readings) {
          const std::string line = strum_line(reading, open_strings);
          if (!line.empty()) {
            check_time(check_strum(line), last_strum);
          }
        }
        return read < MOST_SAMPLES;
      });
  // Sound at a rate the listener reads, or one line saying why not.
  check(error.empty() == (rate > 0.0), "an error, or sound");
  check(error.find_first_of("\n\r") == std::string::npos, "the error is one line");
  check(rate == 0.0 || (rate >= 1000.0 && rate <= 768000.0), "a rate the listener reads");
  return 0;
}

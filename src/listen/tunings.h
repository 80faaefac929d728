// The tunings the listener knows, and the string of one that a note is nearest.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct Tuning {
  std::string_view name;
  // The open strings' notes from the highest-numbered string to string 1, as the list shows them.
  std::vector<std::string_view> notes;
};

// Every tuning, `standard` first.
std::span<const Tuning> tunings();

// The tuning called `name`, if there is one.
const Tuning* find_tuning(std::string_view name);

// The pitch in Hz of each of the tuning's strings with A4 at `a4` Hz, in the order of its notes.
std::vector<double> string_pitches(const Tuning& tuning, double a4);

// The `--tuning list` line of a tuning: its name, then its notes, separated by spaces.
std::string tuning_line(const Tuning& tuning);

struct NearestString {
  int number;             // 1 is the highest-pitched string of a guitar or bass
  std::string_view note;  // its open note
  double cents;           // signed, from its pitch to the frequency
};

// The string of `tuning` whose pitch, with A4 at `a4` Hz, is nearest `frequency` Hz.
NearestString nearest_string(const Tuning& tuning, double frequency, double a4);

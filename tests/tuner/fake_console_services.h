// A recording fake of the console and tone services, so the tuner's logic runs on a script: it
// records what is written, cleared and sounded, and feeds the script to the real input reads.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct Tone {
  std::uint32_t frequency;
  std::uint32_t duration;
  bool operator==(const Tone&) const = default;
};

struct FakeConsole {
  std::string output;  // every byte written
  std::string screen;  // what the console shows: the text written since the last clear
  std::vector<Tone> tones;
  int clears = 0;
};

// Runs the command loop with `input` as standard input on a fresh fake console; returns the
// loop's result.
int run_tuner(std::string_view input);

// The second the fake's calendar time gives from now on (0 to start with).
void set_calendar_time(std::time_t second);

// What the last run did.
const FakeConsole& fake_console();

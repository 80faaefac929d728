// The listener's command line: what it asks for, or the one line that says what is wrong with it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "listen/tunings.h"

enum class Action { listen, help, version, list_tunings };

struct Options {
  Action action = Action::listen;
  std::optional<std::string> file;  // a sound file's path, or "-" for standard input
  double a4 = 440.0;                // the pitch of A4 in Hz
  const Tuning* tuning = &tunings().front();
  bool plain = false;  // plain lines even on a terminal
  bool strum = false;  // every string of the tuning read together, from a strum
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is good; else what is wrong, naming it
};

// Reads the arguments after the program's name.
ParsedOptions parse_options(std::span<const std::string_view> arguments);

// What --help prints.
std::string help_text();

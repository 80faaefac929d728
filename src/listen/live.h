// Live listening: the sound input read, its readings shown on the terminal display or as plain
// lines, until q, Ctrl+C or SIGTERM. What it needs of the machine (the sound input, the keys and
// stop signals, the clock, the screen) is passed in: main.cpp wires the real ones, tests fakes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "listen/display.h"
#include "listen/options.h"
#include "platform/listen/capture.h"

// The rate the sound input is read at.
inline constexpr unsigned int LIVE_RATE = 48000;

struct LiveSeams {
  using Clock = std::chrono::steady_clock;

  // Appends the sound that has arrived to `samples`, waiting at most `timeout_ms` for some, as
  // Capture::read does; at LIVE_RATE.
  std::function<CaptureRead(std::vector<float>& samples, int timeout_ms)> read_sound;
  // The next key pressed, if one is waiting; never waits.
  std::function<std::optional<char>()> key;
  // Whether a stop signal has come.
  std::function<bool()> stop_requested;
  std::function<Clock::time_point()> now;
  // Writes all of `text` to standard output at once; false once it cannot be written (the
  // reader has gone away).
  std::function<bool(std::string_view text)> write;
  // Says a line, its newline included, on standard error.
  std::function<void(std::string_view line)> say;
  // How the display is drawn, when standard output takes it; nothing: plain lines.
  std::optional<DisplayStyle> display;
};

// How the readings are shown: the display on a terminal that takes it (`term` is TERM, null when
// unset), unless --plain; else plain lines. The other arguments are as display_style takes them.
std::optional<DisplayStyle> live_screen(const Options& options, bool output_is_terminal,
                                        const char* term, const char* no_color,
                                        const char* colorterm, bool utf8);

// Listens as `options` say; returns the exit status.
int listen_live(const Options& options, const LiveSeams& seams);

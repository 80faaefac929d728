// The listener's terminal while it listens: keys taken one at a time as they are pressed, the
// stop signals caught, and the terminal left as it was found. One variant per platform is
// linked in by the build.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

class Terminal {
 public:
  // Takes keys without echo or Enter when standard input is a terminal, and holds SIGINT and
  // SIGTERM (Ctrl+C, Ctrl+Break, closing the console) for stop_requested to see. Made before
  // any thread starts, so that none of them takes the signals instead.
  Terminal();
  // Puts the terminal's input back as it was.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The next key pressed (or byte piped in), if one is waiting; never waits.
  std::optional<char> key();

  // Whether a stop signal has come.
  bool stop_requested();

  // Writes all of `text` to standard output at once; false when it cannot be written (a closed
  // pipe).
  static bool write(std::string_view text);

  // Whether standard output is a terminal.
  static bool output_is_terminal();

  // Whether the locale's characters are UTF-8, so the display may draw blocks and arrows.
  static bool utf8();

  // The terminal's type as TERM names it, or null when it has none: TERM itself on Linux; on
  // Windows, where consoles set no TERM, a console that takes escape sequences is an xterm.
  static const char* type();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

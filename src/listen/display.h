// The terminal display: a frame drawn into a buffer, written in one piece, redrawn in place.
// The single string's view shows the note large, its cents to a tenth, a needle over ±50 cents
// (or a strobe band) with an in-tune mark, the nearest string of the tuning, and "listening"
// while nothing sounds. The strum view shows a row for each string of the tuning: its needle,
// cents and in-tune mark, dimmed while it is not heard. Both fit 40 columns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "listen/tunings.h"

constexpr int DISPLAY_COLUMNS = 40;
// A note within this many cents of its pitch is marked in tune.
constexpr double IN_TUNE_CENTS = 1.0;

enum class View { needle, strobe };

struct DisplayStyle {
  bool colour = false;   // ANSI colours
  bool unicode = false;  // block and arrow characters; else ASCII only
};

// How the terminal is to be drawn on, from the environment: `term` is TERM, `no_color`
// NO_COLOR, `colorterm` COLORTERM (each null when unset), `utf8` whether the locale's characters
// are UTF-8.
DisplayStyle display_style(const char* term, const char* no_color, const char* colorterm,
                           bool utf8);

// Whether a terminal of type `term` (null when TERM is unset) takes the display's escape
// sequences: a dumb terminal, or one that says nothing, gets plain lines instead.
bool terminal_takes_display(const char* term);

// What one frame shows.
struct Frame {
  std::optional<double> frequency;  // the steadied pitch in Hz, or nothing: listening
  View view = View::needle;
  double strobe_phase = 0.0;  // how far the strobe band has drifted, in columns
  std::string status;         // a line about the sound input, or empty
};

// The frame's bytes: cursor home, each row cleared to its end, the rest of the screen cleared.
std::string render_frame(const Frame& frame, const Tuning& tuning, double a4,
                         const DisplayStyle& style);

// What one frame of the strum view shows.
struct StrumFrame {
  // Each string's steadied pitch in Hz, from the highest-numbered string to string 1 (the order
  // of the tuning's notes); nothing for a string not heard.
  std::vector<std::optional<double>> strings;
  bool switchable = false;  // m switches to the single string's view
  std::string status;       // a line about the sound input, or empty
};

// The strum view's bytes, drawn as render_frame's are.
std::string render_strum_frame(const StrumFrame& frame, const Tuning& tuning, double a4,
                               const DisplayStyle& style);

// The strobe band's drift after `seconds` more at `cents` off: left when flat, right when sharp,
// still when in tune.
double advance_strobe(double phase, double cents, double seconds);

// Enters the display (the terminal's alternate screen, cursor hidden) and leaves it.
std::string display_start();
std::string display_end();

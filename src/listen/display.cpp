#include "listen/display.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "listen/notes.h"
#include "listen/plain_output.h"

namespace {
// The large note: glyphs five rows high, each of their pixels two columns wide so they look
// square, one pixel apart. "F#3" is 34 columns.
constexpr int GLYPH_ROWS = 5;
struct Glyph {
  char character;
  std::array<std::string_view, GLYPH_ROWS> rows;
};
constexpr std::array<Glyph, 18> GLYPHS = {{
    {'A', {" ### ", "#   #", "#####", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#### ", "#   #", "#### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", " ####"}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#### ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#### ", "#    ", "#    "}},
    {'G', {" ####", "#    ", "#  ##", "#   #", " ####"}},
    {'#', {" # # ", "#####", " # # ", "#####", " # # "}},
    {'0', {" ### ", "#  ##", "# # #", "##  #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "  ## ", " #   ", "#####"}},
    {'3', {"#### ", "    #", " ### ", "    #", "#### "}},
    {'4', {"#   #", "#   #", "#####", "    #", "    #"}},
    {'5', {"#####", "#    ", "#### ", "    #", "#### "}},
    {'6', {" ### ", "#    ", "#### ", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", "  #  "}},
    {'8', {" ### ", "#   #", " ### ", "#   #", " ### "}},
    {'9', {" ### ", "#   #", " ####", "    #", " ### "}},
}};

// The needle's track: 37 columns from -50 to +50 cents, one column about 2.8 cents.
constexpr int TRACK_START = 2;
constexpr int TRACK_WIDTH = 37;
// The strum view's row for a string: its number and note, then a track of 21 columns from -50 to
// +50 cents (5 cents a column) between brackets, its cents right-aligned to end at column 37,
// and the in-tune mark in the last two columns.
constexpr int STRING_TRACK_START = 8;
constexpr int STRING_TRACK_WIDTH = 21;
constexpr int STRING_CENTS_END = 37;
// The strobe band: stripes of this many columns, as many gaps.
constexpr int STROBE_STRIPE = 4;
// The band's drift in columns a second for each cent off, and its fastest, which stays readable
// at 25 frames a second.
constexpr double STROBE_COLUMNS_PER_CENT = 0.5;
constexpr double STROBE_FASTEST = 12.0;
// Beyond this many cents off a note shows red, within it yellow.
constexpr double CLOSE_CENTS = 5.0;

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view GREEN = "\x1b[1;32m";
constexpr std::string_view YELLOW = "\x1b[1;33m";
constexpr std::string_view RED = "\x1b[1;31m";
constexpr std::string_view IN_TUNE_MARK = "\x1b[1;30;42m";

// A row of the frame: its visible columns counted apart from its colour codes.
struct Row {
  std::string text;
  int columns = 0;

  void add(std::string_view visible, int width) {
    text += visible;
    columns += width;
  }
  void add(std::string_view ascii) { add(ascii, static_cast<int>(ascii.size())); }
  void pad_to(int column) {
    if (columns < column) {
      text.append(static_cast<std::size_t>(column - columns), ' ');
      columns = column;
    }
  }
};

class Painter {
 public:
  explicit Painter(const DisplayStyle& style) : style_(style) {}

  // Text in a colour, when the terminal has colours.
  std::string coloured(std::string_view colour, std::string_view text) const {
    if (!style_.colour) {
      return std::string(text);
    }
    return std::string(colour) + std::string(text) + std::string(RESET);
  }
  // One of two characters, the first when the terminal takes UTF-8.
  std::string_view pick(std::string_view unicode, std::string_view ascii) const {
    return style_.unicode ? unicode : ascii;
  }

 private:
  const DisplayStyle& style_;
};

std::string_view colour_for(double cents) {
  if (std::abs(cents) <= IN_TUNE_CENTS) {
    return GREEN;
  }
  return std::abs(cents) <= CLOSE_CENTS ? YELLOW : RED;
}

const Glyph* glyph_for(char character) {
  for (const Glyph& glyph : GLYPHS) {
    if (glyph.character == character) {
      return &glyph;
    }
  }
  return nullptr;
}

// The note's name in large glyphs, centred, in its colour.
std::vector<Row> large_note(std::string_view name, std::string_view colour, const Painter& paint) {
  std::vector<Row> rows(GLYPH_ROWS);
  int width = 0;
  for (const char character : name) {
    width += glyph_for(character) != nullptr ? 11 : 0;
  }
  width = std::max(0, width - 1);
  const std::string_view pixel = paint.pick("\u2588\u2588", "##");
  for (int row = 0; row < GLYPH_ROWS; ++row) {
    std::string pixels;
    bool first = true;
    for (const char character : name) {
      const Glyph* glyph = glyph_for(character);
      if (glyph == nullptr) {
        continue;
      }
      if (!first) {
        pixels += "  ";
      }
      first = false;
      for (const char bit : glyph->rows.at(static_cast<std::size_t>(row))) {
        pixels += bit == '#' ? pixel : std::string_view("  ");
      }
    }
    // Trailing blanks would only be cleared again.
    while (!pixels.empty() && pixels.back() == ' ') {
      pixels.pop_back();
    }
    Row& line = rows.at(static_cast<std::size_t>(row));
    line.pad_to((DISPLAY_COLUMNS - width) / 2);
    line.text += paint.coloured(colour, pixels);
  }
  return rows;
}

Row centred(std::string_view ascii, std::string_view colour, const Painter& paint) {
  Row row;
  row.pad_to((DISPLAY_COLUMNS - static_cast<int>(ascii.size())) / 2);
  row.text += paint.coloured(colour, ascii);
  row.columns += static_cast<int>(ascii.size());
  return row;
}

std::string tenth(double cents) { return signed_fixed(cents, 1); }

// The needle's column on a track of `width` columns over ±50 cents.
int needle_position(double cents, int width) {
  const int centre = width / 2;
  return std::clamp(centre + static_cast<int>(std::lround(cents / 50.0 * centre)), 0, width - 1);
}

// The needle's mark: an arrow at the end past ±50 cents.
std::string_view needle_mark(double cents, const Painter& paint) {
  if (cents < -50.0) {
    return paint.pick("\u25c0", "<");
  }
  if (cents > 50.0) {
    return paint.pick("\u25b6", ">");
  }
  return paint.pick("\u2588", "#");
}

// The scale, the track with the needle on it, and the pointer under it.
std::vector<Row> needle(double cents, const Painter& paint) {
  Row scale;
  for (const auto& [offset, label] : {std::pair{0, "-50"}, std::pair{9, "-25"}, std::pair{18, "0"},
                                      std::pair{27, "+25"}, std::pair{36, "+50"}}) {
    const int width = static_cast<int>(std::string_view(label).size());
    scale.pad_to(TRACK_START + offset - width / 2);
    scale.add(label);
  }

  const bool in_tune = std::abs(cents) <= IN_TUNE_CENTS;
  const int position = needle_position(cents, TRACK_WIDTH);
  const std::string_view colour = colour_for(cents);
  Row track;
  track.pad_to(TRACK_START - 1);
  track.add(in_tune ? paint.coloured(IN_TUNE_MARK, "[") : "[", 1);
  for (int offset = 0; offset < TRACK_WIDTH; ++offset) {
    if (offset == position) {
      track.add(paint.coloured(in_tune ? IN_TUNE_MARK : colour, needle_mark(cents, paint)), 1);
    } else if (offset % 9 == 0) {
      track.add("|");
    } else {
      track.add(paint.pick("\u00b7", "."), 1);
    }
  }
  track.add(in_tune ? paint.coloured(IN_TUNE_MARK, "]") : "]", 1);

  Row pointer;
  pointer.pad_to(TRACK_START + position);
  pointer.add(paint.coloured(colour, paint.pick("\u25b2", "^")), 1);
  return {scale, track, pointer};
}

// Three rows of stripes that drift with the phase.
std::vector<Row> strobe(double phase, double cents, const Painter& paint) {
  const int shift = static_cast<int>(std::floor(phase));
  const std::string_view colour = colour_for(cents);
  std::vector<Row> rows;
  for (int band = 0; band < 3; ++band) {
    std::string stripes;
    for (int offset = 0; offset < TRACK_WIDTH; ++offset) {
      // Each row's stripes lean a little, so the drift is easy to follow.
      const int place =
          ((offset - shift + band) % (2 * STROBE_STRIPE) + 2 * STROBE_STRIPE) % (2 * STROBE_STRIPE);
      stripes += place < STROBE_STRIPE ? paint.pick("\u2588", "#") : std::string_view(" ");
    }
    Row row;
    row.pad_to(TRACK_START);
    row.text += paint.coloured(colour, stripes);
    row.columns += TRACK_WIDTH;
    rows.push_back(row);
  }
  return rows;
}

std::string number_text(double value) {
  std::array<char, 32> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "%g", value));
  return text.data();
}

Row header_row(const Tuning& tuning, double a4, const Painter& paint) {
  Row header;
  header.add(" ");
  header.add(tuning.name);
  header.add("  A4 = " + number_text(a4) + " Hz");
  header.text = paint.coloured(DIM, header.text);
  return header;
}

// The last row: the keys, or what is wrong with the sound input.
Row footer_row(const std::string& keys, const std::string& status, const Painter& paint) {
  Row footer;
  footer.add(" ");
  footer.add(status.empty() ? keys : status.substr(0, DISPLAY_COLUMNS - 1));
  footer.text = paint.coloured(DIM, footer.text);
  return footer;
}

// The frame's bytes. Each row overwrites the last frame's in place and clears what is left of
// it; nothing is erased first, so nothing flickers.
std::string drawn(const std::vector<Row>& rows) {
  std::string text = "\x1b[H";
  for (std::size_t index = 0; index < rows.size(); ++index) {
    text += rows[index].text;
    text += "\x1b[K";
    if (index + 1 < rows.size()) {
      text += "\r\n";
    }
  }
  text += "\x1b[J";
  return text;
}

// The strum view's scale, over the strings' tracks.
Row string_scale() {
  Row scale;
  for (const auto& [offset, label] : {std::pair{0, "-50"}, std::pair{5, "-25"}, std::pair{10, "0"},
                                      std::pair{15, "+25"}, std::pair{20, "+50"}}) {
    const int width = static_cast<int>(std::string_view(label).size());
    scale.pad_to(STRING_TRACK_START + offset - width / 2);
    scale.add(label);
  }
  return scale;
}

// A string's row in the strum view; `cents` is nothing while it is not heard, when the track is
// left empty, its cents are "-", and in colour the whole row is dim.
Row string_row(int number, std::string_view note, std::optional<double> cents,
               const Painter& paint) {
  Row row;
  row.add(" " + std::to_string(number) + " ");
  row.add(note);
  row.pad_to(STRING_TRACK_START - 1);
  const bool in_tune = cents && std::abs(*cents) <= IN_TUNE_CENTS;
  const std::string_view colour = cents ? colour_for(*cents) : DIM;
  const std::string_view mark_colour = in_tune ? IN_TUNE_MARK : colour;
  row.add(in_tune ? paint.coloured(IN_TUNE_MARK, "[") : "[", 1);
  const int position = cents ? needle_position(*cents, STRING_TRACK_WIDTH) : -1;
  for (int offset = 0; offset < STRING_TRACK_WIDTH; ++offset) {
    if (!cents) {
      row.add(" ");
    } else if (offset == position) {
      row.add(paint.coloured(mark_colour, needle_mark(*cents, paint)), 1);
    } else if (offset % 5 == 0) {
      row.add("|");
    } else {
      row.add(paint.pick("\u00b7", "."), 1);
    }
  }
  row.add(in_tune ? paint.coloured(IN_TUNE_MARK, "]") : "]", 1);
  const std::string figure = cents ? tenth(*cents) : "-";
  row.pad_to(STRING_CENTS_END - static_cast<int>(figure.size()));
  row.add(cents ? paint.coloured(colour, figure) : figure, static_cast<int>(figure.size()));
  if (in_tune) {
    row.add(" ");
    row.add(paint.coloured(IN_TUNE_MARK, "OK"), 2);
  }
  if (!cents) {
    row.text = paint.coloured(DIM, row.text);
  }
  return row;
}
}  // namespace

DisplayStyle display_style(const char* term, const char* no_color, const char* colorterm,
                           bool utf8) {
  DisplayStyle style;
  style.unicode = utf8;
  // NO_COLOR set to anything but the empty string turns colours off, whatever the terminal.
  const bool colour_refused = no_color != nullptr && *no_color != '\0';
  const std::string_view type = term != nullptr ? term : "";
  const bool colour_terminal = (colorterm != nullptr && *colorterm != '\0') ||
                               type.find("color") != std::string_view::npos ||
                               type.starts_with("xterm") || type.starts_with("screen") ||
                               type.starts_with("tmux") || type.starts_with("rxvt") ||
                               type == "linux";
  style.colour = !colour_refused && colour_terminal && terminal_takes_display(term);
  return style;
}

bool terminal_takes_display(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

double advance_strobe(double phase, double cents, double seconds) {
  const double speed = std::clamp(cents * STROBE_COLUMNS_PER_CENT, -STROBE_FASTEST, STROBE_FASTEST);
  // Kept within one period of the stripes, so it never grows large.
  return std::fmod(phase + speed * seconds, 2.0 * STROBE_STRIPE);
}

std::string render_frame(const Frame& frame, const Tuning& tuning, double a4,
                         const DisplayStyle& style) {
  const Painter paint(style);
  std::vector<Row> rows = {header_row(tuning, a4, paint), Row{}};

  if (frame.frequency) {
    const NoteReading note = name_note(*frame.frequency, a4);
    const NearestString string = nearest_string(tuning, *frame.frequency, a4);
    const std::string_view colour = colour_for(note.cents);
    for (Row& row : large_note(note.name, colour, paint)) {
      rows.push_back(row);
    }
    rows.emplace_back();
    const bool in_tune = std::abs(note.cents) <= IN_TUNE_CENTS;
    std::string verdict = "IN TUNE";
    if (!in_tune) {
      verdict = note.cents < 0 ? "flat, tune up" : "sharp, tune down";
    }
    Row cents = centred(tenth(note.cents) + " cents  " + verdict, "", paint);
    if (in_tune) {
      cents = centred(">> " + tenth(note.cents) + " cents  IN TUNE <<", IN_TUNE_MARK, paint);
    } else if (style.colour) {
      cents = centred(tenth(note.cents) + " cents  " + verdict, colour, paint);
    }
    rows.push_back(cents);
    rows.emplace_back();
    const std::vector<Row> gauge = frame.view == View::needle
                                       ? needle(note.cents, paint)
                                       : strobe(frame.strobe_phase, note.cents, paint);
    rows.insert(rows.end(), gauge.begin(), gauge.end());
    rows.emplace_back();
    rows.push_back(centred("string " + std::to_string(string.number) + " (" +
                               std::string(string.note) + ")  " + tenth(string.cents) + " cents",
                           "", paint));
  } else {
    for (int row = 0; row < GLYPH_ROWS; ++row) {
      rows.push_back(row == GLYPH_ROWS / 2 ? centred("listening ...", DIM, paint) : Row{});
    }
    // As many rows as the cents, the gauge and the string take, so every frame is as high.
    for (int row = 0; row < 8; ++row) {
      rows.emplace_back();
    }
  }
  rows.emplace_back();
  const std::string keys =
      std::string("q quits, s ") + (frame.view == View::needle ? "strobe" : "needle") + ", m strum";
  rows.push_back(footer_row(keys, frame.status, paint));
  return drawn(rows);
}

std::string render_strum_frame(const StrumFrame& frame, const Tuning& tuning, double a4,
                               const DisplayStyle& style) {
  const Painter paint(style);
  std::vector<Row> rows = {header_row(tuning, a4, paint), Row{}, string_scale()};
  const std::vector<double> pitches = string_pitches(tuning, a4);
  const std::size_t count = tuning.notes.size();
  for (std::size_t index = 0; index < count; ++index) {
    std::optional<double> cents;
    if (index < frame.strings.size() && frame.strings[index]) {
      cents = cents_between(*frame.strings[index], pitches[index]);
    }
    rows.push_back(string_row(static_cast<int>(count - index), tuning.notes[index], cents, paint));
  }
  rows.emplace_back();
  rows.push_back(
      footer_row(frame.switchable ? "q quits, m single string" : "q quits", frame.status, paint));
  return drawn(rows);
}

std::string display_start() { return "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J"; }

std::string display_end() { return "\x1b[0m\x1b[?25h\x1b[?1049l"; }

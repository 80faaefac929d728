// The listener's program logic: note names, tunings, the command line, the plain lines, the
// sound input's notices, the display's steadying, its frames and the choice of its view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listen/capture_notices.h"
#include "listen/display.h"
#include "listen/notes.h"
#include "listen/options.h"
#include "listen/plain_output.h"
#include "listen/steadier.h"
#include "listen/tunings.h"
#include "listen/view_chooser.h"

namespace {
// Unwraps note_pitch's optional with value(). A name it rejects therefore throws
// std::bad_optional_access and fails the calling test instead of giving a number. The tables below
// rely on this for every note and string pitch.
double pitch(std::string_view note, double a4 = 440.0) { return note_pitch(note, a4).value(); }

// Each frequency must be named as its nearest equal-tempered note, with the cents it lies off that
// note, to within a hundredth of a cent.
TEST(Notes, NamesTheNearestNoteAndItsCents) {
  struct Case {
    double frequency;
    double a4;
    const char* name;
    double cents;
  };
  // Worked case: 440·2^(0.51/12) is 51 cents above A4, so A#4 at 100 cents is nearer and the
  // reading is 51 − 100 = −49. At 0.49/12, A4 stays nearer at +49. With A4 at 442, 440 Hz is still
  // A4 but about −7.85 cents off it (1200·log2(440/442)). C-1 shows that octave numbers run below
  // zero.
  const std::vector<Case> cases = {
      {440.0, 440.0, "A4", 0.0},
      {261.6256, 440.0, "C4", 0.0},
      {82.4069, 440.0, "E2", 0.0},
      {30.8677, 440.0, "B0", 0.0},
      {41.2034, 440.0, "E1", 0.0},
      {659.2551, 440.0, "E5", 0.0},
      {440.0 * std::exp2(0.49 / 12), 440.0, "A4", 49.0},    // just below the half-way point
      {440.0 * std::exp2(0.51 / 12), 440.0, "A#4", -49.0},  // just past it
      {440.0 * std::exp2(-1.0 / 12), 440.0, "G#4", 0.0},
      {442.0, 442.0, "A4", 0.0},
      {440.0, 442.0, "A4", 1200.0 * std::log2(440.0 / 442.0)},
      {123.4708, 440.0, "B2", 0.0},  // B and C on either side of an octave's start
      {130.8128, 440.0, "C3", 0.0},
      {8.1758, 440.0, "C-1", 0.0},
  };
  for (const Case& each : cases) {
    // The frequency is streamed after each failure so that a failing row can be told apart.
    const NoteReading note = name_note(each.frequency, each.a4);
    EXPECT_EQ(note.name, each.name) << each.frequency;
    EXPECT_NEAR(note.cents, each.cents, 0.01) << each.frequency;
  }
}

// Only uppercase letters A to G with an optional sharp and an octave digit parse. "", "H2", "E",
// "E10", "Eb2", "e2" and "E#" must each give an empty optional.
TEST(Notes, PitchOfANameAndNoneForWhatIsNotANote) {
  EXPECT_NEAR(pitch("A4"), 440.0, 1e-9);
  EXPECT_NEAR(pitch("E2"), 82.4069, 1e-4);
  // F#3 lies 15 semitones under A4: 440·2^(−15/12) ≈ 184.9972 Hz.
  EXPECT_NEAR(pitch("F#3"), 184.9972, 1e-4);
  EXPECT_NEAR(pitch("A4", 432.0), 432.0, 1e-9);
  EXPECT_NEAR(pitch("A#4"), 466.1638, 1e-4);
  for (const char* bad : {"", "H2", "E", "E10", "Eb2", "e2", "E#"}) {
    EXPECT_FALSE(note_pitch(bad, 440.0)) << bad;
  }
}

// Each tuning's line is its name, then its notes, separated by spaces. Every note must parse, and
// standard must come first, which live_test's use of tunings().front() depends on.
TEST(Tunings, ListedWithTheirNotesFromTheHighestNumberedString) {
  std::vector<std::string> lines;
  for (const Tuning& tuning : tunings()) {
    lines.push_back(tuning_line(tuning));
    for (const std::string_view note : tuning.notes) {
      EXPECT_TRUE(note_pitch(note, 440.0)) << tuning.name << " " << note;
    }
  }
  EXPECT_EQ(lines.front(), "standard E2 A2 D3 G3 B3 E4");
  // Only membership is checked for the others, so their order in tunings() is free.
  for (const char* expected :
       {"drop-d D2 A2 D3 G3 B3 E4", "dadgad D2 A2 D3 G3 A3 D4", "open-g D2 G2 D3 G3 B3 D4",
        "open-d D2 A2 D3 F#3 A3 D4", "half-step-down D#2 G#2 C#3 F#3 A#3 D#4",
        "drop-c C2 G2 C3 F3 A3 D4", "seven B1 E2 A2 D3 G3 B3 E4", "bass E1 A1 D2 G2",
        "bass5 B0 E1 A1 D2 G2", "ukulele G4 C4 E4 A4"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  // An unknown name gives nullptr. The dereferences of find_tuning below depend on each name
  // existing.
  EXPECT_EQ(find_tuning("nosuch"), nullptr);
}

// In standard, E2 is string 6 and E4 string 1. A reading is taken against the nearest open string,
// and its cents may pass 50 when that string's neighbours are further away, as with C3 at −200.
TEST(Tunings, NearestStringAndItsCents) {
  struct Case {
    const char* tuning;
    double frequency;
    int string;
    double cents;
  };
  const std::vector<Case> cases = {
      {"standard", pitch("E2"), 6, 0.0},
      {"standard", pitch("E4"), 1, 0.0},
      {"standard", pitch("E2") * std::exp2(-30.0 / 1200), 6, -30.0},
      {"standard", pitch("C3"), 4, -200.0},  // A2 is 300 cents below, D3 200 above
      {"drop-d", pitch("D2"), 6, 0.0},
      {"seven", pitch("B1"), 7, 0.0},
      {"bass5", pitch("B0") * std::exp2(5.0 / 1200), 5, 5.0},
      {"ukulele", pitch("G4"), 4, 0.0},  // re-entrant: string 4 sounds above string 3
      {"ukulele", pitch("C4"), 3, 0.0},
      {"ukulele", pitch("A4"), 1, 0.0},
  };
  for (const Case& each : cases) {
    const NearestString nearest = nearest_string(*find_tuning(each.tuning), each.frequency, 440.0);
    EXPECT_EQ(nearest.number, each.string) << each.tuning << " " << each.frequency;
    EXPECT_NEAR(nearest.cents, each.cents, 0.01) << each.tuning << " " << each.frequency;
  }
  // At another A4 the strings move with it.
  const NearestString at_432 = nearest_string(*find_tuning("standard"), pitch("A2", 432.0), 432.0);
  // The open strings are recomputed from the A4 given. A2 at 432 is therefore string 5 at exactly
  // zero cents, not about −31.8 cents as it would be against the A2 of 440.
  EXPECT_EQ(at_432.number, 5);
  EXPECT_NEAR(at_432.cents, 0.0, 1e-9);
}

// A thin wrapper so that each case can pass a braced list of literals. Tests read .options on
// success and .error on failure.
ParsedOptions parse(std::vector<std::string_view> arguments) { return parse_options(arguments); }

// With no arguments the options are: listen, the standard tuning, A4 at 440 and an empty file.
TEST(Options, WhatEachAsksFor) {
  EXPECT_EQ(parse({}).options.action, Action::listen);
  EXPECT_EQ(parse({}).options.tuning->name, "standard");
  EXPECT_EQ(parse({}).options.a4, 440.0);
  EXPECT_FALSE(parse({}).options.file);

  // Separate-value form. "-" is taken as a file name, not as an option.
  const Options full =
      parse({"--file", "-", "--a4", "442.5", "--tuning", "drop-d", "--plain"}).options;
  EXPECT_EQ(full.file, "-");
  EXPECT_EQ(full.a4, 442.5);
  EXPECT_EQ(full.tuning->name, "drop-d");
  EXPECT_TRUE(full.plain);

  // The joined "--name=value" form gives the same options as the separate one.
  const Options joined = parse({"--file=notes.wav", "--a4=400", "--tuning=bass"}).options;
  EXPECT_EQ(joined.file, "notes.wav");
  EXPECT_EQ(joined.a4, 400.0);
  EXPECT_EQ(joined.tuning->name, "bass");

  // 480 and "440." (with a trailing point) are accepted. Together with 400 accepted above and
  // 399.99 and 480.01 rejected below, A4 must lie in 400 to 480 inclusive.
  EXPECT_EQ(parse({"--a4", "480"}).options.a4, 480.0);
  EXPECT_EQ(parse({"--a4", "440."}).options.a4, 440.0);
  EXPECT_EQ(parse({"--help"}).options.action, Action::help);
  EXPECT_EQ(parse({"--version"}).options.action, Action::version);
  // "--tuning list" asks for the list of tunings instead of a tuning with that name.
  EXPECT_EQ(parse({"--tuning", "list"}).options.action, Action::list_tunings);
}

// --strum is a bare flag. It may stand anywhere among the other options without changing how they
// parse. An empty error means the parse succeeded.
TEST(Options, StrumWithEveryOtherOption) {
  EXPECT_FALSE(parse({}).options.strum);
  struct Case {
    std::vector<std::string_view> arguments;
    std::optional<std::string> file;
    const char* tuning;
    double a4;
  };
  const std::vector<Case> cases = {
      {{"--strum"}, std::nullopt, "standard", 440.0},
      {{"--strum", "--file", "chord.wav"}, "chord.wav", "standard", 440.0},
      {{"--file=-", "--strum", "--tuning", "bass", "--a4", "442"}, "-", "bass", 442.0},
      {{"--tuning=seven", "--strum", "--plain"}, std::nullopt, "seven", 440.0},
      {{"--a4=415.3", "--tuning", "ukulele", "--strum"}, std::nullopt, "ukulele", 415.3},
  };
  for (const Case& each : cases) {
    const ParsedOptions parsed = parse(each.arguments);
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.strum);
    EXPECT_EQ(parsed.options.file, each.file);
    EXPECT_EQ(parsed.options.tuning->name, each.tuning);
    EXPECT_EQ(parsed.options.a4, each.a4);
  }
}

// The rejected value must appear in the single-line error, or the option's name when its value is
// missing or empty. For ".", "1" and the escaped values the quotes are part of the search, so a
// dot or digit elsewhere in the message cannot match. Control bytes appear as \x plus two
// lowercase hex digits: newline as \x0a, carriage return as \x0d and escape as \x1b.
TEST(Options, EachBadOneIsNamedInItsLine) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* named;
  };
  const std::vector<Case> cases = {
      {{"--a4", "1000"}, "1000"},
      {{"--a4", "399.99"}, "399.99"},
      {{"--a4", "480.01"}, "480.01"},
      {{"--a4", "abc"}, "abc"},
      {{"--a4", "-440"}, "-440"},
      {{"--a4", "4e2"}, "4e2"},
      {{"--a4", "nan"}, "nan"},
      {{"--a4", "."}, "'.'"},
      {{"--a4", ""}, "--a4"},
      {{"--a4", "440Hz"}, "440Hz"},
      {{"--a4"}, "--a4"},
      {{"--tuning", "nosuch"}, "nosuch"},
      {{"--tuning"}, "--tuning"},
      {{"--file"}, "--file"},
      {{"--file="}, "--file"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"-x"}, "-x"},
      {{"stray"}, "stray"},
      {{"--plain=yes"}, "--plain"},
      {{"--strum=6"}, "--strum"},
      {{"--strum", "--tuning", "nosuch"}, "nosuch"},
      {{"--strum", "--a4", "500"}, "500"},
      {{"--plain", "--a4", "1"}, "'1'"},
      // Found by the option parser's fuzz target: a control character in what is named would
      // break the one line (or work on the terminal), so it is shown as an escape.
      {{"--a4", "4\n40"}, "'4\\x0a40'"},
      {{"--tuning", "\x1b[2Jstandard"}, "'\\x1b[2Jstandard'"},
      {{"--pla\rin=1"}, "--pla\\x0din"},
  };
  for (const Case& each : cases) {
    const ParsedOptions parsed = parse(each.arguments);
    EXPECT_NE(parsed.error.find(each.named), std::string::npos)
        << each.named << ": " << parsed.error;
    // Whatever the input carried, the error must hold no newline, carriage return or escape byte.
    EXPECT_EQ(parsed.error.find_first_of("\n\r\x1b"), std::string::npos) << parsed.error;
  }
}

// The fields are: seconds to three places, frequency to four, the nearest note, its signed cents
// to two places, the nearest string's number and that string's cents. Worked: 110·2^(−12.347/1200)
// ≈ 109.2183 Hz reads as A2 at −12.35 cents, both as a note and on string 5.
TEST(PlainOutput, SixTabSeparatedFields) {
  const Tuning& standard = *find_tuning("standard");
  EXPECT_EQ(plain_line({0.48, 82.4069}, 440.0, standard), "0.480\t82.4069\tE2\t+0.00\t6\t+0.00\n");
  EXPECT_EQ(plain_line({12.3456, 110.0 * std::exp2(-12.347 / 1200)}, 440.0, standard),
            "12.346\t109.2183\tA2\t-12.35\t5\t-12.35\n");
  EXPECT_EQ(plain_line({1.0, 442.0}, 442.0, *find_tuning("ukulele")),
            "1.000\t442.0000\tA4\t+0.00\t1\t+0.00\n");
  // A string far off: the note is named as it sounds, the string's cents run past 50.
  EXPECT_EQ(plain_line({2.0, pitch("D#2")}, 440.0, *find_tuning("standard")),
            "2.000\t77.7817\tD#2\t+0.00\t6\t-100.00\n");
}

// Gives a StringPitch for string `number`, `cents` away from the named note at the given A4.
StringPitch heard(int number, std::string_view note, double cents, double a4 = 440.0) {
  return {number, pitch(note, a4) * std::exp2(cents / 1200)};
}

// After the time and the STRUM field comes each heard string as number:cents, measured against its
// own pitch in `open_strings`, which is indexed from the highest-numbered string. 3.0006 s rounds
// to 3.001, and an empty list gives an empty string rather than a bare line.
TEST(PlainOutput, AStrumsStringsFromTheHighestNumberedEachAgainstItsOwnPitch) {
  const std::vector<double> standard = string_pitches(*find_tuning("standard"), 440.0);
  struct Case {
    StrumReading reading;
    std::vector<double> open_strings;
    const char* line;
  };
  const std::vector<Case> cases = {
      {{1.25,
        {heard(6, "E2", -3.2), heard(5, "A2", 0.45), heard(4, "D3", 12.0), heard(3, "G3", -0.1),
         heard(2, "B3", 0.0), heard(1, "E4", 1.75)}},
       standard,
       "1.250\tSTRUM\t6:-3.20\t5:+0.45\t4:+12.00\t3:-0.10\t2:+0.00\t1:+1.75\n"},
      // Strings not heard are left out; those heard keep their numbers.
      {{0.5, {heard(5, "A2", -7.126), heard(2, "B3", 48.0)}},
       standard,
       "0.500\tSTRUM\t5:-7.13\t2:+48.00\n"},
      // In whatever order they come, highest-numbered first.
      {{2.0, {heard(1, "E4", 2.0), heard(6, "E2", -2.0), heard(3, "G3", 0.5)}},
       standard,
       "2.000\tSTRUM\t6:-2.00\t3:+0.50\t1:+2.00\n"},
      // Just under half a hundredth either way is "+0.00"; a string far off reads past 50.
      {{3.0006, {heard(6, "E2", -0.004), heard(4, "D3", 0.004), heard(1, "E4", -100.0)}},
       standard,
       "3.001\tSTRUM\t6:+0.00\t4:+0.00\t1:-100.00\n"},
      // Against another tuning and A4: each string's pitch moves with them.
      {{0.1, {heard(7, "B1", 1.5, 442.0), heard(1, "E4", -1.5, 442.0)}},
       string_pitches(*find_tuning("seven"), 442.0),
       "0.100\tSTRUM\t7:+1.50\t1:-1.50\n"},
      {{0.2, {heard(4, "G4", 3.0), heard(3, "C4", -3.0)}},
       string_pitches(*find_tuning("ukulele"), 440.0),
       "0.200\tSTRUM\t4:+3.00\t3:-3.00\n"},
      // No string heard: no line.
      {{4.0, {}}, standard, ""},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(strum_line(each.reading, each.open_strings), each.line);
  }
}

TEST(PlainOutput, SignedFiguresNeverShowMinusZero) {
  EXPECT_EQ(signed_fixed(0.0, 2), "+0.00");
  EXPECT_EQ(signed_fixed(-0.004, 2), "+0.00");
  EXPECT_EQ(signed_fixed(-0.005, 2), "-0.01");
  EXPECT_EQ(signed_fixed(0.04, 1), "+0.0");
  EXPECT_EQ(signed_fixed(-12.25, 1), "-12.3");
  EXPECT_EQ(signed_fixed(3.0, 1), "+3.0");
}

// A read that reports `why`, with nothing heard and running left false.
CaptureRead problem(const char* why) {
  CaptureRead read;
  read.problem = why;
  return read;
}

// One healthy block: running, 960 frames (20 ms at 48 kHz) and no problem.
CaptureRead running() {
  CaptureRead read;
  read.running = true;
  read.frames = 960;
  return read;
}

// A problem before the input has ever run gives the "no sound input" line. The same problem or an
// empty read then says nothing. Once the input has run, the next problem gives "sound input lost"
// once. A different problem during the same absence stays silent, and only a run in between lets
// the same problem be said again.
TEST(CaptureNotices, OneLineForEachTimeTheInputIsAway) {
  CaptureNotices notices;
  const std::optional<std::string> none = notices.after(problem("no server"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none,
            "quorvelandis-listen: no sound input: no server; listening as soon as there is one\n");
  EXPECT_FALSE(notices.after(problem("no server")));
  // A read with neither frames nor a problem does not count as a problem and gives no line.
  EXPECT_FALSE(notices.after(CaptureRead{}));
  EXPECT_FALSE(notices.after(running()));
  EXPECT_FALSE(notices.after(running()));
  const std::optional<std::string> lost = notices.after(problem("I/O error"));
  ASSERT_TRUE(lost);
  EXPECT_EQ(*lost,
            "quorvelandis-listen: sound input lost: I/O error; listening again when it is back\n");
  EXPECT_FALSE(notices.after(problem("connection refused")));
  EXPECT_FALSE(notices.after(running()));
  EXPECT_TRUE(notices.after(problem("I/O error")));
}

// Readings come every 25 ms. The glide moves 0.5 cents a step from +10 to 0 over 21 readings
// ending at 0.8 s, and shown() must still trail it, above 110 Hz by less than 1.5 cents. Forty
// more readings at 110 Hz then settle it within a hundredth of a cent. 146.83 Hz is about 500
// cents away, so it is shown as it is.
TEST(Steadier, SettlesOnASteadyNoteFollowsANewOneAndGoesQuiet) {
  Steadier steadier;
  EXPECT_FALSE(steadier.shown(0.0));
  // A glide from +10 to 0 cents: the display lags it, a little above the last reading.
  for (int step = 0; step <= 20; ++step) {
    const double seconds = 0.3 + step * 0.025;
    steadier.add({seconds, 110.0 * std::exp2((10.0 - step * 0.5) / 1200)});
  }
  const double glided = cents_between(steadier.shown(0.8).value(), 110.0);
  EXPECT_GT(glided, 0.0);
  EXPECT_LT(glided, 1.5);
  // A steady note for long enough: exactly it.
  for (int step = 1; step <= 40; ++step) {
    steadier.add({0.8 + step * 0.025, 110.0});
  }
  EXPECT_NEAR(cents_between(steadier.shown(1.8).value(), 110.0), 0.0, 0.01);
  // Another note is shown at once, not glided to.
  steadier.add({1.825, 146.83});
  EXPECT_DOUBLE_EQ(steadier.shown(1.825).value(), 146.83);
  // Nothing more for longer than the quiet time: listening.
  EXPECT_TRUE(steadier.shown(1.824 + Steadier::QUIET_SECONDS));
  EXPECT_FALSE(steadier.shown(1.826 + Steadier::QUIET_SECONDS));
}

// shown() holds one entry per string, index 0 for the highest-numbered: string 6 is shown[0] and
// string 1 is shown[5]. Each entry is empty until its string is heard. String 4 glides 0.25 cents
// a step from +10 to 0 over 41 readings ending at 1.5 s.
TEST(StrumSteadier, EachStringSteadiedOnItsOwnAndDimmedWhenNotHeard) {
  const std::vector<double> open = string_pitches(*find_tuning("standard"), 440.0);
  StrumSteadier steadier(open.size());
  EXPECT_EQ(steadier.shown(0.0), std::vector<std::optional<double>>(6));
  // Strings 6 and 1 steady, string 4 glides from +10 cents to 0; string 2 is heard once only.
  for (int step = 0; step <= 40; ++step) {
    const double seconds = 0.5 + step * 0.025;
    std::vector<StringPitch> strings = {{6, open[0] * std::exp2(-3.0 / 1200)},
                                        {4, open[2] * std::exp2((10.0 - step * 0.25) / 1200)},
                                        {1, open[5]}};
    if (step == 0) {
      // String 2 is inserted before string 1, so the list stays in falling string order: 6, 4, 2,
      // 1.
      strings.insert(strings.begin() + 2, {2, open[4] * std::exp2(20.0 / 1200)});
    }
    steadier.add({seconds, strings});
  }
  const std::vector<std::optional<double>> shown = steadier.shown(1.5);
  ASSERT_EQ(shown.size(), 6U);
  // A steady string is shown exactly: −3 cents to within 1e-9.
  EXPECT_NEAR(cents_between(shown[0].value(), open[0]), -3.0, 1e-9);
  EXPECT_FALSE(shown[1]) << "never heard";
  const double glided = cents_between(shown[2].value(), open[2]);
  EXPECT_GT(glided, 0.0) << "lags the glide, as the single view's needle does";
  EXPECT_LT(glided, 1.5);
  EXPECT_FALSE(shown[3]);
  EXPECT_FALSE(shown[4]) << "heard once, a second ago: quiet since";
  EXPECT_DOUBLE_EQ(shown[5].value(), open[5]);
  // Nothing more for longer than the quiet time: every string dim.
  EXPECT_TRUE(steadier.shown(1.499 + Steadier::QUIET_SECONDS)[0]);
  EXPECT_EQ(steadier.shown(1.501 + Steadier::QUIET_SECONDS), std::vector<std::optional<double>>(6));
}

// A stretch of sound as the two engines hear it: the strum engine reads every 50 ms, hearing as
// many strings as `strings` says in turn (none: no reading); the single-note engine reads a note
// every 25 ms while `note`.
struct Sounding {
  double from;
  double to;
  std::vector<int> strings;
  bool note;
  bool strum_after;  // the view expected at the end of it
};

// `steps` is rounded, not truncated, because a quotient such as 0.4/0.025 can come out a hair
// under 16. For example, 1.0 to 1.4 gives 16 steps at 1.0 to 1.375 s. Strum readings fall on even
// steps, every 50 ms, and cycle through `strings`. A count k gives strings k down to 1 at their
// open pitches, with string 6 at open[0]. The note reading is always string 6's E2.
void play(ViewChooser& chooser, const Sounding& sounding) {
  const std::vector<double> open = string_pitches(*find_tuning("standard"), 440.0);
  const auto steps = static_cast<int>(std::lround((sounding.to - sounding.from) / 0.025));
  for (int step = 0; step < steps; ++step) {
    const double seconds = sounding.from + step * 0.025;
    if (sounding.note) {
      chooser.add(PitchReading{seconds, open[0]});
    }
    if (step % 2 == 0 && !sounding.strings.empty()) {
      const int count =
          sounding.strings[static_cast<std::size_t>(step / 2) % sounding.strings.size()];
      StrumReading reading{seconds, {}};
      for (int number = count; number >= 1; --number) {
        reading.strings.push_back({number, open[static_cast<std::size_t>(6 - number)]});
      }
      chooser.add(reading);
    }
  }
}

// Each case plays its stretches in turn on a fresh chooser and checks the view at the end of each
// stretch. Going to the strum view needs half a second of strum readings that each hold two or
// more strings. Going back needs the hold time of readings that call for the single view. A
// stretch with no readings at all leaves the view as it was.
TEST(ViewChooser, FollowsWhatSoundsOnceItHasForHalfASecond) {
  struct Case {
    const char* what;
    std::vector<Sounding> soundings;
  };
  const std::vector<Case> cases = {
      {"a strum: the strum view once two strings or more have sounded for the hold time",
       {{1.0, 1.4, {6}, true, false}, {1.4, 1.6, {6}, true, true}}},
      {"two strings are enough", {{1.0, 1.45, {2}, false, false}, {1.45, 1.55, {2}, false, true}}},
      {"the strum dies down to one string: back to the single view after the hold time",
       {{1.0, 3.0, {6, 5, 4, 3}, true, true},
        {3.0, 3.4, {1}, true, true},
        {3.4, 3.6, {1}, true, false}}},
      {"a note the strum engine does not hear (a fretted one) takes it back too, counted from "
       "when the strum engine's last strings have been quiet for the quiet time",
       {{1.0, 3.0, {6}, false, true}, {3.0, 3.7, {}, true, true}, {3.7, 3.9, {}, true, false}}},
      {"the single-note engine's readings during a strum do not count against it",
       {{1.0, 5.0, {6}, true, true}}},
      {"a fading string heard in one reading and not the next: no flicker either way",
       {{1.0, 4.0, {2, 1}, true, false},
        {4.0, 5.0, {3}, true, true},
        {5.0, 8.0, {1, 2}, true, true}}},
      {"one string after a strum, heard with another in one reading in five (a partial taken "
       "for a string): back to the single view after the hold time all the same",
       {{1.0, 3.0, {6}, true, true},
        {3.0, 3.4, {1, 1, 1, 1, 2}, true, true},
        {3.4, 3.6, {1, 1, 1, 1, 2}, true, false}}},
      {"but to the strum view every reading must call for it",
       {{1.0, 4.0, {2, 2, 2, 1}, true, false}}},
      {"a reading now and then, silence between: never half a second of them in a row",
       {{1.0, 1.05, {2}, false, false},
        {2.0, 2.05, {3}, false, false},
        {3.0, 3.05, {2}, false, false},
        {3.5, 3.55, {2}, false, false}}},
      {"silence keeps the view that was shown",
       {{1.0, 2.0, {4}, true, true}, {2.0, 10.0, {}, false, true}}},
  };
  for (const Case& each : cases) {
    ViewChooser chooser;
    // Every chooser starts on the single view.
    EXPECT_FALSE(chooser.strum()) << "the single view first";
    for (const Sounding& sounding : each.soundings) {
      play(chooser, sounding);
      EXPECT_EQ(chooser.strum(), sounding.strum_after) << each.what << ", at " << sounding.to;
    }
  }
}

// choose() overrides the readings. A chooser set to strum keeps that view through single-string
// readings, and one turned back to single stays there through four seconds of six-string strums
// that had chosen the strum view by themselves.
TEST(ViewChooser, AViewChosenByHandStays) {
  ViewChooser strum;
  strum.choose(true);
  EXPECT_TRUE(strum.strum());
  play(strum, {1.0, 5.0, {1}, true, true});
  EXPECT_TRUE(strum.strum());

  ViewChooser single;
  play(single, {1.0, 2.0, {6}, true, true});
  ASSERT_TRUE(single.strum());
  single.choose(false);
  play(single, {2.0, 6.0, {6}, true, false});
  EXPECT_FALSE(single.strum());
}

// The frame as its rows would show on the screen: colour codes and cursor moves taken out.
std::vector<std::u32string> screen_rows(const std::string& frame) {
  // Starts with one empty row, so text with no newline still yields a row; each newline opens the
  // next one.
  std::vector<std::u32string> rows(1);
  for (std::size_t index = 0; index < frame.size();) {
    const auto byte = static_cast<unsigned char>(frame[index]);
    // Every escape is taken as a CSI: ESC and '[' are skipped, then parameter bytes below '@',
    // then the final byte. Worked: for "\x1b[1;32m" it skips ESC, '[', "1;32" and 'm'.
    if (byte == 0x1b) {
      // CSI: parameters, then one final byte from @ to ~.
      index += 2;
      while (index < frame.size() && (frame[index] < '@' || frame[index] > '~')) {
        ++index;
      }
      ++index;
    } else if (byte == '\r') {
      // A carriage return takes up no column, so it is dropped.
      ++index;
    } else if (byte == '\n') {
      rows.emplace_back();
      ++index;
    } else {
      // One UTF-8 character, one column.
      int length = 1;
      // The lead byte gives the sequence length: 0xf0 and up means four bytes, 0xe0 three and 0xc0
      // two. Each non-ASCII character becomes one full block.
      if (byte >= 0xf0) {
        length = 4;
      } else if (byte >= 0xe0) {
        length = 3;
      } else if (byte >= 0xc0) {
        length = 2;
      }
      rows.back().push_back(byte < 0x80 ? byte : U'\u2588');
      index += static_cast<std::size_t>(length);
    }
  }
  return rows;
}

// Non-ASCII columns become '@', which keeps one char per column, so indices and substr offsets
// match screen columns.
std::string ascii(const std::u32string& row) {
  std::string text;
  for (const char32_t character : row) {
    text += character < 0x80 ? static_cast<char>(character) : '@';
  }
  return text;
}

// Renders a Frame with only frequency and view set, at A4 = 440. An empty frequency gives the
// listening frame.
std::string frame_text(std::optional<double> frequency, const DisplayStyle& style,
                       View view = View::needle, const Tuning& tuning = *find_tuning("standard")) {
  Frame frame;
  frame.frequency = frequency;
  frame.view = view;
  return render_frame(frame, tuning, 440.0, style);
}

// The column of the needle's pointer (the row under the track), or -1.
int pointer_column(const std::string& frame) {
  for (const std::u32string& row : screen_rows(frame)) {
    const std::string text = ascii(row);
    if (text.find('^') != std::string::npos && text.find_first_not_of(" ^") == std::string::npos) {
      return static_cast<int>(text.find('^'));
    }
  }
  return -1;
}

// Matches one row at a time after escapes are stripped. Colour codes between words therefore do
// not break a match, and text split over two rows never matches.
bool shows(const std::string& frame, std::string_view text) {
  for (const std::u32string& row : screen_rows(frame)) {
    if (ascii(row).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(Display, EveryFrameFitsFortyColumnsAndIsDrawnInPlace) {
  // Styles are brace-initialised as {colour, unicode}. The frequencies cover the listening state,
  // F#3 from 70 cents flat to 70 cents sharp in 0.7-cent steps (exp2(tenths/12000)), B0, and just
  // above A#4 (×1.001, about 1.7 cents). Each is tried in both views, every style and every
  // tuning.
  const std::vector<DisplayStyle> styles = {{false, false}, {true, false}, {true, true}};
  std::vector<std::optional<double>> frequencies = {std::nullopt};
  for (int tenths = -700; tenths <= 700; tenths += 7) {
    frequencies.emplace_back(pitch("F#3") * std::exp2(tenths / 12000.0));
  }
  frequencies.emplace_back(pitch("B0"));
  frequencies.emplace_back(pitch("A#4") * 1.001);
  for (const DisplayStyle& style : styles) {
    for (const View view : {View::needle, View::strobe}) {
      for (const std::optional<double> frequency : frequencies) {
        for (const Tuning& tuning : tunings()) {
          const std::string frame = frame_text(frequency, style, view, tuning);
          // Cursor home at the start and clear-below at the end let each frame overwrite the last
          // one in place, with no full-screen erase.
          EXPECT_TRUE(frame.starts_with("\x1b[H")) << "drawn from the top";
          EXPECT_TRUE(frame.ends_with("\x1b[J")) << "what lies below is cleared";
          EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos) << "never erased first";
          const std::vector<std::u32string> rows = screen_rows(frame);
          // Heights are compared with the needle view's listening frame, so strobe frames and
          // frames with a reading must have the same number of rows.
          EXPECT_EQ(rows.size(), screen_rows(frame_text(std::nullopt, style)).size())
              << "every frame the same height";
          for (const std::u32string& row : rows) {
            EXPECT_LE(row.size(), static_cast<std::size_t>(DISPLAY_COLUMNS)) << ascii(row);
          }
          if (!style.colour) {
            // Without colour, no bold SGR sequence may appear.
            EXPECT_EQ(frame.find("\x1b[1;"), std::string::npos) << "no colours";
          }
          if (!style.unicode) {
            for (const char byte : frame) {
              EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
            }
          }
        }
      }
    }
  }
}

// The bytes of a file of tests/listen/expected/.
std::string expected_file(const std::string& name) {
  // EXPECTED_DIR is a macro naming the directory. Binary mode leaves the bytes untranslated for
  // the byte-for-byte comparison. A missing file fails here and yields an empty string, so the
  // comparison fails too.
  std::ifstream file(std::string(EXPECTED_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A frame of each view, byte for byte: the single string's needle in plain ASCII, F#3 flat (its
// large glyphs, its cents and verdict, the needle and pointer, the nearest string), and the strum
// view in colour and Unicode, its strings a little flat, not heard, in tune, far sharp, not heard
// and flat.
TEST(Display, AFrameOfEachViewByteForByte) {
  Frame needle;
  // 12.34 cents below F#3, in the needle view, which is the Frame's default here, drawn in plain
  // ASCII.
  needle.frequency = pitch("F#3") * std::exp2(-12.34 / 1200);
  EXPECT_EQ(render_frame(needle, *find_tuning("standard"), 440.0, {false, false}),
            expected_file("needle_frame.txt"));

  auto at = [](std::string_view note, double cents) {
    return pitch(note) * std::exp2(cents / 1200);
  };
  // The strings run from 6 down to 1, and empty entries are strings not heard. The second field is
  // the switchable flag, set to true so the footer offers the single view.
  const StrumFrame strum = {
      {at("E2", -3.4), std::nullopt, at("D3", 0.4), at("G3", 62.0), std::nullopt, at("E4", -12.36)},
      true,
      ""};
  EXPECT_EQ(render_strum_frame(strum, *find_tuning("standard"), 440.0, {true, true}),
            expected_file("strum_frame.txt"));
}

// +0.4 cents counts as in tune and +1.2 as sharp, so the edge of the in-tune band lies between
// them. The string line repeats the cents measured against the nearest string.
TEST(Display, TheNeedleAndTheInTuneMark) {
  const DisplayStyle plain;
  const std::string in_tune = frame_text(pitch("A2") * std::exp2(0.4 / 1200), plain);
  EXPECT_TRUE(shows(in_tune, "+0.4 cents  IN TUNE"));
  EXPECT_TRUE(shows(in_tune, "string 5 (A2)  +0.4 cents"));
  const std::string flat = frame_text(pitch("A2") * std::exp2(-12.34 / 1200), plain);
  const std::string sharp = frame_text(pitch("A2") * std::exp2(1.2 / 1200), plain);
  EXPECT_TRUE(shows(sharp, "+1.2 cents  sharp, tune down"));

  // The pointer moves left when flat, right when sharp, a column for about 2.8 cents, and
  // stops at the ends.
  const int centre = pointer_column(in_tune);
  // Worked: −12.34 cents at about 2.8 cents a column is 4.4, so the pointer moves 4 columns left.
  // 49.5 and −49 cents come to about 17.7 and 17.5, so 18 columns, which are the ends of the
  // track.
  EXPECT_EQ(centre, 20);
  EXPECT_EQ(pointer_column(flat), centre - 4);
  EXPECT_EQ(pointer_column(frame_text(pitch("A2") * std::exp2(50.0 / 1200 * 0.99), plain)),
            centre + 18);
  EXPECT_EQ(pointer_column(frame_text(pitch("A2") * std::exp2(-49.0 / 1200), plain)), centre - 18);

  // In colour, in tune shows green, a little off yellow, further off red.
  const DisplayStyle colour{true, false};
  // Bold green at 0 cents, bold yellow at 3 and bold red at 20.
  EXPECT_NE(frame_text(pitch("A2"), colour).find("\x1b[1;32m"), std::string::npos);
  EXPECT_NE(frame_text(pitch("A2") * std::exp2(3.0 / 1200), colour).find("\x1b[1;33m"),
            std::string::npos);
  EXPECT_NE(frame_text(pitch("A2") * std::exp2(20.0 / 1200), colour).find("\x1b[1;31m"),
            std::string::npos);
}

TEST(Display, TheListeningState) {
  const DisplayStyle plain;
  const std::string quiet = frame_text(std::nullopt, plain);
  // With no frequency the frame says it is listening and draws neither a cents figure nor any "##"
  // run.
  EXPECT_TRUE(shows(quiet, "listening"));
  EXPECT_FALSE(shows(quiet, "cents"));
  EXPECT_FALSE(shows(quiet, "##"));
}

TEST(Display, TheStrobeDriftsLeftWhenFlatRightWhenSharpAndStandsInTune) {
  // advance_strobe(phase, cents, seconds) moves the phase in the direction of the cents. Zero
  // cents returns the phase exactly unchanged.
  EXPECT_LT(advance_strobe(0.0, -10.0, 0.1), 0.0);
  EXPECT_GT(advance_strobe(0.0, 10.0, 0.1), 0.0);
  EXPECT_EQ(advance_strobe(3.0, 0.0, 0.1), 3.0);
  // Faster the further off, up to a pace that stays readable.
  EXPECT_LT(std::abs(advance_strobe(0.0, 2.0, 0.04)), std::abs(advance_strobe(0.0, 8.0, 0.04)));
  // The pace is capped: 40 and 400 cents advance alike, so the cap lies at or below 40 cents.
  EXPECT_EQ(advance_strobe(0.0, 40.0, 0.04), advance_strobe(0.0, 400.0, 0.04));

  Frame frame;
  frame.frequency = pitch("E4") * std::exp2(10.0 / 1200);
  frame.view = View::strobe;
  const std::string before = render_frame(frame, *find_tuning("standard"), 440.0, {});
  // A phase of 1.0 moves the band by exactly one column. Only the three band rows, those
  // containing '#', differ, and each is shifted one column right over a 30-column stretch.
  frame.strobe_phase = 1.0;
  const std::string after = render_frame(frame, *find_tuning("standard"), 440.0, {});
  // The band's rows, moved one column to the right.
  int compared = 0;
  const std::vector<std::u32string> rows_before = screen_rows(before);
  const std::vector<std::u32string> rows_after = screen_rows(after);
  for (std::size_t row = 0; row < rows_before.size(); ++row) {
    const std::string was = ascii(rows_before[row]);
    const std::string now = ascii(rows_after[row]);
    if (was != now && was.find('#') != std::string::npos) {
      EXPECT_EQ(now.substr(3, 30), was.substr(2, 30));
      ++compared;
    }
  }
  EXPECT_EQ(compared, 3);
}

std::string strum_text(const std::vector<std::optional<double>>& strings, const DisplayStyle& style,
                       const Tuning& tuning = *find_tuning("standard"), bool switchable = true) {
  // The third StrumFrame field is left empty, as in the byte-for-byte frame.
  return render_strum_frame({strings, switchable, ""}, tuning, 440.0, style);
}

// Whether the frame sets colours or dims anything (any SGR sequence).
bool has_colour(const std::string& frame) {
  // Steps through each ESC '[' and returns true only for an SGR, meaning digits and semicolons
  // ended by 'm'. Cursor home and clear-below end in 'H' and 'J', so they do not count.
  for (std::size_t at = frame.find("\x1b["); at != std::string::npos;
       at = frame.find("\x1b[", at + 1)) {
    const std::size_t end = frame.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && frame[end] == 'm') {
      return true;
    }
  }
  return false;
}

// The rows of a strum frame that are its strings' rows, as the screen shows them.
std::vector<std::string> string_rows(const std::string& frame) {
  // A string row is recognised by its layout: a space, the string's digit, then a space at column
  // 6 and '[' at column 7. The note takes columns 3 to 5; a two-letter note is padded with a
  // space, and a sharp note fills them.
  std::vector<std::string> rows;
  for (const std::u32string& row : screen_rows(frame)) {
    const std::string text = ascii(row);
    if (text.size() > 7 && text[0] == ' ' && std::isdigit(text[1]) != 0 && text[6] == ' ' &&
        text[7] == '[') {
      rows.push_back(text);
    }
  }
  return rows;
}

TEST(Display, TheStrumViewHasARowForEachStringAndFitsFortyColumns) {
  const std::vector<DisplayStyle> styles = {{false, false}, {true, false}, {true, true}};
  for (const DisplayStyle& style : styles) {
    for (const Tuning& tuning : tunings()) {
      const std::vector<double> open = string_pitches(tuning, 440.0);
      // Nothing heard; every string at the same cents, from far flat to far sharp; every other
      // string heard.
      std::vector<std::vector<std::optional<double>>> states = {
          std::vector<std::optional<double>>(open.size())};
      // The cents run every 3 from −150 to +150, each plus 0.05. Each pitch list is pushed whole
      // and then again with every other string removed. Removal starts at index 0 for even cents
      // and index 1 for odd, so both halves get dropped across the run.
      for (int cents = -150; cents <= 150; cents += 3) {
        std::vector<std::optional<double>> strings;
        strings.reserve(open.size());
        for (const double pitch : open) {
          strings.emplace_back(pitch * std::exp2((cents + 0.05) / 1200));
        }
        states.push_back(strings);
        for (std::size_t index = cents % 2 == 0 ? 0 : 1; index < strings.size(); index += 2) {
          strings[index].reset();
        }
        states.push_back(strings);
      }
      for (const auto& strings : states) {
        const std::string frame = strum_text(strings, style, tuning);
        EXPECT_TRUE(frame.starts_with("\x1b[H"));
        EXPECT_TRUE(frame.ends_with("\x1b[J"));
        EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos);
        for (const std::u32string& row : screen_rows(frame)) {
          EXPECT_LE(row.size(), static_cast<std::size_t>(DISPLAY_COLUMNS)) << ascii(row);
        }
        // A row for each string, from the highest-numbered down, with its note.
        const std::vector<std::string> rows = string_rows(frame);
        ASSERT_EQ(rows.size(), tuning.notes.size()) << tuning.name;
        for (std::size_t index = 0; index < rows.size(); ++index) {
          // Row index 0 carries the largest number, rows.size(). The note is taken from
          // tuning.notes in the same order.
          const std::string label = " " + std::to_string(rows.size() - index) + " " +
                                    std::string(tuning.notes[index]) + " ";
          EXPECT_TRUE(rows[index].starts_with(label)) << rows[index];
          // A row ends with " -" exactly when its string is not heard.
          EXPECT_EQ(rows[index].ends_with(" -"), !strings[index]) << rows[index];
        }
        // Colour frames carry SGR even with nothing heard; plain frames never do.
        EXPECT_EQ(has_colour(frame), style.colour);
        if (!style.unicode) {
          for (const char byte : frame) {
            EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
          }
        }
      }
    }
  }
}

TEST(Display, TheStrumViewsNeedlesCentsAndMarksAndTheStringsNotHeard) {
  auto at = [](std::string_view note, double cents) {
    return pitch(note) * std::exp2(cents / 1200);
  };
  const std::vector<std::optional<double>> strings = {
      at("E2", -3.4), std::nullopt, at("D3", 0.4), at("G3", 62.0), std::nullopt, at("E4", -12.36)};
  // The default style means no colour and ASCII only. The tracks span −50 to +50 cents in 21 cells
  // of 5 cents, rounded from the centre: −3.4 is one cell left, −12.36 is two (2.47), and +0.4
  // sits at the centre with "OK". +62 is past the end and shows '>'. Strings not heard show an
  // empty track and "-".
  const std::string plain = strum_text(strings, {});
  const std::vector<std::u32string> screen = screen_rows(plain);
  std::vector<std::string> rows(screen.size());
  std::ranges::transform(screen, rows.begin(), ascii);
  const std::vector<std::string> expected = {
      " standard  A4 = 440 Hz",
      "",
      "       -50  -25   0   +25  +50",
      " 6 E2  [|....|...#|....|....|]   -3.4",
      " 5 A2  [                     ]      -",
      " 4 D3  [|....|....#....|....|]   +0.4 OK",
      " 3 G3  [|....|....|....|....>]  +62.0",
      " 2 B3  [                     ]      -",
      " 1 E4  [|....|..#.|....|....|]  -12.4",
      "",
      " q quits, m single string",
  };
  EXPECT_EQ(rows, expected);
  // The needle stops at the ends, an arrow past them; with --strum there is no other view.
  EXPECT_EQ(string_rows(strum_text({at("E2", -80.0)}, {}, *find_tuning("standard"), false))[0],
            " 6 E2  [<....|....|....|....|]  -80.0");
  EXPECT_TRUE(shows(strum_text({}, {}, *find_tuning("standard"), false), " q quits"));
  // Without switchable, the footer keeps the quit hint and drops the single-string hint.
  EXPECT_FALSE(shows(strum_text({}, {}, *find_tuning("standard"), false), "m single"));
}

TEST(Display, StyleFromTheEnvironment) {
  // The arguments are a terminal name, two optional strings and a flag. xterm-256color and
  // tmux-256color give colour; vt100 gives it only with "truecolor" as the third argument; "dumb"
  // never does. A non-empty second argument turns colour off, while an empty one does not. The
  // flag alone decides unicode in these cases. terminal_takes_display refuses "dumb", an empty
  // name and null.
  EXPECT_TRUE(display_style("xterm-256color", nullptr, nullptr, true).colour);
  EXPECT_TRUE(display_style("tmux-256color", "", nullptr, false).colour);
  EXPECT_TRUE(display_style("vt100", nullptr, "truecolor", false).colour);
  EXPECT_FALSE(display_style("vt100", nullptr, nullptr, false).colour);
  EXPECT_FALSE(display_style("xterm-256color", "1", nullptr, false).colour);
  EXPECT_FALSE(display_style("dumb", nullptr, "truecolor", false).colour);
  EXPECT_TRUE(display_style("xterm", nullptr, nullptr, true).unicode);
  EXPECT_FALSE(display_style("xterm", nullptr, nullptr, false).unicode);
  EXPECT_TRUE(terminal_takes_display("xterm"));
  EXPECT_FALSE(terminal_takes_display("dumb"));
  EXPECT_FALSE(terminal_takes_display(""));
  EXPECT_FALSE(terminal_takes_display(nullptr));
}
}  // namespace

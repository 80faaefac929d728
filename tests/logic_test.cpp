/*
 * Checks the tuner's key loop by feeding run_tuner a string of keystrokes, then reading what
 * fake_console() recorded: the tones played, the text written, the screen left and the number of
 * clears. run_tuner returns 1 when a q ends the loop and -1 when the input runs out. Each check
 * relies on the console holding only the latest run. Expected text comes from a help screen file,
 * and random runs are rebuilt from the exposed generator seeded with the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_console_services.h"
#include "tuner.h"

namespace {

std::string help_screen() {
  // Binary mode keeps line endings as stored, so the comparison with the console output is byte
  // for byte.
  std::ifstream file(std::string(EXPECTED_DIR) + "/help_screen.txt", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<Tone> strum() {
  // The six tones that s sounds at the default interval of 400 ms; the keys e a d g b E sound the
  // same six one by one.
  return {{82, 400}, {110, 400}, {147, 400}, {196, 400}, {247, 400}, {330, 400}};
}

TEST(KeyMap, EachKeySoundsItsTonesAtTheNoteInterval) {
  struct Case {
    std::string input;
    std::vector<Tone> tones;
  };
  const std::vector<Case> cases = {
      {"e", {{82, 400}}},
      {"a", {{110, 400}}},
      {"d", {{147, 400}}},
      {"g", {{196, 400}}},
      {"b", {{247, 400}}},
      {"E", {{330, 400}}},
      {"o", {{659, 400}}},
      {"A", {{440, 400}}},
      {"k", {{1000, 400}}},
      {"s", strum()},
      {"eadgbE\n", strum()},
      {"t1000\ne", {{82, 1000}}},
      {"t1000\ns", {{82, 1000}, {110, 1000}, {147, 1000}, {196, 1000}, {247, 1000}, {330, 1000}}},
  };
  for (const auto& [input, tones] : cases) {
    EXPECT_EQ(run_tuner(input), -1) << input;
    EXPECT_EQ(fake_console().tones, tones) << input;
  }
}

TEST(KeyMap, EveryOtherByteDoesNothing) {
  const std::string keys = "qcieadgbEoAkstrR";
  for (int byte = 0; byte < 256; ++byte) {
    // Skips every command byte, including t, r and R, since their effects need more input or are
    // random.
    if (keys.find(static_cast<char>(byte)) != std::string::npos) {
      continue;
    }
    EXPECT_EQ(run_tuner(std::string(1, static_cast<char>(byte))), -1) << byte;
    EXPECT_TRUE(fake_console().tones.empty()) << byte;
    EXPECT_EQ(fake_console().output, help_screen()) << byte;
    EXPECT_EQ(fake_console().clears, 1) << byte;
  }
}

TEST(KeyMap, QuitEndsTheLoopAndNothingAfterItIsRead) {
  EXPECT_EQ(run_tuner("q"), 1);
  // The q stops reading, so the a after it never sounds and only e's tone of 82 is recorded.
  EXPECT_EQ(run_tuner("eq\na"), 1);
  EXPECT_EQ(fake_console().tones, (std::vector<Tone>{{82, 400}}));
  EXPECT_EQ(run_tuner("s\n"), -1);
  EXPECT_EQ(fake_console().tones, strum());
}

TEST(HelpScreen, ShownOnAClearedConsoleAtStartAndOnRequest) {
  run_tuner("");
  EXPECT_EQ(fake_console().clears, 1);
  EXPECT_EQ(fake_console().screen, help_screen());

  // `c` clears and does not redraw; `i` clears and redraws the same text, whatever the interval.
  run_tuner("c");
  EXPECT_EQ(fake_console().clears, 2);
  EXPECT_EQ(fake_console().screen, "");
  run_tuner("t1000\ni");
  // Two clears: the one at start and the one from i.
  EXPECT_EQ(fake_console().clears, 2);
  EXPECT_EQ(fake_console().screen, help_screen());
}

TEST(NoteInterval, MessagesAndTheIntervalOfTheNextTone) {
  const std::string prompt = "Enter note interval (milliseconds) ..\n";
  const std::string failure = "Problem setting interval ... resetting to default\n";
  struct Case {
    std::string input;
    std::string messages;
    std::vector<Tone> tones;
    int result;
  };
  const std::vector<Case> cases = {
      {"t250\ne", prompt + "Note interval set to: 250 ms\n", {{82, 250}}, -1},
      {"t0\ne", prompt + "Note interval set to: 0 ms\n", {{82, 0}}, -1},
      {"t\n\n  300\ne", prompt + "Note interval set to: 300 ms\n", {{82, 300}}, -1},
      {"t-5\ne", prompt + "Note interval set to: 4294967291 ms\n", {{82, 4294967291}}, -1},
      {"t4294967295\n", prompt + "Note interval set to: 4294967295 ms\n", {}, -1},
      {"t250abc\n", prompt + "Note interval set to: 250 ms\n", {{110, 250}, {247, 250}}, -1},
      {"t1000\ntx\ne",
       prompt + "Note interval set to: 1000 ms\n" + prompt + failure,
       {{82, 400}},
       -1},
      {"tq\ne", prompt + failure, {}, 1},
      {"t", prompt + failure, {}, -1},
      {"t-", prompt + failure, {}, -1},
      {"t1000\nre", prompt + "Note interval set to: 1000 ms\n", {{82, 400}}, -1},
  };
  for (const auto& [input, messages, tones, result] : cases) {
    EXPECT_EQ(run_tuner(input), result) << input;
    EXPECT_EQ(fake_console().output, help_screen() + messages) << input;
    EXPECT_EQ(fake_console().tones, tones) << input;
  }
  // The `c` left after "250ab" is a command of its own.
  run_tuner("t250abc\n");
  EXPECT_EQ(fake_console().clears, 2);
}

TEST(RandomTones, GeneratorKnownValuesAndBounds) {
  random_seed(1);
  EXPECT_EQ(random_draw(), 41U);
  EXPECT_EQ(random_draw(), 18467U);
  EXPECT_EQ(random_draw(), 6334U);
  EXPECT_EQ(random_tone_frequency(41), 39U);
  EXPECT_EQ(random_tone_frequency(18467), 1164U);
  EXPECT_EQ(random_tone_frequency(6334), 423U);
  // Draws 0 and 32767 map to the ends 37 and 2037, the same bounds checked for every random tone
  // below.
  EXPECT_EQ(random_tone_frequency(0), 37U);
  EXPECT_EQ(random_tone_frequency(32766), 2036U);
  EXPECT_EQ(random_tone_frequency(32767), 2037U);
  // A negative seed keeps its low 32 bits.
  random_seed(-1);
  // The seed becomes 0xFFFFFFFF, which is stepped once by multiplier 214013 and increment 2531011,
  // keeping bits 16 to 30.
  EXPECT_EQ(random_draw(), ((0xFFFFFFFFU * 214013U + 2531011U) >> 16U) & 0x7FFFU);
}

// The run is seeded from the clock: it must match the generator seeded with one of the seconds
// the run spanned.
std::vector<Tone> expected_run(std::time_t seconds, std::uint32_t duration) {
  random_seed(static_cast<std::int32_t>(seconds));
  std::vector<Tone> tones;
  tones.reserve(RANDOM_TONE_COUNT);
  for (int tone = 0; tone < RANDOM_TONE_COUNT; ++tone) {
    tones.push_back({random_tone_frequency(random_draw()), duration});
  }
  return tones;
}

TEST(RandomTones, FiftyClockSeededTonesAtAnyInterval) {
  for (const auto& [input, duration] :
       std::vector<std::pair<std::string, std::uint32_t>>{{"R", 400}, {"t0\nR", 0}, {"t7\nR", 7}}) {
    // The clock may tick during the run, so both the second before and the second after are tried
    // as the seed.
    const std::time_t before = std::time(nullptr);
    run_tuner(input);
    const std::time_t after = std::time(nullptr);
    const auto& tones = fake_console().tones;
    ASSERT_EQ(tones.size(), 50U) << input;
    EXPECT_TRUE(tones == expected_run(before, duration) || tones == expected_run(after, duration))
        << input;
    for (const Tone& tone : tones) {
      EXPECT_GE(tone.frequency, 37U);
      EXPECT_LE(tone.frequency, 2037U);
    }
  }
  // Two presses within one second repeat the run.
  const std::time_t before = std::time(nullptr);
  run_tuner("RR");
  // Checked only when no second boundary passed, since otherwise the two runs have different
  // seeds.
  if (std::time(nullptr) == before) {
    const auto& tones = fake_console().tones;
    ASSERT_EQ(tones.size(), 100U);
    EXPECT_TRUE(std::equal(tones.begin(), tones.begin() + 50, tones.begin() + 50));
  }
}

}  // namespace

/*
 * Drives the real command loop through the recording fake console with scripted keystrokes and
 * checks what it sounds, writes and clears. It covers each key's tones, that unmapped bytes do
 * nothing, the help screen, the note interval prompt and its failures, and the seeded random runs.
 * Every run starts from a fresh fake console, so each check reads the run just before it. The
 * calendar time is the only setting that carries over, which RandomRun resets.
 */
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tuner.h"
#include "tuner/fake_console_services.h"

namespace {

std::string help_screen() {
  // Read in binary so that the expected text keeps its exact bytes, line endings included.
  std::ifstream file(std::string(EXPECTED_DIR) + "/help_screen.txt", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<Tone> strum() {
  // The six open strings at the default 400 ms interval, as s sounds them.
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
    // -1 is the loop's result when the script runs out, while q gives 1.
    EXPECT_EQ(run_tuner(input), -1) << input;
    EXPECT_EQ(fake_console().tones, tones) << input;
  }
}

TEST(KeyMap, EveryOtherByteDoesNothing) {
  // Every byte that acts as a command; any other byte must leave only the start-up help screen and
  // its one clear.
  const std::string keys = "qcieadgbEoAkstrR";
  for (int byte = 0; byte < 256; ++byte) {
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
  // Bytes after q stay unread, so the a never sounds.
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
  // Two clears means start-up plus i, and screen holds only what was written since the last clear,
  // so it is just the redrawn help.
  run_tuner("t1000\ni");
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
  // An interval that fails to read resets to 400 ms, so tx then e sounds 400. A q met in place of
  // a number is left for the loop and quits. r resets to 400 with no message.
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
  // Seed 1 gives 41, 18467, 6334, and random_tone_frequency maps draws 0 to 32767 onto 37 to 2037
  // Hz, with the pairs pinning both ends.
  random_seed(1);
  EXPECT_EQ(random_draw(), 41U);
  EXPECT_EQ(random_draw(), 18467U);
  EXPECT_EQ(random_draw(), 6334U);
  // A negative seed keeps its low 32 bits.
  random_seed(-1);
  EXPECT_EQ(random_draw(), 35U);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> frequencies = {
      {41, 39}, {18467, 1164}, {6334, 423}, {0, 37}, {32766, 2036}, {32767, 2037}};
  for (const auto& [draw, frequency] : frequencies) {
    EXPECT_EQ(random_tone_frequency(draw), frequency) << draw;
  }
}

// The second that seeds the runs below: the fake's calendar time.
class RandomRun : public testing::Test {
 protected:
  // Resets the calendar second, which survives run_tuner, so later tests start from 0 again.
  void TearDown() override { set_calendar_time(0); }
};

std::vector<Tone> tones(std::span<const std::uint32_t> frequencies, std::uint32_t duration) {
  std::vector<Tone> run;
  run.reserve(frequencies.size());
  for (const std::uint32_t frequency : frequencies) {
    run.push_back({frequency, duration});
  }
  return run;
}

// The run that second 1 seeds.
constexpr std::array<std::uint32_t, RANDOM_TONE_COUNT> RUN_AT_SECOND_1 = {
    39,   1164, 423,  1654, 1207, 996,  737, 1828, 1682, 1530, 385,  1754, 1458,
    1064, 644,  66,   219,  765,  331,  368, 2014, 928,  275,  46,   54,   792,
    1100, 1179, 1240, 1251, 369,  1363, 938, 741,  151,  1252, 1603, 1642, 1076,
    640,  1788, 1490, 1948, 1888, 1115, 321, 961,  507,  1761, 456};

TEST_F(RandomRun, FiftyTonesSeededWithTheSecondAtAnyInterval) {
  set_calendar_time(1);
  // The interval changes only the durations; the frequencies stay the run of second 1.
  for (const auto& [input, duration] :
       std::vector<std::pair<std::string, std::uint32_t>>{{"R", 400}, {"t0\nR", 0}, {"t7\nR", 7}}) {
    run_tuner(input);
    EXPECT_EQ(fake_console().tones, tones(RUN_AT_SECOND_1, duration)) << input;
  }
}

TEST_F(RandomRun, SeededAfreshOnEveryPress) {
  // Two presses in the same second repeat the run.
  set_calendar_time(1);
  run_tuner("RR");
  std::vector<std::uint32_t> twice(RUN_AT_SECOND_1.begin(), RUN_AT_SECOND_1.end());
  twice.insert(twice.end(), RUN_AT_SECOND_1.begin(), RUN_AT_SECOND_1.end());
  EXPECT_EQ(fake_console().tones, tones(twice, 400));

  // The next second sounds another run.
  set_calendar_time(2);
  run_tuner("R");
  const auto& tones_at_2 = fake_console().tones;
  ASSERT_EQ(tones_at_2.size(), 50U);
  // Only the first five are pinned; seeding with 2 still gives 39 first, as seeding with 1 does.
  EXPECT_EQ(std::vector<Tone>(tones_at_2.begin(), tones_at_2.begin() + 5),
            tones(std::vector<std::uint32_t>{39, 1820, 1513, 1123, 1836}, 400));

  // Past 2^32 seconds the clock's low 32 bits seed it.
  set_calendar_time(4294967297);
  run_tuner("R");
  EXPECT_EQ(fake_console().tones, tones(RUN_AT_SECOND_1, 400));
}

}  // namespace

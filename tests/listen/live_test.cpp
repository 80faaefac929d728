#include "listen/live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "listen/engine/synthetic_note.h"
#include "listen/engine/synthetic_strum.h"
#include "listen/tunings.h"

namespace {

using std::chrono::milliseconds;
using Time = LiveSeams::Clock::time_point;

// The sound input hands sound over 20 ms at a time, as alsa-lib's device is set up to.
constexpr int BLOCK_MS = 20;
constexpr std::size_t BLOCK = LIVE_RATE * BLOCK_MS / 1000;

int ms_of(Time time) {
  return static_cast<int>(std::chrono::duration_cast<milliseconds>(time - Time{}).count());
}

// The sound input away from `from` up to `to` (milliseconds): `problem` said at once, then
// nothing until it is back with the time it was away lost.
struct Away {
  int from = 0;
  int to = 0;
  const char* problem = "";
};

// What the listener meets, on a clock of the script's own that moves only as the sound input
// waits (and as `late` says).
struct Script {
  std::vector<float> sound{};                // heard from 0 ms on; silence after it
  std::vector<Away> away{};                  // in time order
  std::vector<std::pair<int, char>> keys{};  // each pressed at its millisecond
  std::vector<std::pair<int, int>> late{};   // the first read from N ms on returns M ms late
  int stop = 3000;                           // the stop signal comes then
  std::optional<DisplayStyle> display{};     // nothing: plain lines
};

// The machine as the script plays it, and what the listener did on it.
class FakeMachine {
 public:
  explicit FakeMachine(Script script) : script_(std::move(script)) {}

  LiveSeams seams() {
    return LiveSeams{
        .read_sound = [this](std::vector<float>& samples,
                             int timeout_ms) { return read(samples, timeout_ms); },
        .key = [this] { return key(); },
        .stop_requested = [this] { return ms_of(now_) >= script_.stop; },
        .now = [this] { return now_; },
        .write =
            [this](std::string_view text) {
              writes.emplace_back(ms_of(now_), text);
              return true;
            },
        .say = [this](std::string_view line) { said.emplace_back(line); },
        .display = script_.display,
    };
  }

  std::vector<std::pair<int, int>> reads;  // when, and how long it could wait
  std::vector<std::pair<int, std::string>> writes;
  std::vector<std::string> said;

 private:
  const Away* away_at(int ms) const {
    for (const Away& away : script_.away) {
      if (ms >= away.from && ms < away.to) {
        return &away;
      }
    }
    return nullptr;
  }

  CaptureRead read(std::vector<float>& samples, int timeout_ms) {
    const int start = ms_of(now_);
    reads.emplace_back(start, timeout_ms);
    CaptureRead read;
    const Time until = now_ + milliseconds(timeout_ms);
    // The next block comes once its 20 ms have been heard.
    const auto due = [this] { return Time{} + milliseconds(BLOCK_MS * (blocks_ + 1)); };
    if (due() > now_) {
      now_ = std::min(until, due());
    }
    for (; due() <= now_; ++blocks_) {
      if (const Away* away = away_at(BLOCK_MS * static_cast<int>(blocks_))) {
        if (told_ != away) {
          told_ = away;
          read.problem = away->problem;
        }
        lost_ += BLOCK;
        continue;
      }
      read.running = true;
      read.lost += lost_;
      lost_ = 0;
      const std::size_t start = blocks_ * BLOCK;
      for (std::size_t i = start; i < start + BLOCK; ++i) {
        samples.push_back(i < script_.sound.size() ? script_.sound[i] : 0.0F);
      }
      read.frames += BLOCK;
    }
    read.running = away_at(ms_of(now_) - 1) == nullptr;
    for (auto& [from, late] : script_.late) {
      if (late > 0 && start >= from) {
        now_ += milliseconds(late);
        late = 0;
      }
    }
    return read;
  }

  std::optional<char> key() {
    if (next_key_ < script_.keys.size() && script_.keys[next_key_].first <= ms_of(now_)) {
      return script_.keys[next_key_++].second;
    }
    return std::nullopt;
  }

  Script script_;
  Time now_;
  std::size_t blocks_ = 0;  // blocks of the sound handed over or lost so far
  std::size_t lost_ = 0;    // frames lost while the input was away, not yet said
  const Away* told_ = nullptr;
  std::size_t next_key_ = 0;
};

Options options(bool plain = false) {
  Options chosen;
  chosen.plain = plain;
  return chosen;
}

const DisplayStyle ASCII{};

// A2 7 cents sharp, plucked `at` seconds in.
std::vector<float> a2(double at, double length = 3.0) {
  SyntheticNote note;
  note.first_partial = 110.0 * std::exp2(7.0 / 1200.0);
  note.silence = at;
  note.length = length;
  note.decay = 3.0;
  return render(note);
}

// A2 sounding from 0.2 s for 1.5 s, then a strum of standard tuning's strings but the G, each a
// few cents off, from 1.7 s.
std::vector<float> note_then_strum() {
  std::vector<float> sound = a2(0.2, 1.5);
  const std::vector<double> open = string_pitches(tunings().front(), 440.0);
  const std::vector<double> cents = {-6.0, 3.0, 10.0, 0.0, 8.0, -15.0};
  SyntheticStrum strum;
  strum.silence = 0.0;
  for (std::size_t index = 0; index < open.size(); ++index) {
    strum.strings.push_back({open[index] * std::exp2(cents[index] / 1200.0), 1e-4, index != 3});
  }
  const std::vector<float> chord = render(strum);
  sound.insert(sound.end(), chord.begin(), chord.end());
  return sound;
}

// The plain lines written, as their fields.
std::vector<std::vector<std::string>> plain_lines(const FakeMachine& machine) {
  std::vector<std::vector<std::string>> lines;
  for (const auto& [ms, text] : machine.writes) {
    EXPECT_EQ(text.back(), '\n') << text;
    std::istringstream fields(text);
    std::vector<std::string> line;
    for (std::string field; std::getline(fields, field, '\t');) {
      line.push_back(field);
    }
    lines.push_back(line);
  }
  return lines;
}

// When a frame showing `text` was first written at or after `from` ms; -1 if none was.
int shown_at(const FakeMachine& machine, const std::string& text, int from = 0) {
  for (const auto& [ms, frame] : machine.writes) {
    if (ms >= from && frame.find(text) != std::string::npos) {
      return ms;
    }
  }
  return -1;
}

TEST(ListenLive, PlainLinesFollowTheSoundAndTheStopSignalEndsThem) {
  FakeMachine machine({.sound = a2(0.3), .stop = 2000});
  EXPECT_EQ(listen_live(options(true), machine.seams()), 0);
  const std::vector<std::vector<std::string>> lines = plain_lines(machine);
  ASSERT_GT(lines.size(), 20U);
  for (const std::vector<std::string>& line : lines) {
    ASSERT_EQ(line.size(), 6U);
    EXPECT_EQ(line[2], "A2");
    EXPECT_EQ(line[4], "5");
  }
  // TIME is the sound heard: the note plucked at 0.3 s, the last reading before 2 s.
  EXPECT_GE(std::stod(lines.front()[0]), 0.3);
  EXPECT_LE(std::stod(lines.back()[0]), 2.0);
  // The last read, made at 1980 ms, ends at 2000 ms as the stop signal comes.
  EXPECT_EQ(machine.reads.back().first, 1980);
  EXPECT_TRUE(machine.said.empty());
}

TEST(ListenLive, DisplayFramesComeTwentyFiveTimesASecondAndALateOneIsNotMadeUp) {
  // Held back for 100 ms in the read made at 80 ms: the frames due at 120 and 160 ms are not
  // drawn, the late one is drawn at once, and the next a frame after it.
  FakeMachine machine({.late = {{80, 100}}, .stop = 400, .display = ASCII});
  EXPECT_EQ(listen_live(options(), machine.seams()), 0);
  std::set<int> frames;
  for (const auto& [ms, timeout] : machine.reads) {
    frames.insert(ms + timeout);
  }
  EXPECT_EQ(frames, (std::set<int>{40, 80, 120, 240, 280, 320, 360, 400}));
  // Silence all along: the one frame is written once, between entering and leaving the display.
  ASSERT_EQ(machine.writes.size(), 3U);
  EXPECT_EQ(machine.writes[0].second, display_start());
  EXPECT_NE(machine.writes[1].second.find("listening ..."), std::string::npos);
  EXPECT_EQ(machine.writes[2], std::make_pair(400, display_end()));
}

TEST(ListenLive, KeysSwitchTheViewAndQQuits) {
  FakeMachine machine({.sound = a2(0.2, 4.0),
                       .keys = {{1000, 's'}, {1300, 'S'}, {1600, 'm'}, {2000, 'M'}, {2400, 'q'}},
                       .stop = 4000,
                       .display = ASCII});
  EXPECT_EQ(listen_live(options(), machine.seams()), 0);
  // The single string's view with its needle, then the strobe, the needle again, the strum
  // view chosen by hand (kept while one string sounds), and the single string's view again:
  // each from the frame after its key.
  EXPECT_LT(shown_at(machine, "string 5 (A2)"), 1000);
  EXPECT_EQ(shown_at(machine, "s needle, m strum", 1000), 1000);
  EXPECT_EQ(shown_at(machine, "s strobe, m strum", 1040), 1320);
  EXPECT_EQ(shown_at(machine, "m single string", 1320), 1600);
  EXPECT_NE(shown_at(machine, " 5 A2  [", 1600), -1);
  EXPECT_EQ(shown_at(machine, "string 5 (A2)", 1640), 2000);
  EXPECT_EQ(machine.writes.back(), std::make_pair(2400, display_end()));
}

TEST(ListenLive, TheViewMovesToTheStrumByItselfAndMKeepsTheOtherOne) {
  FakeMachine moving({.sound = note_then_strum(), .stop = 3500, .display = ASCII});
  EXPECT_EQ(listen_live(options(), moving.seams()), 0);
  EXPECT_LT(shown_at(moving, "string 5 (A2)"), 1700);
  // Every reading for half a second calls for the strum view first.
  const int strum = shown_at(moving, " 6 E2  [");
  EXPECT_GE(strum, 2200);
  EXPECT_LT(strum, 2600);
  EXPECT_EQ(shown_at(moving, "string 5 (A2)", strum), -1);

  // m before the strum: the single string's view stays, whatever sounds.
  FakeMachine kept({.sound = note_then_strum(),
                    .keys = {{1000, 'm'}, {1400, 'm'}},
                    .stop = 3500,
                    .display = ASCII});
  EXPECT_EQ(listen_live(options(), kept.seams()), 0);
  EXPECT_EQ(shown_at(kept, " 5 A2  [", 1000), 1000);
  EXPECT_EQ(shown_at(kept, " 6 E2  [", 1400), -1);
}

TEST(ListenLive, ALostInputIsSaidOnceShownOnTheStatusLineAndTimeMovesOnByTheHole) {
  const Script script{
      .sound = a2(0.2, 4.0), .away = {{1000, 2500, "the server went away"}}, .stop = 4000};
  const std::vector<std::string> said = {
      "quorvelandis-listen: sound input lost: the server went away; listening again when it is "
      "back\n"};

  FakeMachine plain(script);
  EXPECT_EQ(listen_live(options(true), plain.seams()), 0);
  EXPECT_EQ(plain.said, said);
  // Readings up to the hole, then from the sound after it, TIME counting the hole.
  double before = 0.0;
  double after = 10.0;
  for (const std::vector<std::string>& line : plain_lines(plain)) {
    const double time = std::stod(line[0]);
    if (time <= 1.0) {
      before = std::max(before, time);
    } else {
      after = std::min(after, time);
    }
  }
  EXPECT_GT(before, 0.9);
  EXPECT_GE(after, 2.5);
  EXPECT_LT(after, 2.8);

  Script shown = script;
  shown.display = ASCII;
  FakeMachine display(shown);
  EXPECT_EQ(listen_live(options(), display.seams()), 0);
  EXPECT_EQ(display.said, said);
  const int lost = shown_at(display, "sound input lost; waiting for it");
  EXPECT_GE(lost, 1000);
  EXPECT_LT(lost, 1100);
  // Nothing is heard while it is away, and the note is shown again once it is back.
  EXPECT_EQ(shown_at(display, "string 5 (A2)", lost), shown_at(display, "string 5", 2500));
  EXPECT_GT(shown_at(display, "string 5 (A2)", lost), 2500);
  const int back = shown_at(display, "string 5 (A2)", 2500);
  for (const auto& [ms, frame] : display.writes) {
    EXPECT_TRUE(ms < back || frame.find("sound input") == std::string::npos) << ms;
  }
}

TEST(ListenLive, NoInputAtTheStartIsSaidOnceAndShown) {
  FakeMachine machine(
      {.sound = a2(1.2), .away = {{0, 1000, "no server"}}, .stop = 2500, .display = ASCII});
  EXPECT_EQ(listen_live(options(), machine.seams()), 0);
  EXPECT_EQ(machine.said, std::vector<std::string>{"quorvelandis-listen: no sound input: no "
                                                   "server; listening as soon as there is one\n"});
  EXPECT_EQ(shown_at(machine, "no sound input; looking for one"), 40);
  EXPECT_GT(shown_at(machine, "string 5 (A2)"), 1200);
}

}  // namespace

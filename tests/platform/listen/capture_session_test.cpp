#include "platform/listen/capture_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;

// A frame a millisecond, so that the rows read in milliseconds.
constexpr unsigned int RATE = 1000;
constexpr std::size_t PERIOD = 10;

// The two kinds of device the platforms have: one that says what it holds unread and keeps the
// sound of a listener held back (alsa-lib), and one that says nothing of it and loses some
// (the wave input).
constexpr CaptureTiming SAYS_WHAT_IT_HOLDS{milliseconds{40}, milliseconds{80}, std::nullopt,
                                           CaptureTiming::Spoilt::first_period};
constexpr CaptureTiming SAYS_NOTHING{milliseconds{50}, milliseconds{100}, milliseconds{60},
                                     CaptureTiming::Spoilt::all_held};

// One take of the device as the script has it: how long it lasts on the clock, the frames it
// brings, what the device then says it holds unread; or why it fails.
struct Take {
  int ms = 0;
  std::size_t frames = 0;
  double unread = 0.0;
  const char* fails = nullptr;
};

// A device played by the script: each open and take comes next from its lists (an open with no
// entry left succeeds), each take moves the clock on; what was done is logged.
class ScriptedDevice : public CaptureDevice {
 public:
  ScriptedDevice(CaptureTime& now, std::deque<const char*> opens, std::deque<Take> takes)
      : now_(now), opens_(std::move(opens)), takes_(std::move(takes)) {}

  std::optional<std::string> open() override {
    log_ += "open ";
    const char* fails = nullptr;
    if (!opens_.empty()) {
      fails = opens_.front();
      opens_.pop_front();
    }
    if (fails != nullptr) {
      return fails;
    }
    return std::nullopt;
  }
  void close() override { log_ += "close "; }
  bool take(std::vector<float>& samples, milliseconds /*timeout*/, std::string& problem) override {
    log_ += "take ";
    if (takes_.empty()) {
      ADD_FAILURE() << "a take beyond the script";
      return true;
    }
    const Take take = takes_.front();
    takes_.pop_front();
    now_ += milliseconds(take.ms);
    unread_ = take.unread;
    if (take.fails != nullptr) {
      problem = take.fails;
      return false;
    }
    samples.insert(samples.end(), take.frames, 0.5F);
    return true;
  }
  double unread_frames() override { return unread_; }
  std::size_t period_frames() const override { return PERIOD; }
  std::string_view name() const override { return "capture device"; }

  const std::string& log() const { return log_; }

 private:
  CaptureTime& now_;
  std::deque<const char*> opens_;
  std::deque<Take> takes_;
  double unread_ = 0.0;
  std::string log_;
};

struct Case {
  const char* name = "";
  CaptureTiming timing = SAYS_WHAT_IT_HOLDS;
  int timeout = 20;                         // milliseconds each step waits at most
  std::vector<const char*> opens{};         // why each open fails; nullptr: it succeeds
  std::vector<Take> takes{};                // in the order the steps reach them
  std::vector<std::pair<int, int>> away{};  // before step N, the listener is away for M ms
  // What each step comes to: the frames handed over, "lost N", "problem: ...", "idle N" (ms to
  // wait with no device to wait on), "off" when no device runs after it; "-" for nothing.
  std::vector<std::string> steps{};
  const char* log = "";  // what was done to the device; empty: not checked
};

std::string describe(const CaptureSession::Step& step) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (!step.read.running) {
    add("off");
  }
  if (step.read.frames > 0) {
    add(std::to_string(step.read.frames));
  }
  if (step.read.lost > 0) {
    add("lost " + std::to_string(step.read.lost));
  }
  if (!step.read.problem.empty()) {
    add("problem: " + step.read.problem);
  }
  const auto idle = std::chrono::duration_cast<milliseconds>(step.idle).count();
  if (idle > 0) {
    add("idle " + std::to_string(idle));
  }
  return text.empty() ? "-" : text;
}

// A case is shown by its name (GoogleTest looks for a function of this name).
void PrintTo(  // NOLINT(readability-identifier-naming)
    const Case& row, std::ostream* out) {
  *out << row.name;
}

class CaptureSessionTest : public testing::TestWithParam<Case> {};

TEST_P(CaptureSessionTest, TellsHolesAndKeepsTheDevice) {
  const Case& row = GetParam();
  CaptureTime now;
  ScriptedDevice device(now, {row.opens.begin(), row.opens.end()},
                        {row.takes.begin(), row.takes.end()});
  CaptureSession session(
      device, [&now] { return now; }, RATE, row.timing);
  std::vector<std::string> steps;
  for (std::size_t index = 0; index < row.steps.size(); ++index) {
    for (const auto& [step, ms] : row.away) {
      if (static_cast<std::size_t>(step) == index) {
        now += milliseconds(ms);
      }
    }
    std::vector<float> samples;
    const CaptureSession::Step step = session.step(samples, milliseconds(row.timeout));
    EXPECT_EQ(samples.size(), step.read.frames);
    steps.push_back(describe(step));
    now += step.idle;
  }
  EXPECT_EQ(steps, row.steps);
  if (*row.log != '\0') {
    EXPECT_EQ(device.log(), row.log);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CaptureSessionTest, testing::Values(
    Case{.name = "sound_on_time_goes_out_as_it_comes",
         .takes = {{20, 20}, {20, 20}, {20, 20}},
         .steps = {"20", "20", "20"}},
    // 70 ms missing by the clock at 100 ms, held back; the rest of the burst comes at 120 ms and
    // all of it goes out, with nothing lost.
    Case{.name = "a_late_burst_is_no_hole",
         .takes = {{20, 20}, {20, 0}, {60, 10}, {20, 90}},
         .steps = {"20", "-", "-", "100"}},
    // 80 ms missing from 120 ms on, still missing 80 ms later: a hole, and the first period
    // after it goes with it; the sound after that runs on from the hole.
    Case{.name = "a_shortfall_that_stays_is_a_hole_and_a_period_goes_with_it",
         .takes = {{20, 20}, {100, 20}, {40, 40}, {40, 40}, {20, 20}},
         .steps = {"20", "-", "-", "90 lost 90", "20"}},
    // 70 frames short by the clock, and the device says it holds 70 unread: no shortfall.
    Case{.name = "the_frames_the_device_holds_are_not_missing",
         .takes = {{20, 20}, {100, 30, 70.0}, {20, 90}},
         .steps = {"20", "30", "90"}},
    // The first sound anchors the clock at 0; 60 frames by 40 ms is 20 early, so the anchor
    // moves 20 ms back, and 90 frames by 115 ms is then 45 short: held.
    Case{.name = "sound_sooner_than_the_clock_moves_the_anchor",
         .takes = {{20, 20}, {20, 40}, {75, 30}},
         .steps = {"20", "40", "-"}},
    // The shortfall must last the whole confirmation: gone before it ends, no hole.
    Case{.name = "a_shortfall_confirmed_only_if_it_lasts",
         .timing = SAYS_NOTHING,
         .takes = {{20, 20}, {80, 20}, {40, 80}, {20, 20}},
         .steps = {"20", "-", "100", "20"}},
    // Away 70 ms between reads with nothing missing by the clock: the device may have lost a
    // little, so once the confirmation has passed the sound held since goes, a hole of at
    // least a frame.
    Case{.name = "held_back_between_reads_is_a_hole_that_takes_the_held_sound",
         .timing = SAYS_NOTHING,
         .takes = {{20, 20}, {0, 70}, {20, 20}, {80, 80}, {20, 20}},
         .away = {{1, 70}},
         .steps = {"20", "-", "-", "lost 171", "20"}},
    // A wait asked for 20 ms that lasted 150: held back in it.
    Case{.name = "a_wait_held_back_is_a_hole",
         .timing = SAYS_NOTHING,
         .takes = {{20, 20}, {150, 150}, {100, 100}, {20, 20}},
         .steps = {"20", "-", "lost 251", "20"}},
    // Where the device keeps what a held back listener misses, being away is no hole.
    Case{.name = "held_back_is_no_hole_where_the_device_keeps_the_sound",
         .takes = {{20, 20}, {0, 70}, {20, 20}},
         .away = {{1, 70}},
         .steps = {"20", "70", "20"}},
    Case{.name = "no_device_said_once_then_looked_for_a_second_later",
         .timeout = 1000, .opens = {"no server"}, .takes = {{20, 20}},
         .steps = {"off problem: no server", "off idle 1000", "20"},
         .log = "open open take "},
    // Lost at 40 ms: closed at the next step, once the problem is out; found again a second
    // later, at 1040 ms, and the time since the sound last came (20 ms) counted as unheard.
    Case{.name = "a_device_lost_is_closed_then_found_again_and_its_time_away_counted",
         .timeout = 1000, .takes = {{20, 20}, {20, 0, 0.0, "the server went away"}, {20, 20}},
         .steps = {"20", "off problem: the server went away", "off idle 1000", "20 lost 1020"},
         .log = "open take take close open take "},
    // Silent for a second of waiting: lost. The listener away for two seconds meanwhile does
    // not count.
    Case{.name = "silent_for_a_second_of_waiting_is_lost",
         .timeout = 1000, .takes = {{20, 20}, {20, 0}, {980, 0}, {20, 0}},
         .away = {{2, 2000}},
         .steps = {"20", "-", "-",
                   "off problem: no sound has come from the capture device for a second"},
         .log = "open take take take take "}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

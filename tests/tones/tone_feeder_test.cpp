#include "tones/tone_feeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Time = SoundClock::time_point;

constexpr std::uint32_t RATE = SoundDevice::RATE;
constexpr std::size_t BUFFER_FRAMES = RATE / 2;  // 500 ms, as alsa-lib's device is set up
// The last sample of a fade-out and the first of a fade-in are this near silence.
constexpr int FADED = 400;

Time at(int ms) { return Time{} + milliseconds(ms); }

std::int64_t frames_at(Time time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time - Time{}).count() * RATE /
         1000000;
}

// From `from` up to `to`, in milliseconds of the script.
struct Span {
  int from;
  int to;
  bool holds(Time time) const { return time >= at(from) && time < at(to); }
};

// A sound device played by a script's clock: it plays its queue at RATE except while the server
// is frozen, runs dry when the queue empties, and records each unbroken stretch it played, and
// when its stream started and on how many frames. While the server holds back its requests for
// more, it takes nothing more.
class ScriptedDevice : public SoundDevice {
 public:
  ScriptedDevice(Time& now, int open_ms, std::optional<Span> gone, std::optional<Span> frozen,
                 std::optional<Span> no_room, bool unpreparable)
      : now_(now),
        open_ms_(open_ms),
        gone_(gone),
        frozen_(frozen),
        no_room_(no_room),
        unpreparable_(unpreparable) {}

  bool open() override {
    now_ += milliseconds(open_ms_);
    if (is_gone()) {
      error_ = "no server";
      return false;
    }
    open_ = true;
    state_ = State::stopped;
    queue_.clear();
    last_ = now_;
    return true;
  }
  void close() override {
    advance();
    open_ = false;
    queue_.clear();  // what the device had not played yet is lost
  }
  bool is_open() const override { return open_; }

  bool restart_and_measure(Fill& fill) override {
    if (!advance()) {
      return false;
    }
    if (state_ == State::stopped || state_ == State::dry) {
      if (unpreparable_) {
        error_ = "cannot restart the sound stream";
        return false;
      }
      state_ = State::prepared;
    }
    fill = {room(), queue_.size(), state_ == State::running};
    return true;
  }

  bool write(std::span<const std::int16_t> frames, std::size_t& written) override {
    if (!advance()) {
      return false;
    }
    written = std::min(frames.size(), room());
    queue_.insert(queue_.end(), frames.begin(), frames.begin() + static_cast<long>(written));
    if (written > 0 && state_ == State::prepared) {
      state_ = State::running;
      stretches_.emplace_back();
      starts_.emplace_back(now_, queue_.size());
    }
    return true;
  }

  bool stop() override {
    if (!advance()) {
      return false;
    }
    lost_ += queue_.size();
    queue_.clear();
    state_ = State::stopped;
    return true;
  }

  bool drain() override {
    while (advance() && !queue_.empty()) {
      now_ += milliseconds(1);
    }
    state_ = State::stopped;
    return true;
  }

  const std::string& error() const override { return error_; }

  const std::vector<std::vector<std::int16_t>>& stretches() const { return stretches_; }
  const std::vector<std::pair<Time, std::size_t>>& starts() const { return starts_; }
  std::size_t lost() const { return lost_; }

 private:
  enum class State { stopped, prepared, running, dry };

  bool is_gone() const { return gone_ && gone_->holds(now_); }

  std::size_t room() const {
    return no_room_ && no_room_->holds(now_) ? 0 : BUFFER_FRAMES - queue_.size();
  }

  // Plays what the time since the last call lets it, up to the moment the server went if it
  // has; false then.
  bool advance() {
    const bool gone = is_gone();
    const Time until = gone ? std::max(last_, at(gone_->from)) : now_;
    std::int64_t due = frames_at(until) - frames_at(last_);
    if (frozen_) {
      const Time from = std::max(last_, at(frozen_->from));
      const Time to = std::min(until, at(frozen_->to));
      due -= from < to ? frames_at(to) - frames_at(from) : 0;
    }
    last_ = until;
    for (; due > 0 && state_ == State::running; --due) {
      if (queue_.empty()) {
        state_ = State::dry;
        break;
      }
      stretches_.back().push_back(queue_.front());
      queue_.erase(queue_.begin());
    }
    if (gone) {
      error_ = "the server went away";
    }
    return !gone;
  }

  Time& now_;
  int open_ms_;
  std::optional<Span> gone_;
  std::optional<Span> frozen_;
  std::optional<Span> no_room_;
  bool unpreparable_;
  bool open_ = false;
  State state_ = State::stopped;
  std::vector<std::int16_t> queue_;
  std::vector<std::vector<std::int16_t>> stretches_;
  std::vector<std::pair<Time, std::size_t>> starts_;
  std::size_t lost_ = 0;
  Time last_;
  std::string error_;
};

// Keys as the command loop meets them: the tones of a line that arrives at `arrives`.
struct Tone {
  std::uint32_t frequency;
  std::uint32_t duration;
};
struct Line {
  int arrives;
  std::vector<Tone> tones;
};

struct Case {
  const char* name = "";
  std::vector<Line> lines{};
  bool quit = false;  // `q` ends the last line, so no "no tone follows" comes before the close
  int open_ms = 0;
  std::optional<Span> gone{};    // the sound server is not there
  std::optional<Span> frozen{};  // the sound server takes no sound
  // The sound server asks for no more sound (as it does for a while after a stall), so the
  // device has no room, though it plays on.
  std::optional<Span> no_room{};
  std::optional<Span> held{};  // the feeding thread does not run
  // The command loop does not run (a Beep told to go on, or at its end, returns after it).
  std::optional<Span> loop_held{};
  bool unpreparable = false;     // the device opens, but its stream cannot be made ready
  std::vector<int> stretches{};  // frames of each unbroken stretch played; -1: any length
  std::pair<int, int> total{};   // frames played in all, at least and at most
  // Where given: when the stream of each stretch started (ms), and the frames it started on.
  std::vector<std::pair<int, int>> starts{};
  std::vector<std::string> said{};
  int closed_within = 250;  // milliseconds after the last tone's end as the command loop saw it
};

// What the run came to.
struct Outcome {
  std::vector<std::vector<std::int16_t>> stretches;
  std::vector<std::pair<Time, std::size_t>> starts;
  std::vector<std::string> said;
  std::size_t lost = 0;
  std::optional<Time> closed;
  Time last_end;
};

// Plays a case: the command loop as the tone output's shell runs it (each Beep returns when the
// feeder says at most TONE_TAIL is left, or at the tone's full length, and never before
// TONE_TAIL ahead of the tones' own time; "no tone follows" when the next line has not arrived),
// and the feeder run as its thread runs it, interleaved by the script's clock.
Outcome play(const Case& row) {
  Time now;
  Outcome run;
  ScriptedDevice device(now, row.open_ms, row.gone, row.frozen, row.no_room, row.unpreparable);
  ToneFeeder feeder(
      device, [&now] { return now; },
      [&run](std::string_view line) { run.said.emplace_back(line); });

  // The orders in the order given, each with the time it was given.
  struct Given {
    Time time;
    ToneOrder order;
  };
  std::vector<Given> given;
  std::size_t taken = 0;
  // What the feeder said of the tones, with when it said it.
  std::vector<std::pair<Time, std::uint64_t>> nearly_played;

  // The command loop, a step at a time: `loop_time` is when its next step happens.
  Time loop_time;
  Time scheduled_end;
  std::size_t line = 0;
  std::size_t tone = 0;
  std::uint64_t number = 0;
  std::optional<Time> waiting_until;  // a Beep waits for its tone until then
  bool loop_done = false;
  const auto unheld = [&](Time time) {
    return row.loop_held && row.loop_held->holds(time) ? at(row.loop_held->to) : time;
  };
  const auto loop_wakes = [&]() -> Time {
    if (!waiting_until) {
      return unheld(loop_time);
    }
    for (const auto& [time, told] : nearly_played) {
      if (told >= number) {
        return unheld(std::min(*waiting_until, std::max(time, loop_time)));
      }
    }
    return unheld(*waiting_until);
  };
  const auto loop_step = [&] {
    if (waiting_until) {
      loop_time = unheld(std::max(loop_wakes(), scheduled_end - TONE_TAIL));
      waiting_until.reset();
      return;
    }
    if (line == row.lines.size()) {
      given.push_back({loop_time, {ToneOrder::Kind::close, 0, 0, {}, 0}});
      loop_done = true;
      return;
    }
    loop_time = std::max(loop_time, at(row.lines[line].arrives));
    if (tone < row.lines[line].tones.size()) {
      const Tone asked = row.lines[line].tones[tone++];
      const Time due = std::max(loop_time, scheduled_end);
      scheduled_end = due + milliseconds(asked.duration);
      given.push_back(
          {loop_time, {ToneOrder::Kind::tone, asked.frequency, asked.duration, due, ++number}});
      waiting_until = loop_time + milliseconds(asked.duration);
      return;
    }
    ++line;
    tone = 0;
    const bool last = line == row.lines.size();
    if ((last && !row.quit) || (!last && at(row.lines[line].arrives) > loop_time)) {
      given.push_back({loop_time, {ToneOrder::Kind::no_tone_follows, 0, 0, {}, 0}});
    }
  };

  // The feeder's thread: it opens the device at once, then runs at the orders and when it asked.
  feeder.start();
  Time feeder_time = now;
  std::optional<Time> feeder_wakes = feeder_time;
  while (!run.closed && now < at(60000)) {
    Time next = loop_done ? at(60000) : loop_wakes();
    std::optional<Time> feed_at = feeder_wakes;
    if (taken < given.size()) {
      feed_at = std::min(feed_at.value_or(at(60000)), std::max(given[taken].time, feeder_time));
    }
    if (feed_at && row.held && row.held->holds(*feed_at)) {
      feed_at = at(row.held->to);
    }
    if (!feed_at || next < *feed_at) {
      now = std::max(now, next);
      loop_step();
      continue;
    }
    now = std::max(now, *feed_at);
    for (; taken < given.size() && given[taken].time <= now; ++taken) {
      feeder.take(given[taken].order);
    }
    const ToneFeeder::Round round = feeder.feed();
    feeder_time = now;
    if (round.nearly_played > 0) {
      nearly_played.emplace_back(now, round.nearly_played);
    }
    feeder_wakes.reset();
    if (round.wait) {
      feeder_wakes = now + *round.wait;
    }
    if (round.closed) {
      run.closed = now;
    }
  }
  run.stretches = device.stretches();
  run.starts = device.starts();
  run.lost = device.lost();
  run.last_end = scheduled_end;
  return run;
}

std::vector<Tone> tones(std::size_t count, std::uint32_t duration) {
  std::vector<Tone> run;
  for (std::size_t index = 0; index < count; ++index) {
    run.push_back({static_cast<std::uint32_t>(110 + 37 * index), duration});
  }
  return run;
}

constexpr const char* STALLED = "sound output lost: the sound server stopped taking sound";
constexpr const char* LOST = "sound output lost: the server went away";
constexpr const char* NO_SOUND = "no sound output: no server";

// A case is shown by its name (GoogleTest looks for a function of this name).
void PrintTo(  // NOLINT(readability-identifier-naming)
    const Case& row, std::ostream* out) {
  *out << row.name;
}

class ToneFeederTest : public testing::TestWithParam<Case> {};

TEST_P(ToneFeederTest, PlaysEveryToneInOrder) {
  const Case& row = GetParam();
  const Outcome run = play(row);

  ASSERT_TRUE(run.closed) << "the output never closed";
  EXPECT_LE(*run.closed - run.last_end, milliseconds(row.closed_within));
  EXPECT_EQ(run.lost, 0U) << "sound dropped by a stop";
  ASSERT_EQ(run.said.size(), row.said.size()) << testing::PrintToString(run.said);
  for (std::size_t index = 0; index < row.said.size(); ++index) {
    EXPECT_EQ(run.said[index].rfind(row.said[index], 0), 0U) << run.said[index];
  }
  if (!row.starts.empty()) {
    std::vector<std::pair<int, int>> starts;
    for (const auto& [time, queued] : run.starts) {
      starts.emplace_back(std::chrono::duration_cast<milliseconds>(time - Time{}).count(), queued);
    }
    EXPECT_EQ(starts, row.starts);
  }
  std::size_t total = 0;
  ASSERT_EQ(run.stretches.size(), row.stretches.size());
  for (std::size_t index = 0; index < row.stretches.size(); ++index) {
    const std::vector<std::int16_t>& stretch = run.stretches[index];
    SCOPED_TRACE("stretch " + std::to_string(index));
    total += stretch.size();
    ASSERT_FALSE(stretch.empty());
    // One of a known length fades in out of silence and out into it: no tone is cut off.
    if (row.stretches[index] >= 0) {
      EXPECT_EQ(stretch.size(), static_cast<std::size_t>(row.stretches[index]));
      EXPECT_LT(std::abs(stretch.front()), FADED);
      EXPECT_LT(std::abs(stretch.back()), FADED);
    }
  }
  EXPECT_GE(total, static_cast<std::size_t>(row.total.first));
  EXPECT_LE(total, static_cast<std::size_t>(row.total.second));
}

const int TONE = 400 * RATE / 1000;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ToneFeederTest, testing::Values(
    // It starts at once, on the whole start block.
    Case{.name = "one_tone", .lines = {{0, {{440, 400}}}},
         .stretches = {TONE}, .total = {TONE, TONE}, .starts = {{0, 7200}}},
    Case{.name = "tones_typed_ahead_follow_on", .lines = {{0, tones(6, 400)}}, .quit = true,
         .stretches = {6 * TONE}, .total = {6 * TONE, 6 * TONE}},
    // The feeding thread held back past all the device holds: the stream runs dry, starts
    // again, and the tone goes on where it was, late by less than sound is ever dropped for.
    Case{.name = "the_stream_runs_dry", .lines = {{0, {{440, 1000}}}}, .held = Span{100, 700},
         .stretches = {-1, -1}, .total = {RATE, RATE}},
    // 5 s of 100 ms tones, the server frozen from 1 s to 4 s: said once, what would play more
    // than 250 ms late is dropped, and the sound goes on with the tone of the moment.
    Case{.name = "the_server_stalls_for_3_s", .lines = {{0, tones(50, 100)}}, .quit = true,
         .frozen = Span{1000, 4000},
         .stretches = {-1}, .total = {2000 * 48, 2250 * 48}, .said = {STALLED}},
    // The third tone comes (at 600 ms, 200 ms before the second ends) while the server asks
    // for no more sound, and the feeding thread is held back as the second ends: the third was
    // written in time all the same.
    Case{.name = "little_room_as_the_next_tone_comes", .lines = {{0, tones(3, 400)}},
         .quit = true, .no_room = Span{560, 660}, .held = Span{790, 830},
         .stretches = {3 * TONE}, .total = {3 * TONE, 3 * TONE}},
    // The server gone 100 ms into a tone and back before the next key: one line, and the next
    // tone sounds in full.
    Case{.name = "the_device_is_lost_and_back_at_the_next_key",
         .lines = {{0, {{440, 400}}}, {1000, {{330, 400}}}}, .gone = Span{100, 900},
         .stretches = {-1, TONE}, .total = {TONE + 4800, TONE + 4800}, .said = {LOST}},
    // The feeding thread held back while a tone is asked for and nothing follows it: both are
    // taken in one round, the silence after the tone, not before it.
    Case{.name = "a_tone_and_no_tone_follows_in_the_same_round",
         .lines = {{0, {{440, 400}}}, {1000, {{82, 100}}}}, .held = Span{990, 1200},
         .stretches = {TONE, 4800}, .total = {TONE + 4800, TONE + 4800}},
    // `q` just after a short tone: the close comes while it plays, and it plays to its end.
    Case{.name = "close_while_the_last_tone_ends", .lines = {{0, {{440, 1}}}}, .quit = true,
         .stretches = {48}, .total = {48, 48}},
    Case{.name = "1_ms_tones_while_the_device_is_still_opening", .lines = {{0, tones(6, 1)}},
         .quit = true, .open_ms = 100,
         .stretches = {6 * 48}, .total = {6 * 48, 6 * 48}, .closed_within = 350},
    // 50 tones of 2 ms asked for one by one while the device opens (each waited for to its
    // end: no word from the feeder yet), and the command loop, told it may go on once the
    // device is open, kept from the processor for 31 ms: the stream does not start on the
    // first few tones and run dry, but on the whole run once the rest has come.
    Case{.name = "2_ms_tones_one_by_one_while_the_device_opens", .lines = {{0, tones(50, 2)}},
         .quit = true, .open_ms = 9, .loop_held = Span{9, 40},
         .stretches = {4800}, .total = {4800, 4800}, .starts = {{40, 4800}}},
    // The same with the device open before the first key: the first tone's sound waits for the
    // next order, which comes 24 ms late.
    Case{.name = "2_ms_tones_one_by_one_just_after_the_device_opened",
         .lines = {{6, tones(50, 2)}}, .quit = true, .open_ms = 5, .loop_held = Span{6, 30},
         .stretches = {4800}, .total = {4800, 4800}, .starts = {{30, 4800}}},
    // A short tone that nothing follows starts as soon as that is known: the command loop is
    // told at once that it may go on, and says so.
    Case{.name = "a_short_tone_alone_starts_at_once",
         .lines = {{0, {{440, 10}}}, {1000, {{330, 10}}}}, .open_ms = 5,
         .stretches = {480, 480}, .total = {960, 960}, .starts = {{5, 480}, {1000, 480}}},
    // Slower than sound is ever late for: the device's own start is not lateness.
    Case{.name = "a_device_that_opens_slowly", .lines = {{0, tones(6, 10)}}, .quit = true,
         .open_ms = 400,
         .stretches = {6 * 480}, .total = {6 * 480, 6 * 480}, .closed_within = 650},
    Case{.name = "no_device", .lines = {{0, tones(2, 100)}}, .quit = true,
         .gone = Span{0, 60000}, .total = {0, 0}, .said = {NO_SOUND}},
    // No device at start-up; by the first tone, a second later, one that opens but whose stream
    // cannot be made ready: silent all the same, and said once, not at each look for it.
    Case{.name = "a_device_that_opens_but_cannot_be_made_ready",
         .lines = {{1500, tones(2, 100)}, {3000, tones(1, 100)}}, .gone = Span{0, 500},
         .unpreparable = true,
         .total = {0, 0}, .said = {"no sound output: cannot restart the sound stream"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

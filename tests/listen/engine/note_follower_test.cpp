// The single-note follower against scripted frames: each row a story of frames, what each frame
// measures given literally, the readings the follower makes of them checked literally.
#include "listen/engine/note_follower.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

SeriesFound series(double f0, int clear = 6, double power = 1.0) {
  return {f0, 1e-4, power, clear};
}

NoteFit fit(double f1, double spread = 0.1, bool settled = false) {
  return {f1, 1e-4, spread, f1, 8, settled};
}

// What one scripted frame measures. A frame has no peaks unless `analysed`; a fit is made of
// whatever series the follower asks to measure.
struct Scripted {
  FrameTimes times;
  SeriesLook look;
  SeriesKept kept;
  std::optional<NoteFit> fit;
  bool resolves = true;
  bool parts = true;
  // The fit is made at the series measured, the one found afresh or the note kept, not `fit`.
  bool fits_series = false;
};

class ScriptedFrame : public NoteFrame {
 public:
  explicit ScriptedFrame(const Scripted& script) : script_(script) {}

  SeriesLook look() override { return script_.look; }
  SeriesKept keep(double f0, double /*stiffness*/, bool /*tone*/) override {
    kept_f0_ = f0;
    return script_.kept;
  }
  bool resolves(double /*f0*/) override { return script_.resolves; }
  bool parts(double /*f0*/) override { return script_.parts; }
  std::optional<NoteFit> measure(bool fresh, bool /*tone*/, double /*prior_stiffness*/) override {
    if (script_.fits_series) {
      return fit(fresh ? script_.look.note->f0 : kept_f0_);
    }
    return script_.fit;
  }
  void forget_phases() override { ++forgotten; }

  int forgotten = 0;

 private:
  const Scripted& script_;
  double kept_f0_ = 0.0;
};

constexpr std::size_t FULL = 8192;

// Frames from `from` to `to` (not included), each looking afresh and finding the note at `f0`
// with the fit `f1`; the first of them an onset when `pluck`.
std::vector<Scripted> sounding(std::int64_t from, std::int64_t to, double f0, double f1,
                               bool pluck = false) {
  std::vector<Scripted> frames;
  for (std::int64_t i = from; i < to; ++i) {
    Scripted frame;
    frame.times = {i, pluck && i == from, FULL, true, true};
    frame.look = {series(f0), f0};
    frame.kept = {true, 1.0, 1.0, {1, 2, 3}};
    frame.fit = fit(f1);
    frames.push_back(frame);
  }
  return frames;
}

struct Case {
  std::string name;
  std::vector<Scripted> frames;
  // The frames that make a reading, and the reading each makes; all others make none.
  std::vector<std::pair<std::int64_t, double>> readings;
};

// GoogleTest names the row it prints by this.
void PrintTo(  // NOLINT(readability-identifier-naming)
    const Case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<Case> cases() {
  std::vector<Case> all;

  // A note is shown only once two frames in a row have made its series: a single frame just
  // after a pluck may take one of a low note's harmonics for the note.
  all.push_back({"named once two frames agree",
                 sounding(0, 3, 110.0, 110.01, true),
                 {{1, 110.01}, {2, 110.01}}});

  // Frame 0's onset is not analysed; frame 1 names the note with no frame before it to agree.
  {
    std::vector<Scripted> frames = sounding(0, 3, 110.0, 110.01, true);
    frames[0].times.analysed = false;
    frames[0].times.length = 0;
    all.push_back({"the onset's own frame holds no sound", frames, {{2, 110.01}}});
  }

  // Long after its pluck, a note's octave (its fundamental fading, its even partials left) is
  // not a new note, however much louder: the note goes on being read.
  {
    std::vector<Scripted> frames = sounding(0, 50, 110.0, 110.0, true);
    for (Scripted& frame : frames) {
      if (frame.times.index >= 35) {
        frame.look = {series(220.0, 6, 5.0), 220.0};
      }
    }
    std::vector<std::pair<std::int64_t, double>> readings;
    for (std::int64_t i = 1; i < 50; ++i) {
      readings.emplace_back(i, 110.0);
    }
    all.push_back({"an octave does not take over without a pluck", frames, readings});
  }

  // Within 300 ms of its pluck, once named, a note may still change, but not to its octave while
  // partials of its own ring on: F#2 through a laptop's microphone, its fundamental weak, whose
  // octave's series is found the stronger from frame 10 on, its third and fifth partials still
  // clear. Only partials the two share left (a low note first named an octave down) and the
  // octave is the note.
  {
    const auto octave_found = [](const std::vector<int>& own_clear) {
      std::vector<Scripted> frames = sounding(0, 20, 92.5, 92.5, true);
      for (Scripted& frame : frames) {
        frame.fits_series = true;
        if (frame.times.index >= 10) {
          frame.look = {series(185.0, 6, 5.0), 185.0};
          frame.kept = {true, 1.0, 1.0, own_clear};
        }
      }
      return frames;
    };
    std::vector<std::pair<std::int64_t, double>> held;
    std::vector<std::pair<std::int64_t, double>> moved;
    for (std::int64_t i = 1; i < 20; ++i) {
      held.emplace_back(i, 92.5);
      if (i != 10) {
        moved.emplace_back(i, i < 10 ? 92.5 : 185.0);
      }
    }
    all.push_back({"a note settling is not taken by its octave while its own partials ring on",
                   octave_found({2, 3, 4, 5}), held});
    all.push_back({"a note settling gives way to its octave when they share all it has",
                   octave_found({2, 4, 6}), moved});
  }

  // A reading that jumps by more than 15 cents, once the note has settled, is left out until the
  // jump has held for five frames.
  {
    std::vector<Scripted> frames = sounding(0, 45, 110.0, 110.0, true);
    for (Scripted& frame : frames) {
      if (frame.times.index >= 35) {
        frame.fit = fit(111.6);  // +25 cents
      }
    }
    std::vector<std::pair<std::int64_t, double>> readings;
    for (std::int64_t i = 1; i < 35; ++i) {
      readings.emplace_back(i, 110.0);
    }
    for (std::int64_t i = 40; i < 45; ++i) {
      readings.emplace_back(i, 111.6);
    }
    all.push_back({"a jump is shown once it holds", frames, readings});
  }

  // A sound that was never plucked (it was there when listening began) and sits on the mains'
  // harmonic grid is hum: never read, however long it lasts.
  all.push_back({"steady hum is not read", sounding(0, 60, 100.0, 100.1), {}});

  // The same, 30 cents off the grid, is a note that was sounding when listening began.
  {
    std::vector<std::pair<std::int64_t, double>> readings;
    for (std::int64_t i = 1; i < 5; ++i) {
      readings.emplace_back(i, 101.75);
    }
    all.push_back({"a note off the mains' grid is read", sounding(0, 5, 101.75, 101.75), readings});
  }

  // A young fit of a sound not plucked, 23 cents off the grid but sure only to 2.2 cents: three
  // of its errors reach within 20 cents of 60 Hz, and hum's first readings stray that far.
  {
    std::vector<Scripted> frames = sounding(0, 10, 59.2, 59.2);
    for (Scripted& frame : frames) {
      frame.fit = fit(59.2, 2.2);
    }
    all.push_back({"an unsure reading near the mains' grid is not read", frames, {}});
  }

  // Hum before a pluck, the note plucked over it (E4, read), then the hum again as the note fades
  // under it while it settles: the hum is not the note plucked, and is not read.
  const auto over_hum = [](double note_power) {
    std::vector<Scripted> frames = sounding(0, 10, 60.0, 60.0);
    for (Scripted& frame : sounding(10, 20, 329.6, 329.6, true)) {
      frame.look = {series(329.6, 6, 5.0), 329.6};
      frame.kept = {true, 5.0, 5.0, {1, 2, 3}};
      frames.push_back(frame);
    }
    for (Scripted& frame : sounding(20, 30, 60.0, 60.0)) {
      frame.kept = {true, note_power, note_power, {1, 2, 3}};
      frame.fit = fit(frame.times.index < 20 ? 329.6 : 60.0);
      frames.push_back(frame);
    }
    return frames;
  };
  {
    std::vector<std::pair<std::int64_t, double>> readings;
    for (std::int64_t i = 11; i < 20; ++i) {
      readings.emplace_back(i, 329.6);
    }
    all.push_back({"hum under a note plucked is not plucked with it", over_hum(0.2), readings});
  }

  // The same with the note still more than half the hum's power: the hum does not take over.
  {
    std::vector<Scripted> frames = over_hum(0.8);
    for (Scripted& frame : frames) {
      if (frame.times.index >= 20) {
        frame.fit = fit(329.6);
      }
    }
    std::vector<std::pair<std::int64_t, double>> readings;
    for (std::int64_t i = 11; i < 30; ++i) {
      readings.emplace_back(i, 329.6);
    }
    all.push_back({"a note plucked over hum holds against it", frames, readings});
  }

  // G3 plucked and read, gone at frame 30; then, with no pluck, a series of `power` at `f0`.
  const auto after_g3 = [](double f0, double power) {
    std::vector<Scripted> frames = sounding(0, 30, 196.0, 196.0, true);
    for (Scripted& frame : sounding(30, 33, 196.0, 196.0)) {
      frame.look = {};
      frame.kept = {false, 0.0, 0.0, {}};
      frames.push_back(frame);
    }
    for (Scripted& frame : sounding(33, 60, f0, f0)) {
      frame.look = {series(f0, 6, power), f0};
      frames.push_back(frame);
    }
    return frames;
  };
  std::vector<std::pair<std::int64_t, double>> g3_read;
  for (std::int64_t i = 1; i < 30; ++i) {
    g3_read.emplace_back(i, 196.0);
  }
  // A room's reverberation rings on after the note, smeared in pitch by the room's resonances
  // (here 55 cents flat): it is the note's echo, not a new note.
  all.push_back({"a note's echo a little off it is not a new note", after_g3(190.0, 1.0), g3_read});
  // Further off, but fainter than the note had faded to when it ended: what is left of it.
  all.push_back(
      {"what is fainter than a note's end is not a new note", after_g3(235.0, 1e-5), g3_read});
  // The same sound as loud as the note was is a new one, read, plucked or not (once the next
  // look, 80 ms on, confirms it).
  {
    std::vector<std::pair<std::int64_t, double>> readings = g3_read;
    for (std::int64_t i = 40; i < 60; ++i) {
      readings.emplace_back(i, 235.0);
    }
    all.push_back({"a new sound after a note is read", after_g3(235.0, 1.0), readings});
  }

  // Just after the pluck of an overdriven E2, a fit 140 cents flat of the note and of the series
  // the frame's peaks make (its phases scrambled by the attack): not read.
  {
    std::vector<Scripted> frames = sounding(0, 5, 82.0, 82.0, true);
    frames[2].look = {series(82.6), 82.6};
    frames[2].fit = fit(75.8, 4.0);
    all.push_back({"a fit far from the note and the peaks is not read",
                   frames,
                   {{1, 82.0}, {3, 82.0}, {4, 82.0}}});
  }

  // D3 named from its first, short frame 33 cents flat; the fits, and the peaks of every frame
  // after it, put it at 146.7 Hz: read there.
  {
    std::vector<Scripted> frames = sounding(0, 5, 146.7, 146.7, true);
    frames[0].look = {series(144.0), 144.0};
    all.push_back({"a fit the peaks agree with is read, far from where the note was named",
                   frames,
                   {{1, 146.7}, {2, 146.7}, {3, 146.7}, {4, 146.7}}});
  }

  // A note whose partials are gone for three frames has ended: nothing more is read of it.
  {
    std::vector<Scripted> frames = sounding(0, 10, 110.0, 110.0, true);
    for (Scripted& frame : frames) {
      if (frame.times.index >= 5) {
        frame.look = {};
        frame.kept = {false, 0.0, 0.0, {}};
      }
    }
    std::vector<std::pair<std::int64_t, double>> readings;
    for (std::int64_t i = 1; i < 5; ++i) {
      readings.emplace_back(i, 110.0);
    }
    all.push_back({"a note whose partials are gone ends", frames, readings});
  }

  // A fit not sure to 10 cents while the note settles (2 cents after) reads nothing.
  {
    std::vector<Scripted> frames = sounding(0, 4, 110.0, 110.0, true);
    frames[2].fit = fit(110.0, 12.0);
    all.push_back({"an unsure fit reads nothing", frames, {{1, 110.0}, {3, 110.0}}});
  }
  return all;
}

class NoteFollowerTest : public testing::TestWithParam<Case> {};

TEST_P(NoteFollowerTest, ReadsWhatTheFramesSay) {
  const Case& c = GetParam();
  NoteFollower follower;
  std::vector<std::pair<std::int64_t, double>> readings;
  for (const Scripted& script : c.frames) {
    ScriptedFrame frame(script);
    if (const std::optional<double> reading = follower.next(script.times, frame)) {
      readings.emplace_back(script.times.index, *reading);
    }
  }
  EXPECT_EQ(readings, c.readings);
}

INSTANTIATE_TEST_SUITE_P(Stories, NoteFollowerTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

// After a hole the note heard is kept, but its phases are not measured until the frame parts
// its partials again, and it is not missed meanwhile.
TEST(NoteFollowerHole, WaitsForTheWindowToPartTheNote) {
  NoteFollower follower;
  std::vector<Scripted> frames = sounding(0, 12, 110.0, 110.0, true);
  for (Scripted& frame : frames) {
    if (frame.times.index >= 5 && frame.times.index < 9) {
      frame.parts = false;
      frame.times.full = false;
      frame.times.length = 1000;
    }
  }
  std::vector<std::int64_t> read;
  for (const Scripted& script : frames) {
    ScriptedFrame frame(script);
    if (script.times.index == 5) {
      follower.hole(frame);
      EXPECT_EQ(frame.forgotten, 1);
    }
    if (follower.next(script.times, frame)) {
      read.push_back(script.times.index);
    }
  }
  EXPECT_EQ(read, (std::vector<std::int64_t>{1, 2, 3, 4, 9, 10, 11}));
}

// After a hole a series an octave (or a fifth over it) above the note kept is found, and the note
// kept is still heard: it takes over only if what is heard of the kept note is what the two
// share (the octave plucked within the hole, quieter than the note was), never while the kept
// note's own partials ring on (its fundamental faded, the octave's series the stronger).
TEST(NoteFollowerHole, ANoteRingingOnIsNotTakenByItsOctave) {
  struct Row {
    const char* name;
    double found;                   // the series found afresh after the hole
    std::vector<int> kept_numbers;  // the kept note's partials standing clear after it
    double read;                    // what is read once the window parts the note again
  };
  const std::vector<Row> rows = {
      {"the note rings on under its octave", 220.0, {2, 3, 4, 5, 6}, 110.0},
      {"the note rings on under its twelfth", 330.0, {2, 3, 4, 6}, 110.0},
      {"its octave plucked within the hole", 220.0, {2, 4, 6}, 220.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NoteFollower follower;
    std::vector<Scripted> frames = sounding(0, 60, 110.0, 110.0, true);
    for (Scripted& frame : frames) {
      if (frame.times.index >= 40) {
        frame.look = {series(row.found, 6, 3.0), row.found};
        frame.kept = {true, 1.0, 1.0, row.kept_numbers};
        frame.fits_series = true;
        frame.times.full = frame.times.index >= 50;
      }
    }
    std::optional<double> last;
    for (const Scripted& script : frames) {
      ScriptedFrame frame(script);
      if (script.times.index == 40) {
        follower.hole(frame);
      }
      if (const std::optional<double> reading = follower.next(script.times, frame)) {
        last = reading;
      }
    }
    EXPECT_EQ(last, row.read);
  }
}

}  // namespace

// The strum follower against scripted frames: each row a story of frames, what each frame
// measures of each string given literally, the strings shown checked literally.
#include "listen/engine/strum_follower.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Two strings, as a tuning's notes: index 0 is A2, index 1 is E4.
constexpr std::array<double, 2> PITCHES = {110.0, 329.63};

// A string as a frame finds it.
StringFindings heard(double f0, double level = 1.0) {
  StringFindings found;
  found.series = true;
  found.f0 = f0;
  found.stiffness = 1e-4;
  found.full = true;
  found.clear = {2, 6, 10, 10};
  found.sounds = true;
  found.strongest = level;
  found.level = level;
  found.kept = true;
  return found;
}

// A string that a frame finds a series for, but not one of its own.
StringFindings others(double f0) {
  StringFindings found = heard(f0, 0.5);
  found.clear = {0, 0, 3, 0};
  found.sounds = false;
  return found;
}

// A string whose partials all lie on those of other strings, standing well above them: an in-tune
// high string on the low string's partials, or a low string's partial louder than its neighbours.
StringFindings standing_out(double f0, double level = 1.0) {
  StringFindings found = heard(f0, level);
  found.clear = {2, 2, 2, 0};
  return found;
}

StringFindings unheard() { return {}; }

struct Frame {
  double length_seconds;
  std::array<StringFindings, 2> strings;
  // The fit each string's partials make, if the follower asks for one.
  std::array<std::optional<StringReading>, 2> fits;
};

StringReading fitted(double f1, double spread = 0.1) { return {f1, 1e-4, spread, f1}; }

class ScriptedFits : public StrumFrame {
 public:
  explicit ScriptedFits(const Frame& frame) : frame_(frame) {}
  std::optional<StringReading> fit(std::size_t index, double /*prior_stiffness*/) override {
    return frame_.fits[index];
  }
  void forget_phases(std::size_t /*index*/) override {}

 private:
  const Frame& frame_;
};

// `count` frames from a frame of `from` seconds on, both strings as given, each fitted at its
// pitch.
std::vector<Frame> frames(int count, double from, StringFindings a, StringFindings e) {
  std::vector<Frame> all;
  all.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    all.push_back(
        {std::min(0.68, from + 0.02 * i), {a, e}, {fitted(a.f0 * 1.0001), fitted(e.f0 * 1.0001)}});
  }
  return all;
}

std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  std::vector<Frame> frames;
  // For each string index, the frames in which it is shown.
  std::map<std::size_t, std::vector<int>> shown;
};

// GoogleTest names the row it prints by this.
void PrintTo(  // NOLINT(readability-identifier-naming)
    const Case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<int> range(int from, int to) {
  std::vector<int> all;
  all.reserve(static_cast<std::size_t>(to - from));
  for (int i = from; i < to; ++i) {
    all.push_back(i);
  }
  return all;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  // Heard three frames in a row in a window of 0.25 s or more: named, then read every frame.
  all.push_back({"both strings named after three frames",
                 frames(8, 0.2, heard(110.0), heard(329.63)),
                 {{0, range(3, 8)}, {1, range(3, 8)}}});
  // A string whose series lacks most of its partials 2 to 5 is not named.
  {
    StringFindings hollow = heard(329.63);
    hollow.full = false;
    all.push_back(
        {"a hollow series is not named", frames(8, 0.2, heard(110.0), hollow), {{0, range(3, 8)}}});
  }
  // The high E made of the A string's partials (others') never sounds.
  all.push_back({"a string made of another's partials is not named",
                 frames(8, 0.2, heard(110.0), others(329.63)),
                 {{0, range(3, 8)}}});
  // A string first heard 1.5 s after a strum's start was not plucked with it, unless it stands
  // within 10 dB of the loudest: an in-tune high string heard as the low string under it fades.
  all.push_back({"a string first heard late is not named",
                 frames(75, 0.2, heard(110.0), unheard()) +
                     frames(10, 0.68, heard(110.0), heard(329.63, 0.05)),
                 {{0, range(3, 85)}}});
  all.push_back({"a string first heard late and loud is named",
                 frames(75, 0.2, heard(110.0), unheard()) +
                     frames(10, 0.68, heard(110.0), heard(329.63, 0.2)),
                 {{0, range(3, 85)}, {1, range(77, 85)}}});
  // Standing out on another string's partials: named with the strum (an in-tune high string), not
  // half a second or more into it however loud (a partial of the string that sounds); on two
  // partials no other string shares it is named then.
  all.push_back({"a string standing out on others' partials with the strum is named",
                 frames(8, 0.2, heard(110.0), standing_out(329.63, 0.2)),
                 {{0, range(3, 8)}, {1, range(3, 8)}}});
  all.push_back({"a string standing out on others' partials later is not named",
                 frames(25, 0.2, heard(110.0), unheard()) +
                     frames(10, 0.68, heard(110.0), standing_out(329.63, 0.5)),
                 {{0, range(3, 35)}}});
  all.push_back({"a string standing out on others' partials late and loud is not named",
                 frames(75, 0.2, heard(110.0), unheard()) +
                     frames(10, 0.68, heard(110.0), standing_out(329.63, 0.5)),
                 {{0, range(3, 85)}}});
  all.push_back({"a string with partials no other shares later is named",
                 frames(25, 0.2, heard(110.0), unheard()) +
                     frames(10, 0.68, heard(110.0), heard(329.63, 0.2)),
                 {{0, range(3, 35)}, {1, range(27, 35)}}});
  // A string 20 dB or more under the strongest peak is not named: a string ringing in sympathy.
  all.push_back({"a string far under the loudest is not named",
                 frames(8, 0.2, heard(110.0), heard(329.63, 0.005)),
                 {{0, range(3, 8)}}});
  // A string plucked with the strum, lost for a while (its partials beating with another's),
  // is named again when heard again, however late and faint: it was plucked.
  {
    std::vector<Frame> story = frames(100, 0.2, heard(110.0), heard(329.63, 0.005));
    for (int i = 0; i < 80; ++i) {
      story[static_cast<std::size_t>(i)].strings[1] = i < 10 ? heard(329.63) : unheard();
    }
    std::vector<int> e4 = range(3, 10);
    const std::vector<int> again = range(82, 100);
    e4.insert(e4.end(), again.begin(), again.end());
    all.push_back({"a string plucked is named again late", story, {{0, range(3, 100)}, {1, e4}}});
  }
  // A string that goes unheard is dropped after three frames more; while it is still named, a
  // frame whose fit is unsure shows its last reading instead.
  {
    std::vector<Frame> story = frames(12, 0.2, heard(110.0), heard(329.63));
    story[6].fits[1] = fitted(329.63, 5.0);  // unsure: the last reading stands
    for (int i = 8; i < 12; ++i) {
      story[static_cast<std::size_t>(i)].strings[1] = unheard();
    }
    all.push_back({"a string held, then dropped", story, {{0, range(3, 12)}, {1, range(3, 8)}}});
  }
  return all;
}

class StrumFollowerTest : public testing::TestWithParam<Case> {};

TEST_P(StrumFollowerTest, ShowsWhatTheFramesSay) {
  const Case& c = GetParam();
  StrumFollower follower(PITCHES);
  std::map<std::size_t, std::vector<int>> shown;
  std::vector<StringShown> strings;
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    const Frame& frame = c.frames[i];
    ScriptedFits fits(frame);
    strings.clear();
    follower.next(static_cast<std::int64_t>(i), frame.length_seconds, frame.strings, fits, strings);
    for (const StringShown& string : strings) {
      shown[string.index].push_back(static_cast<int>(i));
    }
  }
  EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Stories, StrumFollowerTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

}  // namespace

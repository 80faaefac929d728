// The detection engine on synthetic notes of exactly known pitch, fed sample by sample in audio
// time: accuracy over the range of guitar and bass, the octave on notes made to fool it, how soon
// it reads, silence and noise and hum that must give nothing, and a hole in the input.
#include "listen/engine/pitch_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "listen/engine/cents.h"
#include "listen/engine/pitch_readings.h"
#include "listen/engine/synthetic_note.h"

namespace {

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// The targets: from 0.3 s after the pluck while the note is within 40 dB of its peak, the median
// error at most 0.1 cent and the 99th percentile at most 1 cent; the first reading at most 100 ms
// after the pluck (150 ms under 60 Hz), and within 1 cent from 300 ms on; never the wrong note
// from 100 ms on; 20 readings a second or more while the note sounds.
struct Checked {
  std::vector<double> errors;  // |cents| of the readings the accuracy targets are about
};

void check_note(const SyntheticNote& note, Checked& checked, bool steady_within_a_cent = true) {
  const std::vector<float> samples = render(note);
  const std::vector<PitchReading> readings = listen(samples, note.sample_rate);
  ASSERT_FALSE(readings.empty());
  const double f1 = note.first_partial;
  const double first = readings.front().seconds - note.silence;
  EXPECT_LE(first, (f1 < 60.0 ? 0.150 : 0.100) + 1e-9);
  EXPECT_GE(first, 0.0) << "a reading before the pluck";
  double sounding_until = 0.3;
  while (sounding_until < note.length && note_level_db(note, sounding_until) > -40.0) {
    sounding_until += 0.01;
  }
  int counted = 0;
  bool first_after_300ms = true;
  for (const PitchReading& r : readings) {
    const double t = r.seconds - note.silence;
    const double error = cents_between(r.frequency, f1);
    if (t >= 0.1) {
      ASSERT_LT(std::abs(error), 50.0) << "a wrong note at " << t << " s: " << r.frequency;
    }
    if (t >= 0.3 && t <= sounding_until) {
      checked.errors.push_back(std::abs(error));
      ++counted;
      if (first_after_300ms && steady_within_a_cent) {
        EXPECT_LT(std::abs(error), 1.0) << "not within a cent by 300 ms";
        first_after_300ms = false;
      }
    }
  }
  EXPECT_GE(counted, static_cast<int>(20.0 * (sounding_until - 0.3)))
      << "fewer than 20 readings a second until " << sounding_until << " s";
}

struct NamedNote {
  const char* name;
  double frequency;
};

// Every open string of six- and seven-string guitars, four- and five-string basses, and the top
// of the range.
const NamedNote NOTES[] = {{"B0", 30.8677}, {"E1", 41.2034}, {"A1", 55.0},    {"D2", 73.4162},
                           {"B1", 61.7354}, {"G2", 97.9989}, {"E2", 82.4069}, {"A2", 110.0},
                           {"D3", 146.832}, {"G3", 195.998}, {"B3", 246.942}, {"E4", 329.628},
                           {"A4", 440.0},   {"E5", 659.255}};

class Accuracy : public ::testing::TestWithParam<NamedNote> {};

// Each note at both sample rates, three stiffnesses up to the stiffest strings', detuned both
// ways, with a fast and a slow decay: every case must meet the first-reading and wrong-note
// targets, and the errors together the accuracy targets.
TEST_P(Accuracy, ReadsTheFirstPartialOfStiffDecayingNotes) {
  Checked checked;
  std::uint32_t seed = 1;
  for (const double rate : {44100.0, 48000.0}) {
    for (const double stiffness : {0.0, 1.5e-4, 3e-4}) {
      for (const double detune : {-23.4, 8.7}) {
        SyntheticNote note;
        note.sample_rate = rate;
        note.first_partial = GetParam().frequency * std::pow(2.0, detune / 1200.0);
        note.stiffness = stiffness;
        note.decay = seed % 2 == 0 ? 0.6 : 1.5;
        note.seed = seed++;
        SCOPED_TRACE(std::to_string(note.first_partial) + " Hz, " + std::to_string(rate) +
                     " Hz, B " + std::to_string(stiffness));
        check_note(note, checked);
      }
    }
  }
  ASSERT_FALSE(checked.errors.empty());
  EXPECT_LE(quantile(checked.errors, 0.5), 0.1);
  EXPECT_LE(quantile(checked.errors, 0.99), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Strings, Accuracy, ::testing::ValuesIn(NOTES),
                         [](const auto& info) { return std::string(info.param.name); });

// Notes made to fool the octave: each must read as its own note from 100 ms after the pluck.
struct Trap {
  const char* name;
  double frequency;
  double first_amplitude;
  std::vector<ExtraTone> extras;
};

class OctaveTrap : public ::testing::TestWithParam<Trap> {};

TEST_P(OctaveTrap, ReadsTheNoteItself) {
  for (const double rate : {44100.0, 48000.0}) {
    SyntheticNote note;
    note.sample_rate = rate;
    note.first_partial = GetParam().frequency;
    note.stiffness = 1e-4;
    note.first_amplitude = GetParam().first_amplitude;
    note.extras = GetParam().extras;
    SCOPED_TRACE(rate);
    // The octave and the first reading are held to their targets; the other sound may pull the
    // reading a little at first, so the cent at 300 ms is not.
    Checked checked;
    check_note(note, checked, false);
  }
}

// A fundamental a tenth of its octave partial (whose amplitude is 1/2).
constexpr double WEAK = 0.05;
// Another open string ringing in sympathy, building up over 100 ms and fading as the note does.
ExtraTone sympathetic(double frequency, double amplitude) {
  return {frequency, amplitude, 1.0, 0.1, 8, false};
}
// A component an octave down that fades within half a second.
ExtraTone octave_down(double frequency, double amplitude) {
  return {frequency / 2.0, amplitude, 0.3, 0.0, 1, false};
}

// A component a few hertz beside a weak fundamental, as loud as it (a picked bass's fundamental
// can sound so for a few hundred milliseconds): the two beat within a bin, and their joint peak
// wanders by up to a bin from frame to frame.
ExtraTone beating(double frequency, double offset_hz, double amplitude) {
  return {frequency + offset_hz, amplitude, 1.0, 0.0, 1, false};
}

std::vector<Trap> traps() {
  return {
      {"WeakFundamentalE2", 82.4069, WEAK, {}},
      {"WeakFundamentalA1", 55.0, WEAK, {}},
      {"WeakFundamentalE1", 41.2034, WEAK, {}},
      {"WeakFundamentalB0", 30.8677, WEAK, {}},
      {"WeakFundamentalG3", 195.998, WEAK, {}},
      {"OpenA2UnderE4", 329.628, 1.0, {sympathetic(110.0, 0.3)}},
      {"OpenE2UnderB3", 246.942, 1.0, {sympathetic(82.4069, 0.3)}},
      {"OpenD3UnderA4", 440.0, 1.0, {sympathetic(146.832, 0.3)}},
      {"OpenA1UnderE2", 82.4069, 1.0, {sympathetic(55.0, 0.3)}},
      {"OctaveDownUnderE1", 41.2034, 1.0, {octave_down(41.2034, 1.0)}},
      {"OctaveDownUnderA1", 55.0, 1.0, {octave_down(55.0, 1.0)}},
      {"OctaveDownUnderE2", 82.4069, 1.0, {octave_down(82.4069, 1.0)}},
      {"WeakFundamentalAndOctaveDownUnderA1", 55.0, WEAK, {octave_down(55.0, 0.5)}},
      {"WeakFundamentalBeatingG2", 97.9989, WEAK, {beating(97.9989, -5.0, WEAK)}},
      {"WeakFundamentalBeatingD3", 146.832, WEAK, {beating(146.832, 5.0, WEAK)}},
      // Hum 30 dB under the note's first partial at the pluck (as it fades it comes level with it).
      {"HumUnderE2", 82.4069, 1.0, {{50.0, 0.03, 1e9, 0.0, 6, true}}},
      {"HumUnderA1", 55.0, 1.0, {{60.0, 0.03, 1e9, 0.0, 6, true}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Notes, OctaveTrap, ::testing::ValuesIn(traps()),
                         [](const auto& info) { return std::string(info.param.name); });

// A tone of one or two partials (a sine from a tone generator, a tuning fork) is read as
// steadily as a string: struck (with a click, as a pluck), or already sounding when listening
// starts.
TEST(Tones, ASineOrATwoPartialToneIsReadSteadily) {
  for (const double rate : {44100.0, 48000.0}) {
    for (const double frequency : {41.2034, 110.0, 196.0, 440.0, 659.255, 1000.0}) {
      for (const int partials : {1, 2}) {
        SyntheticNote tone;
        tone.sample_rate = rate;
        tone.first_partial = frequency;
        tone.partials = partials;
        tone.decay = 1e9;
        SCOPED_TRACE(std::to_string(frequency) + " Hz, " + std::to_string(partials) +
                     " partials, " + std::to_string(rate) + " Hz");
        {
          SCOPED_TRACE("struck");
          Checked checked;
          check_note(tone, checked);
          ASSERT_FALSE(checked.errors.empty());
          EXPECT_LE(quantile(checked.errors, 0.5), 0.1);
          EXPECT_LE(quantile(checked.errors, 1.0), 1.0);
        }
        SCOPED_TRACE("sounding from the start");
        SyntheticNote sounding = tone;
        sounding.pluck = false;
        sounding.extras = {{frequency, 1.0, 1e9, 0.0, partials, true}};
        const std::vector<PitchReading> readings = listen(render(sounding), rate);
        ASSERT_FALSE(readings.empty());
        EXPECT_LE(readings.front().seconds, 0.15);
        std::vector<double> errors;
        for (const PitchReading& r : readings) {
          if (r.seconds >= 0.3) {
            errors.push_back(std::abs(cents_between(r.frequency, frequency)));
          }
        }
        const double length = sounding.silence + sounding.length;
        EXPECT_GE(errors.size(), static_cast<std::size_t>(20.0 * (length - 0.3)));
        ASSERT_FALSE(errors.empty());
        EXPECT_LE(quantile(errors, 0.5), 0.1);
        EXPECT_LE(quantile(errors, 1.0), 1.0);
      }
    }
  }
}

// Sounds with no pitched note in them give no reading at all.
TEST(NoNote, SilenceNoiseAndHumGiveNoReading) {
  struct Case {
    const char* name;
    std::vector<float> samples;
  };
  const auto hum = [](double mains, std::uint32_t seed) {
    SyntheticNote hum;
    hum.pluck = false;
    hum.noise_db = -40.0;
    hum.seed = seed;
    hum.extras = mains_hum(mains, 1.0);
    return render(hum);
  };
  SyntheticNote white;
  white.pluck = false;
  white.noise_db = 0.0;
  const Case cases[] = {
      {"silence", std::vector<float>(std::size_t{48000} * 3, 0.0F)},
      {"white noise", render(white)},
      {"pink noise", pink_noise(48000.0, 3.3, 0.1, 7)},
      {"loud pink noise", pink_noise(48000.0, 3.3, 0.7, 8)},
      {"50 Hz hum", hum(50.0, 9)},
      {"60 Hz hum", hum(60.0, 10)},
      {"hum in pink noise",
       [&] {
         std::vector<float> mixed = hum(50.0, 11);
         const std::vector<float> pink = pink_noise(48000.0, 3.3, 0.05, 12);
         for (std::size_t i = 0; i < mixed.size(); ++i) {
           mixed[i] += pink[i];
         }
         return mixed;
       }()},
  };
  for (const Case& c : cases) {
    const std::vector<PitchReading> readings = listen(c.samples, 48000.0);
    for (const PitchReading& r : readings) {
      ADD_FAILURE() << c.name << ": a reading of " << r.frequency << " Hz at " << r.seconds << " s";
    }
  }
}

// The readings do not depend on how the input is cut into pieces.
TEST(Feeding, ReadingsAreTheSameWhateverTheChunks) {
  SyntheticNote note;
  note.length = 1.0;
  const std::vector<float> samples = render(note);
  const std::vector<PitchReading> whole = listen(samples, note.sample_rate, samples.size());
  ASSERT_FALSE(whole.empty());
  for (const std::size_t chunk : {1, 100, 960, 4097}) {
    const std::vector<PitchReading> cut = listen(samples, note.sample_rate, chunk);
    ASSERT_EQ(cut.size(), whole.size()) << chunk;
    for (std::size_t i = 0; i < cut.size(); ++i) {
      EXPECT_EQ(cut[i].seconds, whole[i].seconds);
      EXPECT_EQ(cut[i].frequency, whole[i].frequency);
    }
  }
}

// A hole in the input (frames lost: a capture overrun, a listener held back) is not read across,
// nor does it show as a jump in pitch: the note goes on after it with its phase moved on by the
// lost frames, which would read far off if the two sides were joined, and the first phases after
// it, in a short window, would read it a cent or more off. Holes of every size, from none to
// seconds, on a steady note: the readings resume within 300 ms of audio, every one within a cent
// of the note and of the last reading before the hole, 20 or more a second.
TEST(Skip, NoReadingAcrossAHoleAndNoJumpAfterIt) {
  for (const double rate : {44100.0, 48000.0}) {
    for (const double frequency : {41.2034, 110.0, 329.628}) {
      for (const double hole_seconds : {0.0, 1.0 / rate, 0.01, 0.1, 3.0}) {
        SyntheticNote note;
        note.sample_rate = rate;
        note.first_partial = frequency;
        note.stiffness = 1.5e-4;
        note.decay = 1e9;  // steady, so that every reading can be held to a cent
        note.length = 1.2 + hole_seconds + 1.0;
        const std::vector<float> samples = render(note);
        const std::span<const float> all(samples);
        SCOPED_TRACE(std::to_string(frequency) + " Hz, " + std::to_string(rate) + " Hz, hole of " +
                     std::to_string(hole_seconds) + " s");
        const auto hole_start = static_cast<std::size_t>(1.5 * rate) + 123;
        const auto hole = static_cast<std::size_t>(std::lround(hole_seconds * rate));
        PitchEngine engine(rate);
        std::vector<PitchReading> readings;
        for (std::size_t i = 0; i < hole_start; i += 441) {
          engine.feed(all.subspan(i, std::min<std::size_t>(441, hole_start - i)), readings);
        }
        const std::size_t before = readings.size();
        ASSERT_GT(before, 0U);
        const double last_before = readings.back().frequency;
        EXPECT_LT(std::abs(cents_between(last_before, frequency)), 1.0);
        engine.skip(hole);
        for (std::size_t i = hole_start + hole; i < samples.size(); i += 441) {
          engine.feed(all.subspan(i, std::min<std::size_t>(441, samples.size() - i)), readings);
        }
        ASSERT_GT(readings.size(), before) << "no readings after the hole";
        const double hole_end = static_cast<double>(hole_start + hole) / rate;
        EXPECT_GT(readings[before].seconds, hole_end);
        EXPECT_LE(readings[before].seconds, hole_end + 0.3);
        for (std::size_t i = before; i < readings.size(); ++i) {
          EXPECT_LT(std::abs(cents_between(readings[i].frequency, frequency)), 1.0)
              << "at " << readings[i].seconds << " s";
          EXPECT_LT(std::abs(cents_between(readings[i].frequency, last_before)), 1.0)
              << "at " << readings[i].seconds << " s";
        }
        const double end = static_cast<double>(samples.size()) / rate;
        EXPECT_GE(static_cast<double>(readings.size() - before), 20.0 * (end - hole_end - 0.3));
        // The time of a reading counts the hole: the last is at the end of the input.
        EXPECT_NEAR(readings.back().seconds, end, 0.021);
      }
    }
  }
}

// A hole hides what happened within it: the note plucked there (another note, or the octave
// of the one before, quieter than it was) is read after the hole, as itself and never as the
// note before; a note that stopped there is not read at all.
TEST(Skip, ANoteChangedWithinAHoleIsReadAsItself) {
  const double rate = 48000.0;
  SyntheticNote before;
  before.first_partial = 110.0;
  before.decay = 1e9;
  before.length = 1.2;
  const std::vector<float> first = render(before);
  const std::size_t hole = 4800;  // 100 ms
  for (const double next : {146.832, 220.0, 55.0, 0.0}) {
    SCOPED_TRACE(next);
    // Plucked in the middle of the hole, at a third of the level the note before had.
    SyntheticNote after;
    after.first_partial = next > 0.0 ? next : 110.0;
    after.pluck = next > 0.0;
    after.silence = 0.0;
    after.length = 1.5;
    after.seed = 2;
    std::vector<float> second = render(after);
    second.erase(second.begin(), second.begin() + hole / 2);
    for (float& sample : second) {
      sample *= 0.3F;
    }
    PitchEngine engine(rate);
    std::vector<PitchReading> readings;
    engine.feed(first, readings);
    const std::size_t heard_before = readings.size();
    ASSERT_GT(heard_before, 0U);
    engine.skip(hole);
    engine.feed(second, readings);
    const double hole_end = static_cast<double>(first.size() + hole) / rate;
    if (next == 0.0) {
      EXPECT_EQ(readings.size(), heard_before) << "a reading after the note stopped";
      continue;
    }
    ASSERT_GT(readings.size(), heard_before);
    EXPECT_LE(readings[heard_before].seconds, hole_end + 0.3);
    for (std::size_t i = heard_before; i < readings.size(); ++i) {
      EXPECT_LT(std::abs(cents_between(readings[i].frequency, next)), 50.0)
          << readings[i].frequency << " Hz at " << readings[i].seconds << " s";
    }
  }
}

// A note plucked again, and a new note plucked while the last still rings: the readings follow
// each pluck within the first-reading time.
TEST(Onsets, FollowsEachNewPluck) {
  const double rate = 48000.0;
  SyntheticNote first;
  first.first_partial = 110.0;
  first.length = 1.0;
  SyntheticNote second = first;  // 1 s long, as the first after its silence
  second.first_partial = 146.832;
  second.silence = 0.0;
  second.seed = 2;
  SyntheticNote again = second;
  again.seed = 3;
  std::vector<float> samples = render(first);
  // The first note rings on under the second, at its level at 1.3 s.
  const std::vector<float> tail = [&] {
    SyntheticNote ringing = first;
    ringing.silence = 0.0;
    ringing.length = 2.0;
    ringing.noise_db = -120.0;
    std::vector<float> t = render(ringing);
    return std::vector<float>(t.begin() + static_cast<std::ptrdiff_t>(rate), t.end());
  }();
  std::vector<float> next = render(second);
  for (std::size_t i = 0; i < next.size() && i < tail.size(); ++i) {
    next[i] += 0.3F * tail[i];
  }
  samples.insert(samples.end(), next.begin(), next.end());
  const std::vector<float> third = render(again);
  samples.insert(samples.end(), third.begin(), third.end());
  const std::vector<PitchReading> readings = listen(samples, rate);
  struct Pluck {
    double at;
    double frequency;
  };
  const Pluck plucks[] = {{0.3, 110.0}, {1.3, 146.832}, {2.3, 146.832}};
  for (std::size_t p = 0; p < std::size(plucks); ++p) {
    const double end = p + 1 < std::size(plucks) ? plucks[p + 1].at : 1e9;
    const auto first_right = std::find_if(readings.begin(), readings.end(), [&](const auto& r) {
      return r.seconds > plucks[p].at && r.seconds < end &&
             std::abs(cents_between(r.frequency, plucks[p].frequency)) < 5.0;
    });
    ASSERT_NE(first_right, readings.end()) << "pluck " << p;
    EXPECT_LE(first_right->seconds - plucks[p].at, 0.1) << "pluck " << p;
    for (const PitchReading& r : readings) {
      if (r.seconds >= plucks[p].at + 0.1 && r.seconds < end) {
        EXPECT_LT(std::abs(cents_between(r.frequency, plucks[p].frequency)), 50.0)
            << "pluck " << p << " at " << r.seconds;
      }
    }
  }
}

}  // namespace

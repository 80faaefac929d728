// The strum engine on synthetic strums of exactly known pitches, fed in audio time: every string
// read within a cent or so of its first partial from 0.5 s after the strum, the strings that lie
// on a lower string's partials, strings left out never shown, a string far off read as itself,
// silence and a hole in the input.
#include "listen/engine/strum_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "listen/engine/cents.h"
#include "listen/engine/synthetic_strum.h"

namespace {

double pitch(int semitones_from_a4) { return 440.0 * std::exp2(semitones_from_a4 / 12.0); }

struct TestTuning {
  std::string name;
  std::vector<double> pitches;    // from the highest-numbered string to string 1
  std::vector<double> stiffness;  // each string's B: wound strings stretch less than plain ones
};

// Each string's B: wound strings stretch less than plain ones.
const TestTuning& standard() {
  static const TestTuning tuning{
      "standard",
      {pitch(-29), pitch(-24), pitch(-19), pitch(-14), pitch(-10), pitch(-5)},
      {8e-5, 7e-5, 6e-5, 1.6e-4, 1.3e-4, 1.0e-4}};
  return tuning;
}

const TestTuning& drop_d() {
  static const TestTuning tuning{
      "drop-d",
      {pitch(-31), pitch(-24), pitch(-19), pitch(-14), pitch(-10), pitch(-5)},
      {9e-5, 7e-5, 6e-5, 1.6e-4, 1.3e-4, 1.0e-4}};
  return tuning;
}

const TestTuning& bass() {
  static const TestTuning tuning{
      "bass", {pitch(-41), pitch(-36), pitch(-31), pitch(-26)}, {2.5e-4, 2e-4, 1.5e-4, 1.2e-4}};
  return tuning;
}

// `count` detunings in cents, each within ±`limit`, the same for the same `seed`.
std::vector<double> detunings(std::uint32_t seed, std::size_t count, double limit) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> detune(-limit, limit);
  std::vector<double> cents_off(count);
  for (double& c : cents_off) {
    c = detune(random);
  }
  return cents_off;
}

SyntheticStrum make_strum(const TestTuning& tuning, const std::vector<double>& detune_cents,
                          const std::vector<bool>& sounds, bool down, std::uint32_t seed) {
  SyntheticStrum strum;
  strum.down = down;
  strum.seed = seed;
  for (std::size_t i = 0; i < tuning.pitches.size(); ++i) {
    strum.strings.push_back(
        {tuning.pitches[i] * std::exp2(detune_cents[i] / 1200.0), tuning.stiffness[i], sounds[i]});
  }
  return strum;
}

std::vector<StrumReading> listen(const SyntheticStrum& strum, std::span<const double> tuning,
                                 std::size_t chunk = 480) {
  const std::vector<float> samples = render(strum);
  StrumEngine engine(strum.sample_rate, tuning);
  std::vector<StrumReading> readings;
  const std::span<const float> all(samples);
  for (std::size_t i = 0; i < all.size(); i += chunk) {
    engine.feed(all.subspan(i, std::min(chunk, all.size() - i)), readings);
  }
  return readings;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// What the readings of one strum say, against the strum's truth.
struct Heard {
  std::vector<double> errors;       // |cents| from 0.5 s on, every string
  std::vector<double> late;         // the same from 1.5 s on
  std::vector<std::string> faults;  // phantom strings and strings read far off
  double first_full = 1e9;          // seconds after the strum to the first reading of every string
  std::map<int, double> first;      // each string's first reading, seconds after the strum
};

std::string firsts(const Heard& heard) {
  std::string text = "first readings:";
  for (const auto& [number, seconds] : heard.first) {
    text += " " + std::to_string(number) + "@" + std::to_string(seconds).substr(0, 4);
  }
  return text;
}

// Reads a strum and checks each reading against the strings that sound. `watched`, if not
// empty, are the only strings whose errors are collected (every string is checked for phantoms).
Heard hear(const SyntheticStrum& strum, std::span<const double> tuning,
           const std::vector<int>& watched = {}) {
  const std::vector<StrumReading> readings = listen(strum, tuning);
  const auto count = static_cast<int>(tuning.size());
  int sounding = 0;
  for (const StrumString& s : strum.strings) {
    sounding += s.sounds ? 1 : 0;
  }
  Heard heard;
  for (const StrumReading& r : readings) {
    const double t = r.seconds - strum.silence;
    int sounding_read = 0;
    for (const StringPitch& s : r.strings) {
      const auto index = static_cast<std::size_t>(count - s.number);
      const StrumString& truth = strum.strings.at(index);
      if (!truth.sounds) {
        heard.faults.push_back("string " + std::to_string(s.number) + " left out but read at " +
                               std::to_string(t) + " s");
        continue;
      }
      ++sounding_read;
      heard.first.try_emplace(s.number, t);
      const double error = std::abs(cents_between(s.frequency, truth.first_partial));
      // Early readings may still be settling, but never a semitone off.
      if (error > 50.0) {
        heard.faults.push_back("string " + std::to_string(s.number) + " read " +
                               std::to_string(error) + " cents off at " + std::to_string(t) + " s");
      }
      const bool counted =
          watched.empty() || std::find(watched.begin(), watched.end(), s.number) != watched.end();
      if (counted && t >= 0.5) {
        heard.errors.push_back(error);
      }
      if (counted && t >= 1.5) {
        heard.late.push_back(error);
      }
    }
    if (sounding_read == sounding) {
      heard.first_full = std::min(heard.first_full, t);
    }
  }
  return heard;
}

std::string figures(const std::vector<double>& errors) {
  char text[96];
  static_cast<void>(std::snprintf(
      text, sizeof text, "%zu readings, median %.3f c, 99th percentile %.3f c, worst %.3f c",
      errors.size(), quantile(errors, 0.5), quantile(errors, 0.99), quantile(errors, 1.0)));
  return text;
}

// Every string of standard, drop-d and bass, each detuned by up to ±50 cents, down and up, at
// 48 and 44.1 kHz: from 0.5 s every string within a cent (median) and 3 cents (99th percentile),
// no string ever a semitone off, and every string read within 1.5 s of the strum (how soon,
// against the half second it should take, is the benchmark's to tell).
TEST(StrumEngine, ReadsEveryStringOfDetunedStrums) {
  // Enough strums that one hard one (two strings a few cents off each other's partials) does
  // not make the 99th percentile.
  constexpr int strums = 16;
  std::vector<double> first_full;
  std::uint32_t seed = 14;
  for (const TestTuning* tuning : {&standard(), &drop_d(), &bass()}) {
    std::vector<double> errors;
    for (int k = 0; k < strums; ++k) {
      const std::vector<double> cents_off = detunings(++seed, tuning->pitches.size(), 50.0);
      const bool down = k % 2 == 0;
      SyntheticStrum strum =
          make_strum(*tuning, cents_off, std::vector<bool>(tuning->pitches.size(), true), down,
                     static_cast<std::uint32_t>(k + 1));
      strum.sample_rate = k % 3 == 2 ? 44100.0 : 48000.0;
      const Heard heard = hear(strum, tuning->pitches);
      EXPECT_TRUE(heard.faults.empty())
          << tuning->name << " strum " << k << ": " << heard.faults.front();
      EXPECT_LE(heard.first_full, 1.5) << tuning->name << " strum " << k << " " << firsts(heard);
      first_full.push_back(heard.first_full);
      errors.insert(errors.end(), heard.errors.begin(), heard.errors.end());
    }
    std::printf("%s: %s\n", tuning->name.c_str(), figures(errors).c_str());
    EXPECT_LE(quantile(errors, 0.5), 1.0) << tuning->name;
    EXPECT_LE(quantile(errors, 0.99), 3.0) << tuning->name;
  }
  std::printf("every string read, after the strum: median %.2f s, worst %.2f s\n",
              quantile(first_full, 0.5), quantile(first_full, 1.0));
}

// Every string that a strum leaves out, in every way of leaving strings out, down and up, with
// the others within a few cents of their pitch: the B string then lies 2 cents from the low E's
// third partial and the high E on its fourth and on the A's third, and none may be shown.
TEST(StrumEngine, NeverShowsAStringLeftOut) {
  int phantoms = 0;
  for (unsigned mask = 1; mask < 63; ++mask) {
    std::vector<bool> sounds;
    for (unsigned i = 0; i < 6; ++i) {
      sounds.push_back((mask & (1U << i)) != 0);
    }
    const std::vector<double> cents_off = detunings(100 + mask, 6, 3.0);
    SyntheticStrum strum = make_strum(standard(), cents_off, sounds, mask % 2 == 0, mask);
    strum.length = 1.5;
    const Heard heard = hear(strum, standard().pitches);
    phantoms += heard.faults.empty() ? 0 : 1;
    EXPECT_TRUE(heard.faults.empty()) << "strings " << mask << ": " << heard.faults.front();
  }
  std::printf("strums with a string shown that was left out: %d of 62\n", phantoms);
}

// The strings that lie within a few cents of a lower string's partial, all strings in tune: from
// 0.5 s within 2 cents (median) and 5 (99th percentile), and from 1.5 s near a cent.
TEST(StrumEngine, PartsStringsOnALowerStringsPartials) {
  struct Case {
    const TestTuning* tuning;
    std::vector<int> strings;  // the strings near a lower string's partial
  };
  for (const Case& c : {Case{&standard(), {2, 1}}, Case{&drop_d(), {4}}}) {
    std::vector<double> errors;
    std::vector<double> late;
    for (const bool down : {true, false}) {
      const std::size_t count = c.tuning->pitches.size();
      const SyntheticStrum strum = make_strum(*c.tuning, std::vector<double>(count, 0.0),
                                              std::vector<bool>(count, true), down, down ? 3 : 4);
      const Heard heard = hear(strum, c.tuning->pitches, c.strings);
      EXPECT_TRUE(heard.faults.empty()) << c.tuning->name << ": " << heard.faults.front();
      errors.insert(errors.end(), heard.errors.begin(), heard.errors.end());
      late.insert(late.end(), heard.late.begin(), heard.late.end());
    }
    std::printf("%s, the strings on a lower string's partials: %s; from 1.5 s: %s\n",
                c.tuning->name.c_str(), figures(errors).c_str(), figures(late).c_str());
    EXPECT_LE(quantile(errors, 0.5), 2.0) << c.tuning->name;
    EXPECT_LE(quantile(errors, 0.99), 5.0) << c.tuning->name;
    // The aim is every reading within a cent from 1.5 s; the benchmark tells how near it comes.
    EXPECT_LE(quantile(late, 0.5), 1.0) << c.tuning->name;
  }
}

// One string between 50 and 100 cents off, the others in tune: it is read as itself, with its
// true cents, not as its neighbour nor as a partial of another.
TEST(StrumEngine, ReadsAStringFarOffAsItself) {
  for (std::size_t far = 0; far < 6; ++far) {
    for (const double off : {-95.0, -60.0, 70.0, 100.0}) {
      std::vector<double> cents_off(6, 0.0);
      cents_off[far] = off;
      SyntheticStrum strum = make_strum(standard(), cents_off, std::vector<bool>(6, true),
                                        far % 2 == 0, static_cast<std::uint32_t>(far + 20));
      strum.length = 1.5;
      const int number = 6 - static_cast<int>(far);
      const Heard heard = hear(strum, standard().pitches, {number});
      EXPECT_TRUE(heard.faults.empty())
          << "string " << number << " " << off << ": " << heard.faults.front();
      ASSERT_FALSE(heard.errors.empty()) << "string " << number << " " << off << " not read";
      EXPECT_LE(quantile(heard.errors, 0.5), 1.0) << "string " << number << " " << off;
    }
  }
}

// Mains hum under one string alone, from before the pluck to the end, 20 dB down: hum's harmonics
// name no string (at 50 Hz its 3rd, 6th and 9th lie 37 cents above D3, its 4th and 8th 35 cents
// above G3; at 60 Hz its 4th, 8th and 12th 49 cents under B3), before the pluck or while the
// string rings, and the string is read as without it.
TEST(StrumEngine, HumNamesNoString) {
  for (const TestTuning* tuning : {&standard(), &bass()}) {
    const std::size_t count = tuning->pitches.size();
    for (const double mains : {50.0, 60.0}) {
      for (std::size_t played = 0; played < count; ++played) {
        std::vector<bool> sounds(count, false);
        sounds[played] = true;
        const auto seed = static_cast<std::uint32_t>(40 + played);
        SyntheticStrum strum = make_strum(*tuning, detunings(seed, count, 3.0), sounds, true, seed);
        strum.extras = mains_hum(mains, 0.1);
        strum.length = 2.0;
        const int number = static_cast<int>(count - played);
        SCOPED_TRACE(tuning->name + ", " + std::to_string(mains) + " Hz, string " +
                     std::to_string(number));
        const Heard heard = hear(strum, tuning->pitches, {number});
        EXPECT_TRUE(heard.faults.empty()) << heard.faults.front();
        ASSERT_FALSE(heard.errors.empty()) << "the string was not read";
        EXPECT_LE(quantile(heard.errors, 0.5), 1.0);
      }
    }
  }
}

// Nothing is read from silence or from noise, whatever the tuning.
TEST(StrumEngine, ReadsNothingWithoutStrings) {
  for (const TestTuning* tuning : {&standard(), &bass()}) {
    const std::size_t count = tuning->pitches.size();
    SyntheticStrum strum = make_strum(*tuning, std::vector<double>(count, 0.0),
                                      std::vector<bool>(count, false), true, 5);
    const std::vector<float> noise = render(strum);
    StrumEngine engine(strum.sample_rate, tuning->pitches);
    std::vector<StrumReading> readings;
    engine.feed(std::vector<float>(48000, 0.0F), readings);
    engine.feed(noise, readings);
    EXPECT_TRUE(readings.empty()) << tuning->name << ": " << readings.size() << " readings";
  }
}

// A hole in the input (the listener held back): no reading spans it, and every string is read
// again after it, from what follows it alone, as well as before.
TEST(StrumEngine, ReadsAgainAfterAHoleAndNotAcrossIt) {
  const SyntheticStrum strum = make_strum(standard(), {-12.0, 5.0, 21.0, -30.0, 8.0, 40.0},
                                          std::vector<bool>(6, true), true, 9);
  const std::vector<float> samples = render(strum);
  const std::span<const float> all(samples);
  const auto at = [&](double seconds) {
    return static_cast<std::size_t>((strum.silence + seconds) * strum.sample_rate);
  };
  const double hole_start = 1.0;
  const double hole_end = 1.3;
  StrumEngine engine(strum.sample_rate, standard().pitches);
  std::vector<StrumReading> readings;
  engine.feed(all.first(at(hole_start)), readings);
  const std::size_t before = readings.size();
  engine.skip(at(hole_end) - at(hole_start));
  engine.feed(all.subspan(at(hole_end)), readings);
  ASSERT_GT(before, 0U);
  std::map<int, int> read_after;
  for (std::size_t i = before; i < readings.size(); ++i) {
    const double t = readings[i].seconds - strum.silence;
    // A window of the strum's sound after the hole must part the strings before any is read.
    EXPECT_GE(t, hole_end + 0.2) << "a reading at " << t << " s spans the hole";
    for (const StringPitch& s : readings[i].strings) {
      const double truth = strum.strings.at(static_cast<std::size_t>(6 - s.number)).first_partial;
      EXPECT_LE(std::abs(cents_between(s.frequency, truth)), 3.0)
          << "string " << s.number << " at " << t;
      ++read_after[s.number];
    }
  }
  EXPECT_EQ(read_after.size(), 6U) << "strings read after the hole";
}

}  // namespace

// The engines fed what is not sound (NaN, infinite and absurd samples, denormals) and sound that
// starts with the input: a run that is not sound is a hole, read after as a hole is, denormals
// are silence, a pure tone from the first sample is read as itself only, and a note back after a
// dropout is read in tune from the step into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "listen/engine/cents.h"
#include "listen/engine/pitch_engine.h"
#include "listen/engine/pitch_readings.h"
#include "listen/engine/strum_engine.h"
#include "listen/engine/synthetic_note.h"
#include "listen/engine/synthetic_strum.h"

namespace {

constexpr float NAN_SAMPLE = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// The open strings of standard tuning, low E to high E, in Hz.
constexpr std::array<double, 6> STANDARD = {82.4069, 110.0, 146.832, 195.998, 246.942, 329.628};

// A steady note with a run of `values` (cycled) of `count` samples at 1.5 s.
struct Holed {
  std::vector<float> samples;
  double hole_start;
  double hole_end;
};

Holed with_run(const SyntheticNote& note, const std::vector<float>& values, std::size_t count) {
  Holed holed{render(note), 0.0, 0.0};
  const auto start = static_cast<std::size_t>(1.5 * note.sample_rate) + 123;
  for (std::size_t i = 0; i < count; ++i) {
    holed.samples[start + i] = values[i % values.size()];
  }
  holed.hole_start = static_cast<double>(start) / note.sample_rate;
  holed.hole_end = static_cast<double>(start + count) / note.sample_rate;
  return holed;
}

// `played` with a gap of `gap` zeros at sample `cut`, the sound coming back where it left off.
std::vector<float> with_gap(const std::vector<float>& played, std::size_t cut, std::size_t gap) {
  std::vector<float> samples(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(cut));
  samples.resize(cut + gap, 0.0F);
  samples.insert(samples.end(), played.begin() + static_cast<std::ptrdiff_t>(cut), played.end());
  return samples;
}

// A run of samples that are not sound in a steady note is a hole: no reading from within it, and
// readings again once the window holds 6½ of the note's periods after it (its partials parted,
// so their phases are all but free of each other's lobes) and a hop more, each in tune to a tenth
// of a cent. For the low E string (E2) and above that is within 100 ms of the sound's return.
// The note's noise is 50 dB down, as a tone generator's: 30 dB down, the few frames of the phase
// tracks begun after the hole read E1 up to 0.11 cents off (as a hole of lost capture does; the
// skip tests hold a cent).
TEST(NotSound, ARunOfItInASteadyNoteIsAHole) {
  struct Run {
    const char* name;
    std::vector<float> values;
  };
  const Run runs[] = {
      {"NaN", {NAN_SAMPLE}},
      {"+Inf", {INF}},
      {"both infinities and NaN", {INF, -INF, NAN_SAMPLE}},
      {"past the loudest sample", {3e38F, -2.2e9F, 1e30F}},
  };
  for (const double rate : {44100.0, 48000.0}) {
    for (const double frequency : {41.2034, 82.4069, 110.0, 329.628}) {
      for (const std::size_t count : {std::size_t{1}, std::size_t{100}, std::size_t{4800}}) {
        for (const Run& run : runs) {
          SyntheticNote note;
          note.sample_rate = rate;
          note.first_partial = frequency;
          note.stiffness = 1e-4;
          note.decay = 1e9;
          note.length = 3.0;
          note.noise_db = -50.0;
          const Holed holed = with_run(note, run.values, count);
          SCOPED_TRACE(std::string(run.name) + " x" + std::to_string(count) + ", " +
                       std::to_string(frequency) + " Hz, " + std::to_string(rate) + " Hz");
          const std::vector<PitchReading> readings = listen(holed.samples, rate);
          const auto after = std::find_if(readings.begin(), readings.end(), [&](const auto& r) {
            return r.seconds > holed.hole_start;
          });
          ASSERT_NE(after, readings.end()) << "no reading after the hole";
          EXPECT_GT(after->seconds, holed.hole_end);
          constexpr double resume_periods = 6.5;
          constexpr double low_e = 82.4;
          const double hop = 0.01;
          const double resumed = frequency >= low_e ? 0.1 : resume_periods / frequency + 2.0 * hop;
          EXPECT_LE(after->seconds - holed.hole_end, resumed);
          for (auto r = after; r != readings.end(); ++r) {
            EXPECT_LE(std::abs(cents_between(r->frequency, frequency)), 0.1) << "at " << r->seconds;
          }
        }
      }
    }
  }
}

// The same holes fed one sample at a time, and as one block, give the same readings: where a
// block ends does not move a hole.
TEST(NotSound, HolesDoNotDependOnTheBlocks) {
  SyntheticNote note;
  note.first_partial = 110.0;
  note.decay = 1e9;
  note.length = 2.0;
  const Holed holed = with_run(note, {NAN_SAMPLE, 0.1F, INF}, 300);
  const std::vector<PitchReading> whole = listen(holed.samples, 48000.0, holed.samples.size());
  ASSERT_FALSE(whole.empty());
  for (const std::size_t chunk : {1, 7, 4097}) {
    const std::vector<PitchReading> cut = listen(holed.samples, 48000.0, chunk);
    ASSERT_EQ(cut.size(), whole.size()) << chunk;
    for (std::size_t i = 0; i < cut.size(); ++i) {
      EXPECT_EQ(cut[i].seconds, whole[i].seconds);
      EXPECT_EQ(cut[i].frequency, whole[i].frequency);
    }
  }
}

// Denormals are the last bits of a fade: zeros, not what is not sound. A run of them in a steady
// note reads as a run of zeros there does: one alone as the wave passing through zero, read on
// through where a NaN would pause the readings for 6½ of the note's periods, and a hundred as
// the dropout that many zeros are.
TEST(NotSound, DenormalsAreZeros) {
  SyntheticNote note;
  note.first_partial = 329.628;
  note.decay = 1e9;
  note.length = 2.5;
  const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0F;
  for (const std::size_t count : {std::size_t{1}, std::size_t{100}}) {
    SCOPED_TRACE(std::to_string(count) + " denormals");
    const Holed with_denormals = with_run(note, {denormal, -denormal}, count);
    const Holed with_zeros = with_run(note, {0.0F}, count);
    const std::vector<PitchReading> heard = listen(with_denormals.samples, 48000.0);
    const std::vector<PitchReading> expected = listen(with_zeros.samples, 48000.0);
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i].seconds, expected[i].seconds);
      EXPECT_EQ(heard[i].frequency, expected[i].frequency);
    }
    const double hop = 0.01;
    for (std::size_t i = 1; i < heard.size() && count == 1; ++i) {
      if (heard[i].seconds > 1.0) {
        EXPECT_LE(heard[i].seconds - heard[i - 1].seconds, 2.0 * hop + 1e-9)
            << "a pause at " << heard[i].seconds;
      }
    }
  }
}

// A pure tone from the input's first sample, at any level a file may hold: every reading names
// it. (As the window grows from the start, its side lobes sweep past where a note an octave down
// would have its first and third partials, and were named so.)
TEST(FromTheFirstSample, APureToneIsReadAsItselfOnly) {
  for (const double rate : {1000.0, 8000.0, 44100.0, 48000.0, 96000.0}) {
    for (const double frequency : {55.0, 82.4069, 110.0, 146.832, 196.0, 329.628}) {
      for (const double level : {0.5, 3e5}) {
        SCOPED_TRACE(std::to_string(frequency) + " Hz at " + std::to_string(rate) + " Hz, level " +
                     std::to_string(level));
        std::vector<float> samples(static_cast<std::size_t>(1.5 * rate));
        for (std::size_t i = 0; i < samples.size(); ++i) {
          samples[i] = static_cast<float>(
              level * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
        }
        const std::vector<PitchReading> readings = listen(samples, rate);
        ASSERT_FALSE(readings.empty());
        EXPECT_LE(readings.front().seconds, frequency < 60.0 ? 0.15 : 0.1);
        for (const PitchReading& r : readings) {
          EXPECT_LT(std::abs(cents_between(r.frequency, frequency)), 50.0)
              << r.frequency << " Hz at " << r.seconds << " s";
        }
      }
    }
  }
}

// A constant offset from the first sample (a run of samples held at full scale, as a damaged file
// holds) has no pitch, and nothing is read of it. Its window's lobe stands at 0 Hz, under the
// band, with side lobes in it whose phases do not turn: these were once measured as a partial of
// 0 Hz, giving a reading of NaN (found by the engine's fuzz target), and read as a low note.
TEST(FromTheFirstSample, AConstantOffsetIsNoNote) {
  for (const double rate : {1000.0, 8000.0, 34064.0, 48000.0}) {
    for (const float level : {1.0F, -1.0F, 3e5F}) {
      SCOPED_TRACE(std::to_string(level) + " at " + std::to_string(rate) + " Hz");
      const std::vector<float> samples(static_cast<std::size_t>(1.5 * rate), level);
      for (const PitchReading& r : listen(samples, rate, 513)) {
        ADD_FAILURE() << r.frequency << " Hz at " << r.seconds << " s";
      }
    }
  }
}

// The strum engine: a run that is not sound in a strum is a hole, never read across; the strings
// are read again after it.
TEST(NotSound, AStrumIsReadAgainAfterAHole) {
  SyntheticStrum strum;
  for (const double pitch : STANDARD) {
    strum.strings.push_back({pitch, 1e-4, true});
  }
  strum.decay = 1e9;
  std::vector<float> samples = render(strum);
  const auto start = static_cast<std::size_t>(1.5 * strum.sample_rate);
  const std::size_t count = 480;
  std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(start), count, NAN_SAMPLE);
  const double hole_start = static_cast<double>(start) / strum.sample_rate;
  const double hole_end = static_cast<double>(start + count) / strum.sample_rate;
  StrumEngine engine(strum.sample_rate, STANDARD);
  std::vector<StrumReading> readings;
  for (std::size_t i = 0; i < samples.size(); i += 960) {
    engine.feed(
        std::span<const float>(samples).subspan(i, std::min<std::size_t>(960, samples.size() - i)),
        readings);
  }
  ASSERT_FALSE(readings.empty());
  bool after = false;
  for (const StrumReading& r : readings) {
    // A strum reading uses 100 ms of sound at the least, all of it after the hole.
    EXPECT_FALSE(r.seconds > hole_start && r.seconds < hole_end + 0.1) << r.seconds;
    if (r.seconds > hole_end && r.strings.size() == STANDARD.size()) {
      after = true;
      for (const StringPitch& string : r.strings) {
        EXPECT_LT(
            std::abs(cents_between(string.frequency, STANDARD[STANDARD.size() - string.number])),
            1.0);
      }
    }
  }
  EXPECT_TRUE(after) << "no full reading after the hole";
}

// A chord ringing on across a hole is read again without a jump: from the short windows after the
// hole, strings read up to 6 cents off, where before it and from a whole window they read within
// a cent or two.
TEST(NotSound, AChordRingingOnAcrossAHoleReadsNoJump) {
  const std::array<double, 6> cents = {-22.0, -3.0, -10.0, -6.5, -14.0, 5.0};
  SyntheticStrum strum;
  strum.down = false;
  for (std::size_t i = 0; i < STANDARD.size(); ++i) {
    strum.strings.push_back({STANDARD[i] * std::exp2(cents[i] / 1200.0), 1e-4, true});
  }
  const std::vector<float> played = render(strum);
  for (const double hole_at : {1.1, 1.3, 1.5, 1.8}) {
    for (const double hole_seconds : {0.05, 0.2, 0.6}) {
      SCOPED_TRACE(std::to_string(hole_seconds) + " s at " + std::to_string(hole_at) + " s");
      std::vector<float> samples = played;
      const auto start = static_cast<std::ptrdiff_t>(hole_at * strum.sample_rate);
      std::fill_n(samples.begin() + start,
                  static_cast<std::ptrdiff_t>(hole_seconds * strum.sample_rate), NAN_SAMPLE);
      StrumEngine engine(strum.sample_rate, STANDARD);
      std::vector<StrumReading> readings;
      engine.feed(samples, readings);
      for (const StrumReading& r : readings) {
        if (r.seconds < hole_at) {
          continue;
        }
        for (const StringPitch& string : r.strings) {
          const std::size_t i = STANDARD.size() - static_cast<std::size_t>(string.number);
          EXPECT_LT(std::abs(cents_between(string.frequency, strum.strings[i].first_partial)), 2.0)
              << "string " << string.number << " at " << r.seconds;
        }
      }
    }
  }
}

// A gap of zeros in a held note, as a starved player or capture leaves (the server fills it with
// zeros, and the note comes back where it left off, late): from 2 ms to a quarter of a second it
// is a hole, past that a silence the note comes back from. A window across the gap read one of
// 5 ms 23 semitones off.
TEST(StepIntoSound, AGapInANoteIsNoJump) {
  SyntheticNote note;
  note.first_partial = 110.0 * std::pow(2.0, 7.0 / 1200.0);  // an A2 7 cents sharp
  note.stiffness = 1e-4;
  note.decay = 60.0;
  note.length = 2.0;
  note.noise_db = -50.0;
  const std::vector<float> played = render(note);
  for (const std::size_t gap : {96, 240, 1024, 4096, 11520, 12480, 19200}) {
    for (const std::size_t shift : {0, 97, 240, 401}) {
      const std::size_t cut = 48000 + shift;
      const std::vector<float> samples = with_gap(played, cut, gap);
      const double back = static_cast<double>(cut + gap) / note.sample_rate;
      SCOPED_TRACE("a gap of " + std::to_string(gap) + " samples, back at " + std::to_string(back) +
                   " s");
      const std::vector<PitchReading> readings = listen(samples, note.sample_rate);
      const auto after = std::find_if(readings.begin(), readings.end(),
                                      [&](const PitchReading& r) { return r.seconds > back; });
      ASSERT_NE(after, readings.end()) << "no reading after the gap";
      EXPECT_LE(after->seconds - back, 0.1);
      // Past a quarter of a second the gap is the note stopped dead, which the readings in it
      // may show: the note is judged up to the gap and from its return.
      const double gone = static_cast<double>(cut) / note.sample_rate;
      for (const PitchReading& r : readings) {
        if (r.seconds <= gone || r.seconds > back) {
          EXPECT_LE(std::abs(cents_between(r.frequency, note.first_partial)), 0.2)
              << "at " << r.seconds;
        }
      }
    }
  }
}

// A note that drops out and comes back where it left off (a starved player, a loose cable) comes
// back mid-waveform, somewhere in a hop. Its frames start at the step into sound, not at the
// hop's start: silence before the step, inside the frame, read the low E up to 5 cents off for
// a tenth of a second (and live, through a starved player, 10).
TEST(StepIntoSound, ANoteBackAfterADropoutIsReadInTune) {
  SyntheticNote note;
  note.first_partial = 81.8375;  // a low E 12 cents flat
  note.stiffness = 1e-4;
  note.decay = 4.0;
  note.length = 2.5;
  note.noise_db = -50.0;
  const std::vector<float> played = render(note);
  const std::size_t gap = 13777;  // 0.287 s
  for (const std::size_t shift : {0, 97, 240, 401}) {
    const std::size_t cut = 48000 + shift;
    const std::vector<float> samples = with_gap(played, cut, gap);
    const double back = static_cast<double>(cut + gap) / note.sample_rate;
    SCOPED_TRACE("back at " + std::to_string(back) + " s");
    const std::vector<PitchReading> readings = listen(samples, note.sample_rate);
    const auto after = std::find_if(readings.begin(), readings.end(),
                                    [&](const PitchReading& r) { return r.seconds > back; });
    ASSERT_NE(after, readings.end()) << "no reading after the dropout";
    EXPECT_LE(after->seconds - back, 0.1);
    for (auto r = after; r != readings.end(); ++r) {
      EXPECT_LE(std::abs(cents_between(r->frequency, note.first_partial)), 0.5)
          << "at " << r->seconds;
    }
  }
}

}  // namespace

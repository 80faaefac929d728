// Each of the listener's engines fed arbitrary sound: blocks of raw float samples (NaN, infinite,
// huge and denormal values among them), tones and chords it could read, holes between them, in
// blocks of any size, at any sample rate file mode reads, against a plain model of its readings:
// every field finite and within what the engine can name, strum strings of the tuning in order,
// and TIME in order, never past the sound fed nor spanning a hole.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "listen/engine/pitch_engine.h"
#include "listen/engine/sample_guard.h"
#include "listen/engine/strum_engine.h"
#include "listen/tunings.h"

namespace {

// The most sound one input may feed, so that each runs within a second at any rate under the
// sanitizers (the slowest an hour of fuzzing found, a strum, takes 0.8 s).
constexpr std::size_t MOST_SAMPLES = std::size_t{1} << 16;
// The single-note engine looks for notes from 25 Hz to 1400 Hz; a reading is the note's first
// partial as its phases measure it, which may lie a little off what the peaks made.
constexpr double LOWEST_NOTE = 20.0;
constexpr double HIGHEST_NOTE = 1600.0;
// The strum engine looks for each string within 105 cents of its pitch.
constexpr double STRING_CENTS = 105.0;
// The shortest stretch of sound either engine reads from, after a hole: 30 ms (single note) and
// 100 ms (strum).
constexpr double PITCH_LEAST_SECONDS = 0.03;
constexpr double STRUM_LEAST_SECONDS = 0.1;

// The input, read a field at a time; past its end every field reads as zeros.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  std::uint32_t take(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      value = value << 8U | (at_ < bytes_.size() ? bytes_[at_] : 0U);
      ++at_;
    }
    return value;
  }
  float take_float() {
    const std::uint32_t bits = take(4);
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// What the model says of a sample, on its own terms: sound is finite and no larger than an
// integer sample of any width.
bool sound(float sample) { return std::isfinite(sample) && std::fabs(sample) <= 2147483648.0F; }

// The sound fed so far, in samples, and the holes in it (each from its first sample to the one
// after it), in order; the start of the input counts as one.
struct Fed {
  std::uint64_t samples = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> holes{{0, 0}};
  double last_time = 0.0;

  void hole(std::uint64_t start, std::uint64_t end) {
    if (holes.back().second == start) {
      holes.back().second = end;
    } else {
      holes.emplace_back(start, end);
    }
  }
};

void check_time(double seconds, const Fed& fed, double rate, double least_seconds) {
  check(std::isfinite(seconds), "TIME finite");
  check(seconds >= fed.last_time, "TIME in order");
  // Within half a sample, as TIME is a count of samples over the rate.
  const double half_sample = 0.5 / rate;
  check(seconds <= static_cast<double>(fed.samples) / rate + half_sample,
        "TIME within the sound fed");
  // The last hole that began before the reading's last sample ended at least the shortest
  // stretch the engine reads from before it.
  const auto after = std::lower_bound(
      fed.holes.begin(), fed.holes.end(), seconds - half_sample,
      [&](const auto& hole, double time) { return static_cast<double>(hole.first) / rate < time; });
  check(after != fed.holes.begin(), "a reading after the start");
  const std::uint64_t last_end = std::prev(after)->second;
  check(seconds >= static_cast<double>(last_end) / rate + least_seconds - half_sample,
        "no reading spans a hole");
}

// One of the two engines, fed and checked.
class Listener {
 public:
  Listener(bool strum, double rate, std::vector<double> open_strings)
      : rate_(rate), open_strings_(std::move(open_strings)) {
    if (strum) {
      strum_.emplace(rate, open_strings_);
    } else {
      pitch_.emplace(rate);
    }
  }

  std::uint64_t fed() const { return fed_.samples; }

  void feed(std::span<const float> samples) {
    for (const float sample : samples) {
      if (!sound(sample)) {
        fed_.hole(fed_.samples, fed_.samples + 1);
      }
      ++fed_.samples;
    }
    if (strum_) {
      strum_readings_.clear();
      strum_->feed(samples, strum_readings_);
      check_strums();
    } else {
      pitch_readings_.clear();
      pitch_->feed(samples, pitch_readings_);
      check_pitches();
    }
  }

  void skip(std::size_t count) {
    fed_.hole(fed_.samples, fed_.samples + count);
    fed_.samples += count;
    if (strum_) {
      strum_->skip(count);
    } else {
      pitch_->skip(count);
    }
  }

 private:
  void check_pitches() {
    for (const PitchReading& reading : pitch_readings_) {
      check_time(reading.seconds, fed_, rate_, PITCH_LEAST_SECONDS);
      fed_.last_time = reading.seconds;
      check(std::isfinite(reading.frequency), "frequency finite");
      check(reading.frequency >= LOWEST_NOTE && reading.frequency <= HIGHEST_NOTE,
            "frequency a note the engine names");
      check(reading.frequency < 0.5 * rate_, "frequency under half the rate");
    }
  }

  void check_strums() {
    const auto count = static_cast<int>(open_strings_.size());
    for (const StrumReading& reading : strum_readings_) {
      check_time(reading.seconds, fed_, rate_, STRUM_LEAST_SECONDS);
      fed_.last_time = reading.seconds;
      check(!reading.strings.empty(), "a strum reading has a string");
      int last_number = count + 1;
      for (const StringPitch& string : reading.strings) {
        check(string.number >= 1 && string.number <= count, "a string of the tuning");
        check(string.number < last_number, "strings in order, highest-numbered first, once each");
        last_number = string.number;
        check(std::isfinite(string.frequency) && string.frequency > 0.0, "frequency finite");
        const double open = open_strings_[static_cast<std::size_t>(count - string.number)];
        check(std::fabs(1200.0 * std::log2(string.frequency / open)) <= STRING_CENTS,
              "a string read near its own pitch");
      }
    }
  }

  double rate_;
  std::vector<double> open_strings_;
  // One of the two.
  std::optional<PitchEngine> pitch_;
  std::optional<StrumEngine> strum_;
  std::vector<PitchReading> pitch_readings_;
  std::vector<StrumReading> strum_readings_;
  Fed fed_;
};

// Values that are not sound, or only just are, for runs of them.
constexpr float ODD_VALUES[] = {
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    2147483648.0F,
    2147483904.0F,
    0.0F,
    1.0F,
    -1.0F,
    3e5F,
    1e-30F,
};

// A plucked note: `partials` harmonics of `frequency`, falling as 1/n, decaying by e in
// `decay` seconds, at `amplitude`.
struct Pluck {
  double frequency;
  int partials;
  double decay;
  double amplitude;
};

float pluck_sample(const std::vector<Pluck>& plucks, double t) {
  double value = 0.0;
  for (const Pluck& p : plucks) {
    const double envelope = p.amplitude * std::exp(-t / p.decay);
    for (int n = 1; n <= p.partials; ++n) {
      value += envelope / n * std::sin(2.0 * std::numbers::pi * n * p.frequency * t);
    }
  }
  return static_cast<float>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader input(std::span<const std::uint8_t>(data, size));
  const std::uint32_t choice = input.take(1);
  const bool strum = (choice & 1U) != 0;
  const std::span<const Tuning> all = tunings();
  const Tuning& tuning = all[(choice >> 1U) % all.size()];
  constexpr std::uint32_t rates = HIGHEST_SAMPLE_RATE - LOWEST_SAMPLE_RATE + 1;
  const auto rate = static_cast<double>(LOWEST_SAMPLE_RATE + input.take(3) % rates);
  const double a4 = 400.0 + 80.0 * input.take(1) / 255.0;
  const std::vector<double> open_strings = string_pitches(tuning, a4);
  Listener listener(strum, rate, open_strings);

  std::vector<float> block;
  while (!input.done() && listener.fed() < MOST_SAMPLES) {
    const std::uint32_t operation = input.take(1);
    // The block size the sound is fed in: 1 to 4096 samples.
    const std::size_t piece = 1 + input.take(2) % 4096;
    const std::size_t room = MOST_SAMPLES - listener.fed();
    block.clear();
    switch (operation % 5) {
      case 0: {  // raw samples, any bits
        const std::size_t count = std::min<std::size_t>(room, input.take(1));
        for (std::size_t i = 0; i < count; ++i) {
          block.push_back(input.take_float());
        }
        break;
      }
      case 1: {  // a run of one odd value
        const float value = ODD_VALUES[input.take(1) % std::size(ODD_VALUES)];
        block.assign(std::min<std::size_t>(room, input.take(2)), value);
        break;
      }
      case 2: {  // a hole
        listener.skip(input.take(3) % (MOST_SAMPLES + 1));
        continue;
      }
      case 3:    // a plucked note
      case 4: {  // a chord of the tuning's strings, each detuned
        std::vector<Pluck> plucks;
        const double decay = 0.05 + input.take(1) / 25.0;
        const double amplitude =
            std::pow(10.0, (static_cast<double>(input.take(1)) - 200.0) / 20.0);
        if (operation % 5 == 3) {
          const double frequency = 20.0 + input.take(2) % 2000;
          plucks.push_back({frequency, 1 + static_cast<int>(input.take(1) % 8), decay, amplitude});
        } else {
          const std::uint32_t strings = input.take(1);
          for (std::size_t i = 0; i < open_strings.size(); ++i) {
            if ((strings >> i & 1U) != 0) {
              const double cents = static_cast<double>(input.take(1)) - 128.0;
              plucks.push_back({open_strings[i] * std::exp2(cents / 1200.0), 6, decay, amplitude});
            }
          }
        }
        const std::size_t count = std::min<std::size_t>(room, std::size_t{64} * input.take(2));
        for (std::size_t i = 0; i < count; ++i) {
          block.push_back(pluck_sample(plucks, static_cast<double>(i) / rate));
        }
        break;
      }
    }
    for (std::size_t at = 0; at < block.size(); at += piece) {
      listener.feed(std::span<const float>(block).subspan(at, std::min(piece, block.size() - at)));
    }
  }
  return 0;
}

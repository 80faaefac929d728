#include "listen/engine/strum_engine.h"

#include <cmath>

#include "listen/engine/frame_pipeline.h"
#include "listen/engine/harmonic_match.h"
#include "listen/engine/sample_guard.h"
#include "listen/engine/strum_follower.h"
#include "listen/engine/strum_measure.h"

// How the strum engine hears every string at once, frame by frame (a frame every 20 ms of audio):
// a Blackman-windowed FFT of the samples since the last onset, up to ~0.7 s of them (a strum's
// strings have partials a few hertz apart: standard tuning's B string lies 2 cents from the low
// E's third partial, and only a long window parts them); in it, what each string's partials are
// and whose (strum_measure); and from frame to frame, which strings sound and which readings are
// shown (strum_follower).

namespace {

constexpr double LOWEST_HZ = 25.0;
// The highest first partial a series is followed from: over any string of the tunings (a
// ukulele's A4 is 440 Hz), with room.
constexpr double HIGHEST_HZ = 2000.0;
constexpr FrameSettings FRAMES{
    .hop_seconds = 0.02,
    .frame_seconds = 0.6,
    // No string is named before its partials stand apart this long.
    .min_frame_seconds = 0.1,
    .lowest_hz = LOWEST_HZ,
    .top_hz = 5000.0,
    .floor_frames = 2,           // 40 ms
    .onset_history_hops = 5,     // 100 ms
    .onset_refractory_hops = 3,  // 60 ms
    // None dropped: over a long frame a strum's upper partials stand 60 dB and more under its
    // loudest, and are measured.
    .side_lobes = 0.0,
    // A chord that rings on across a hole (lost capture) is read again from a window nearly
    // whole: from the short windows after it, strings read up to 6 cents off their readings
    // before it.
    .min_frame_after_hole_seconds = 0.6,
};

}  // namespace

struct StrumEngine::State {
  State(double rate, std::span<const double> open_strings)
      : sample_rate(rate),
        guard(rate),
        pipeline(rate, FRAMES),
        measure(rate, open_strings,
                {LOWEST_HZ, HIGHEST_HZ, pipeline.top_hz(), 0.0, StrumMeasure::MAX_PARTIALS}),
        follower(open_strings),
        strings(static_cast<int>(open_strings.size())) {}

  double sample_rate;
  SampleGuard guard;
  FramePipeline pipeline;
  StrumMeasure measure;
  StrumFollower follower;
  int strings;
  std::vector<StringShown> shown;
};

StrumEngine::StrumEngine(double sample_rate, std::span<const double> open_strings)
    : state_(std::make_unique<State>(sample_rate, open_strings)) {}

StrumEngine::~StrumEngine() = default;

void StrumEngine::feed(std::span<const float> samples, std::vector<StrumReading>& readings) {
  State& state = *state_;
  const auto analyse = [&](const Frame& frame) {
    if (frame.onset) {
      state.measure.restart();
      state.follower.restart();
    }
    if (!frame.analysed) {
      return;
    }
    const std::span<const StringFindings> findings =
        state.measure.find(frame, state.follower.followed());
    state.shown.clear();
    state.follower.next(frame.index, static_cast<double>(frame.length) / state.sample_rate,
                        findings, state.measure, state.shown);
    if (state.shown.empty()) {
      return;
    }
    StrumReading reading{frame.seconds, {}};
    for (const StringShown& string : state.shown) {
      reading.strings.push_back({state.strings - static_cast<int>(string.index), string.frequency});
    }
    readings.push_back(std::move(reading));
  };
  // Samples that are not sound (NaN, infinite, absurd) and dropouts are a hole, as lost capture
  // is.
  state.guard.split(
      samples, [&](std::span<const float> sound) { state.pipeline.feed(sound, analyse); },
      [&](std::size_t missing) { skip(missing); });
}

// Nothing before a hole is joined with what comes after it (see the single-note engine): the
// window starts again after it.
void StrumEngine::skip(std::size_t frames) {
  state_->pipeline.skip(frames);
  state_->measure.restart();
  state_->follower.restart();
}

#include "listen/engine/pitch_engine.h"

#include "listen/engine/frame_pipeline.h"
#include "listen/engine/harmonic_match.h"
#include "listen/engine/note_follower.h"
#include "listen/engine/note_measure.h"
#include "listen/engine/sample_guard.h"

// How the engine hears a note, frame by frame (a frame every 10 ms of audio):
//
// 1. A Blackman-windowed FFT of the samples since the last onset, up to ~170 ms of them (the power
//    of two at or above 0.16 s): long enough to part the partials of B0, 31 Hz apart, by five
//    bins. Just after a pluck the window holds only the new note, so it is named as soon as it
//    has sounded three of its periods, with nothing of what rang before (frame_pipeline).
// 2. The peaks that stand 12 dB above the local noise floor are the partials' candidates; a note
//    needs some 16 dB clear, which noise almost never makes, and three such in a harmonic series
//    never.
// 3. The note is the harmonic series, stretched as a stiff string's, that best explains the
//    peaks, judged on all its partials so that a weak fundamental, a string ringing in
//    sympathy or a lone component an octave down do not move its octave (harmonic_match).
// 4. Each partial's phase at its peak bin is unwrapped from frame to frame: a steady partial's
//    phase turns by exactly 2π·f·H per hop of H seconds between two frames with the same
//    window, whatever the note's decay does (an exponential decay only scales the bins). A
//    line through a partial's phases over up to half a second gives its frequency to a small
//    fraction of a cent. Both frames of a pair start after the onset, so the pluck never bends
//    the turn (partial_track).
// 5. The stiff-string model f_n = n·f0·√(1 + B·n²) is fitted by weighted least squares over the
//    partials' frequencies (string_fit), and the reading is the first partial f0·√(1 + B).
// Steps 2 to 5 are what a frame measures (note_measure); which note sounds, when it starts and
// ends, and which readings are shown are decided over time by the note follower.

namespace {

constexpr double LOWEST_F0 = 25.0;     // under B0 (30.9 Hz), with room to read it flat
constexpr double HIGHEST_F0 = 1400.0;  // over E6, the 24th fret of a guitar's top string
constexpr FrameSettings FRAMES{
    .hop_seconds = 0.01,
    .frame_seconds = 0.16,
    .min_frame_seconds = 0.03,
    .lowest_hz = LOWEST_F0,
    .top_hz = 5000.0,
    .floor_frames = 4,           // 40 ms
    .onset_history_hops = 10,    // 100 ms
    .onset_refractory_hops = 6,  // 60 ms
    // Under a sound with next to no noise (a sine made digitally), the Blackman window's side
    // lobes, 58 dB and more under a component, rise clear of the floor as peaks of their own:
    // none is a partial more than 60 dB under the strongest peak. While the window grows after
    // a start, its first side lobes come to within 57 dB as the bins fall on them, and sweep past
    // where a note an octave down would have its first and third partials (and were named so):
    // then the cut is at 55 dB. Once the window is whole, a string's faint upper partials 55 to
    // 60 dB down steady its fit.
    .side_lobes = 1e-6,
    .growing_side_lobes = 3.16e-6,
    // Pink noise, or brown, is not taken for a low note's partials (see spectral_peaks.cpp).
    .floor_shape = FloorShape::slope,
    .from_the_step = true,
};

}  // namespace

struct PitchEngine::State {
  explicit State(double rate)
      : guard(rate),
        pipeline(rate, FRAMES),
        measure(rate, pipeline.transform_size(),
                {.lowest_f0 = LOWEST_F0,
                 .highest_f0 = HIGHEST_F0,
                 .top_hz = pipeline.top_hz(),
                 .bin_hz = 0.0,
                 .max_partials = NoteMeasure::MAX_PARTIALS,
                 .max_stiffness = MAX_STRING_STIFFNESS}) {}

  SampleGuard guard;
  FramePipeline pipeline;
  NoteMeasure measure;
  NoteFollower follower;
};

PitchEngine::PitchEngine(double sample_rate) : state_(std::make_unique<State>(sample_rate)) {}

PitchEngine::~PitchEngine() = default;

void PitchEngine::feed(std::span<const float> samples, std::vector<PitchReading>& readings) {
  State& state = *state_;
  const auto analyse = [&](const Frame& frame) {
    state.measure.set_frame(frame);
    const FrameTimes times{frame.index, frame.onset, frame.length, frame.analysed,
                           frame.length == state.pipeline.transform_size()};
    if (const std::optional<double> first_partial = state.follower.next(times, state.measure)) {
      readings.push_back({frame.seconds, *first_partial});
    }
  };
  // Samples that are not sound (NaN, infinite, absurd) and dropouts are a hole, as lost capture
  // is.
  state.guard.split(
      samples, [&](std::span<const float> sound) { state.pipeline.feed(sound, analyse); },
      [&](std::size_t missing) { skip(missing); });
}

void PitchEngine::skip(std::size_t frames) {
  state_->pipeline.skip(frames);
  state_->follower.hole(state_->measure);
}

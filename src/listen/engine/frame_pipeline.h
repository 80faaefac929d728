// What both engines do before they look for notes: the sound cut into hops, a frame of it
// analysed every hop from the last onset (or hole) on, its spectrum and the peaks in it. The
// engines differ only in the settings (a short hop and frame for one note, a long frame that
// parts a strum's six strings) and in what they make of the peaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "listen/engine/hop_window.h"
#include "listen/engine/onset_detector.h"
#include "listen/engine/spectral_peaks.h"
#include "listen/engine/spectrum.h"

struct FrameSettings {
  double hop_seconds;
  double frame_seconds;       // the longest frame: the transform is the power of two at or above
  double min_frame_seconds;   // after an onset or a hole, no frame is analysed shorter than this
  double lowest_hz;           // the lowest first partial looked for
  double top_hz;              // partials are looked for up to here (or 0.45 of the rate)
  std::int64_t floor_frames;  // a full window's noise floor is made afresh every this many frames
  std::size_t onset_history_hops;     // see OnsetDetector
  std::size_t onset_refractory_hops;  // see OnsetDetector
  // Peaks this far under the loudest are taken for the window's side lobes and dropped (0: none
  // are); while the frame still grows after an onset or a hole, those this far under.
  double side_lobes;
  double growing_side_lobes = 0.0;
  // How the noise floor runs between the bands it is measured in.
  FloorShape floor_shape = FloorShape::steps;
  // After an onset, frames start where the hop steps into sound, not at the hop's start: a note
  // that drops out and comes back (a starved player, a loose cable) comes back mid-waveform, and
  // the silence before the step, inside the frame, pulls the reading by several cents.
  bool from_the_step = false;
  // After a hole, no frame is analysed shorter than this either (0: none): a sound that goes on
  // across a hole is not new, and readings of it from a short window, less sure than the ones
  // before the hole, would show a jump.
  double min_frame_after_hole_seconds = 0.0;
};

// One hop's frame, as an engine is handed it.
struct Frame {
  std::int64_t index;  // frames since the start, one a hop
  double seconds;      // audio from the start of the input to the frame's last sample
  bool onset;          // a note started in the frame's last hop: the frame starts again here
  std::size_t length;  // samples in the frame, since the onset or hole, at most the transform's
  bool analysed;       // long enough to analyse: the spectrum and peaks below are this frame's
  double lobe_scale;   // the transform's size over the frame's length: how much wider its lobes
  double bin_hz;       // a bin of the transform
  double peak_bin_hz;  // the width in Hz of a bin of a frame of this length (bin_hz · lobe_scale)
  double hop_seconds;
  const FramePair* pair;                // this frame's bins and the frame's a hop before
  std::span<const SpectralPeak> peaks;  // in order of frequency
};

class FramePipeline {
 public:
  FramePipeline(double sample_rate, const FrameSettings& settings);

  double sample_rate() const { return sample_rate_; }
  const FrameSettings& settings() const { return settings_; }
  // The top of the band partials are looked for in: top_hz, or less at a low sample rate.
  double top_hz() const { return top_hz_; }
  // The size of the frames' transform: the longest frame.
  std::size_t transform_size() const { return pair_.size(); }

  // Takes the next samples; each completed hop's frame is handed to `analyse`.
  void feed(std::span<const float> samples, const std::function<void(const Frame&)>& analyse);

  // `count` samples were lost: time moves on by them, and the next frame starts after them, with
  // nothing before the hole compared with what comes after it.
  void skip(std::size_t count);

 private:
  void next_frame(const std::function<void(const Frame&)>& analyse);
  // Transforms the frame of `length` and finds its peaks.
  void find_frame_peaks(std::size_t length, double lobe_scale);

  double sample_rate_;
  FrameSettings settings_;
  std::size_t hop_;
  FramePair pair_;
  HopWindow window_;
  OnsetDetector onsets_;
  double bin_hz_;
  double top_hz_;
  std::size_t top_bin_;
  std::uint64_t start_ = 0;  // where the frames start: the last onset's step, or a hole's end
  bool after_hole_ = false;  // they start at a hole's end
  std::int64_t index_ = 0;
  std::vector<double> floor_;
  bool floor_stale_ = false;  // silence came since it was made: it is made afresh
  std::vector<double> band_;
  std::vector<SpectralPeak> peaks_;
};

// What one frame measures of a single note, from its peaks and the phases of its bins: the
// series the peaks make, the followed note's series found again, and the string fitted to its
// partials' phase tracks. The note follower asks for these (note_follower.h).
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "listen/engine/frame_pipeline.h"
#include "listen/engine/harmonic_match.h"
#include "listen/engine/note_follower.h"
#include "listen/engine/partial_track.h"
#include "listen/engine/string_fit.h"

class NoteMeasure final : public NoteFrame {
 public:
  // Partials followed of a note, the first included.
  static constexpr int MAX_PARTIALS = 24;

  NoteMeasure(double sample_rate, std::size_t transform_size, const HarmonicSearch& search);

  // The frame measured from now on.
  void set_frame(const Frame& frame);

  SeriesLook look() override;
  SeriesKept keep(double f0, double stiffness, bool tone) override;
  bool resolves(double f0) override;
  bool parts(double f0) override;
  std::optional<NoteFit> measure(bool fresh, bool tone, double prior_stiffness) override;
  void forget_phases() override;

 private:
  std::optional<HarmonicMatch> pure_tone();
  double harmonic_share(const HarmonicMatch& match) const;
  void track(const HarmonicMatch& match);

  double sample_rate_;
  std::size_t transform_size_;
  HarmonicSearch search_;
  const Frame* frame_ = nullptr;
  std::optional<HarmonicMatch> fresh_;  // the note looked at afresh in this frame
  HarmonicMatch kept_;                  // the followed note's series in this frame
  std::array<PartialTrack, MAX_PARTIALS + 1> tracks_;
  std::array<bool, MAX_PARTIALS + 1> tracked_now_{};
  std::array<double, MAX_PARTIALS + 1> clearness_{};  // the partial's power over its floor
  std::vector<PartialFrequency> measured_;
};

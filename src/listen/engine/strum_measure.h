// What one frame measures of every string of a strum at once: for each string, the harmonic
// series near its pitch that the peaks make, which of its partials are its own and which other
// strings' partials lie on, and the string fitted to the phase tracks of its partials. The strum
// follower (strum_follower.h) decides from these which strings sound.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "listen/engine/frame_pipeline.h"
#include "listen/engine/harmonic_match.h"
#include "listen/engine/partial_track.h"
#include "listen/engine/string_fit.h"
#include "listen/engine/strum_follower.h"

class StrumMeasure final : public StrumFrame {
 public:
  // Partials followed of each string, the first included.
  static constexpr int MAX_PARTIALS = 12;

  // `open_strings`: each string's pitch in Hz, in the order of the tuning's notes.
  StrumMeasure(double sample_rate, std::span<const double> open_strings,
               const HarmonicSearch& search);

  // Measures `frame`, each string followed as `followed` says; a finding per string.
  std::span<const StringFindings> find(const Frame& frame,
                                       std::span<const FollowedString> followed);

  std::optional<StringReading> fit(std::size_t index, double prior_stiffness) override;
  void forget_phases(std::size_t index) override;

  // A new strum, or a hole: no phase before it is joined with what comes after.
  void restart();

 private:
  // One string's partial found in this frame: which partial, its peak, and whom it belongs to.
  struct FoundPartial {
    int number;
    std::size_t peak;
    bool own = false;     // no other sounding string has a partial within a lobe of it
    bool excess = false;  // shared, but far louder than the lower string would make it
    bool close = false;   // shared, with another string's partial well within a lobe of it
  };

  struct String {
    double pitch = 0.0;  // the string's pitch in the tuning
    double low = 0.0;    // where its series is looked for: SEARCH_CENTS either side
    double high = 0.0;
    FollowedString followed;  // as the follower follows it in this frame
    bool renamed = false;     // its series was replaced in this frame
    // This frame's series for the string, if it has one: where its partials are, and whose
    // they are.
    std::optional<HarmonicMatch> series;
    std::vector<HarmonicMatch> candidates;
    std::vector<FoundPartial> partials;
    std::array<PartialTrack, MAX_PARTIALS + 1> tracks;
    std::array<bool, MAX_PARTIALS + 1> tracked_now{};
    std::array<double, MAX_PARTIALS + 1> clearness{};
    // How far off, in cents, a partial's measure may be for reasons its phases do not show: 0
    // for a partial of its own, more for one shared with another string's.
    std::array<double, MAX_PARTIALS + 1> doubt_cents{};
  };

  void find_series(String& string) const;
  void find_undertones(double parted_hz);
  bool under(const String& string, std::size_t peak) const;
  double beside(const HarmonicMatch& series, int n, int higher) const;
  void choose_series(double parted_hz);
  void share_out(double parted_hz);
  void drop_others_series(double parted_hz);
  ClearPartials clear_partials(const String& string) const;
  StringFindings findings_of(const String& string) const;
  void track(String& string);

  double sample_rate_;
  HarmonicSearch search_;
  const Frame* frame_ = nullptr;
  std::span<const SpectralPeak> peaks_;
  double loudest_ = 0.0;  // the power of the frame's strongest peak
  std::vector<String> strings_;
  std::vector<std::size_t> by_pitch_;  // the strings' indices, lowest first
  // Harmonic series in this frame that are not strings' (see find_undertones()).
  std::vector<HarmonicMatch> undertones_;
  std::vector<StringFindings> findings_;
  std::vector<PartialFrequency> measured_;
  std::vector<PartialFrequency> own_measured_;
};

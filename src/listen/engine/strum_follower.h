// What the strum engine decides over time, string by string: when a string is named as sounding,
// how long it is held, when it is dropped, and which of its readings are shown. It takes what
// each frame measures of each string (strum_measure.h) and asks the frame to fit the strings it
// follows, through a small interface (StrumFrame), so that the tests can script the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// How far from its pitch a string is looked for: a string more than a semitone off is tuned by
// ear first, or by the single-string view.
inline constexpr double SEARCH_CENTS = 105.0;

// How many of a string's partials in a frame are its own (or stand well above what lower strings
// put there) and clear of the noise: among its first two, its first eight, and all; and of them
// all, those no other string shares at all (not only standing above a lower string's).
struct ClearPartials {
  int lowest = 0;
  int low = 0;
  int all = 0;
  int unshared = 0;
};

// What one frame measures of one string.
struct StringFindings {
  // A series near its pitch stands after the peaks are shared out among the strings.
  bool series = false;
  double f0 = 0.0;         // the series' ideal fundamental, Hz
  double stiffness = 0.0;  // its B
  bool full = false;       // it has most of its partials 2 to 5, as a plucked string has
  ClearPartials clear;     // its partials of its own
  // Its own partials say that it sounds (sounds() in strum_measure.cpp).
  bool sounds = false;
  double strongest = 0.0;  // the power of its strongest partial of its own
  // Its strongest partial of its own, or its first (which may be shared), over the power of the
  // frame's strongest peak.
  double level = 0.0;
  bool kept = false;  // one partial of its own stands 15 dB clear: a fading string goes on
  // Its series was just replaced by one near its pitch with far more of its own (see renaming in
  // strum_measure.cpp): it is followed afresh from the series above.
  bool renamed = false;
};

// What the follower asks the frame to measure of each string: a string that sounds is followed
// where its fit puts its partials.
struct FollowedString {
  bool sounding = false;
  double f0 = 0.0;
  double stiffness = 0.0;
  // It has gone unheard long enough that another series near its pitch may replace its own.
  bool may_rename = false;
};

// The string fitted to its partials' phase tracks.
struct StringReading {
  double f0 = 0.0;
  double stiffness = 0.0;
  double spread = 0.0;  // the standard error of the first partial, cents
  double first_partial = 0.0;
};

// The fits a frame makes, asked for by the follower.
class StrumFrame {
 public:
  StrumFrame() = default;
  StrumFrame(const StrumFrame&) = delete;
  StrumFrame& operator=(const StrumFrame&) = delete;
  virtual ~StrumFrame() = default;

  // Extends string `index`'s phase tracks with its partials of this frame and fits a string to
  // them with `prior_stiffness` where they do not tell it; nothing when they are too few (two,
  // the lowest of them among the first four).
  virtual std::optional<StringReading> fit(std::size_t index, double prior_stiffness) = 0;
  // String `index`'s phase tracks start again.
  virtual void forget_phases(std::size_t index) = 0;
};

// A string's reading in a frame.
struct StringShown {
  std::size_t index;  // in the order of the tuning's notes
  double frequency;   // its first partial, Hz
};

class StrumFollower {
 public:
  // `open_strings`: each string's pitch in Hz, in the order of the tuning's notes.
  explicit StrumFollower(std::span<const double> open_strings);

  // What the next frame is to measure of each string.
  std::vector<FollowedString> followed() const;

  // A new strum, or a hole: every string must be heard afresh.
  void restart();

  // Takes a frame's findings, one per string, from a frame of `length_seconds` since the strum;
  // appends each string shown in it.
  void next(std::int64_t frame, double length_seconds, std::span<const StringFindings> findings,
            StrumFrame& fits, std::vector<StringShown>& shown);

 private:
  struct Heard {
    double f0 = 0.0;
    double stiffness = 0.0;
    bool full = false;
  };
  struct String {
    double pitch = 0.0;      // the string's pitch in the tuning
    bool sounding = false;   // read, until it fades
    bool plucked = false;    // named in this strum: it may be named again as it rings on
    int heard_frames = 0;    // frames in a row that it seemed to sound, less those it did not
    int unheard_frames = 0;  // frames in a row that it did not
    int misses = 0;          // frames in a row without a partial of its own clear
    double f0 = 0.0;         // the ideal string's fundamental, as last fitted
    double stiffness = 0.0;  // B, as last fitted
    double loudest = 0.0;
    double last_reading = 0.0;   // Hz, 0 before its first
    int jumps = 0;               // readings in a row left out for jumping from the last one
    int unread_frames = 0;       // frames in a row, while it sounds, without a reading of its own
    std::optional<Heard> heard;  // the series of the last frame it seemed to sound in
  };

  std::optional<double> reading(String& string, const StringReading& fit);

  std::vector<String> strings_;
  // Frames since the strum started (an onset, a hole, or the input's start).
  std::int64_t since_start_ = 0;
};

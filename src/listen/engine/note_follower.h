// What the single-note engine decides over time: which note sounds, when it starts and ends, and
// which of its readings are shown. It takes one frame at a time and asks the frame what it
// measures through a small interface (NoteFrame), so that it knows nothing of spectra: the engine
// gives it the frame's real measures (note_measure.h), and the tests scripted ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A harmonic series the frame's peaks make.
struct SeriesFound {
  double f0 = 0.0;         // the ideal string's fundamental, Hz
  double stiffness = 0.0;  // B
  double power = 0.0;      // the peaks' power it explains
  int clear_partials = 0;  // its partials 16 dB clear of the noise
};

// What the frame's peaks make of their own, looked at afresh.
struct SeriesLook {
  // The note they make, if its partials are clear enough and the frame has held enough of its
  // periods (or a pure tone of one or two partials).
  std::optional<SeriesFound> note;
  // The fundamental of the series that explains them best, a note or not (0: none): a note named
  // in one frame is confirmed by the same series in the frame before.
  double series_f0 = 0.0;
};

// The followed note's series, found again in this frame where its fit puts its partials.
struct SeriesKept {
  bool clear = false;              // one of its partials stands 15 dB clear of the noise
  double strongest = 0.0;          // its strongest partial's power
  double power = 0.0;              // all its partials' power
  std::vector<int> clear_numbers;  // the numbers of its partials that stand so clear
};

// The string fitted to the phase tracks of the partials measured in this frame.
struct NoteFit {
  double f0 = 0.0;
  double stiffness = 0.0;
  double spread = 0.0;  // the standard error of the first partial, cents
  double first_partial = 0.0;
  std::size_t partials = 0;  // partials fitted
  bool settled = false;      // a partial's track has run its longest (half a second)
};

// What a frame measures, asked for by the follower.
class NoteFrame {
 public:
  NoteFrame() = default;
  NoteFrame(const NoteFrame&) = delete;
  NoteFrame& operator=(const NoteFrame&) = delete;
  virtual ~NoteFrame() = default;

  // The series the peaks make, looked at afresh.
  virtual SeriesLook look() = 0;
  // The series of a note at `f0` and `stiffness` in this frame; a `tone`'s partials of a real
  // level only.
  virtual SeriesKept keep(double f0, double stiffness, bool tone) = 0;
  // Whether the frame holds enough periods of a note at `f0` (and of its lowest strong peak) for
  // its partials to stand apart.
  virtual bool resolves(double f0) = 0;
  // Whether the frame parts the partials of a note at `f0` well enough for their phases to be
  // measured as finely as before a hole.
  virtual bool parts(double f0) = 0;
  // Extends the phase tracks with the partials of the series looked at afresh (`fresh`, then a
  // `tone`'s real ones only) or kept, and fits a string to them with `prior_stiffness` where
  // they do not tell it; nothing when no track has two frames yet.
  virtual std::optional<NoteFit> measure(bool fresh, bool tone, double prior_stiffness) = 0;
  // Every phase track starts again: a new note, an onset.
  virtual void forget_phases() = 0;
};

// Where a frame stands in the input.
struct FrameTimes {
  std::int64_t index = 0;  // frames since the start
  bool onset = false;      // a note started in its last hop
  std::size_t length = 0;  // samples since the onset or hole
  bool analysed = false;   // long enough to have peaks
  bool full = false;       // as long as a frame gets
};

class NoteFollower {
 public:
  // The reading of the frame, if it makes one: the note's first partial in Hz.
  std::optional<double> next(const FrameTimes& times, NoteFrame& frame);

  // Sound was lost before the next frame: the note heard is most likely still there after it, but
  // its phases are not, and the window must grow again before they are measured.
  void hole(NoteFrame& frame);

 private:
  struct Note {
    bool active = false;
    // Made by the peaks of two frames in a row: a single frame just after a pluck may see only
    // some of a low note's partials, unresolved, and take one of its harmonics for the note.
    bool confirmed = false;
    // Started by an onset heard within 300 ms before it was named, not already sounding when
    // listening began: steady hum never is.
    bool plucked = false;
    double f0 = 0.0;
    double stiffness = 0.0;
    int misses = 0;
    double loudest = 0.0;  // the most power its strongest partial has had
    double last_reading = 0.0;
    int jumps = 0;  // readings in a row left out for jumping from the last one
    // Named with one or two partials clear of the noise (a sine, a tuning fork).
    bool tone = false;
  };

  bool echo_of_last(const SeriesFound& series, std::int64_t frame) const;
  std::optional<double> reading(const NoteFit& fit, std::int64_t frame);

  Note note_;
  std::int64_t onset_frame_ = 0;     // the frame of the last onset heard, or of the start
  std::int64_t plucked_frame_ = -1;  // the frame of the last onset heard
  // The note sounded when a hole came, and the window has not yet grown full again after it.
  bool resuming_ = false;
  // The series the peaks made in the last frame analysed, and in the frame before this one (0:
  // none, or not looked for).
  double series_f0_ = 0.0;
  double previous_series_ = 0.0;
  // The last note that ended, and when: what is left of a fading string (its octave, once the
  // fundamental has gone) is not a new note unless plucked.
  double last_f0_ = 0.0;
  double last_loudest_ = 0.0;
  std::int64_t last_ended_ = 0;
  // The note followed when the last onset came, if it had not been plucked (0: none): a steady
  // sound under the note plucked then (hum, a tone).
  double unplucked_before_ = 0.0;
};

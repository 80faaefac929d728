#include "listen/engine/note_follower.h"

#include <algorithm>
#include <cmath>

#include "listen/engine/cents.h"
#include "listen/engine/spectral_peaks.h"
#include "listen/engine/string_fit.h"

namespace {

// Frames without its partials before a note ends.
constexpr int MAX_MISSES = 2;
// A series within this of the note followed is that note, found again.
constexpr double SAME_NOTE_CENTS = 50.0;
// A room's reverberation carries the last note's partials on after it, each smeared in pitch by
// the room's resonances around it: a sound within a semitone of the last note (or of a multiple
// or fraction of it) is its echo.
constexpr double ECHO_CENTS = 100.0;
// For 300 ms after an onset the note may still change: the first frames see only part of a low
// note's partials, and its fit is young. (Not to a multiple of itself once named, while partials
// of its own ring on: see rings_on_under.)
constexpr std::int64_t SETTLING_FRAMES = 30;
// While a note sounds, the frame is looked at afresh every 80 ms: a note changed without a new
// pluck (a slide, a hammer-on). In between, the note's own series is followed, which costs a
// fraction of the search.
constexpr std::int64_t RECHECK_FRAMES = 8;
// A new series takes over from a note still heard, after the settling, only with this many times
// its power.
constexpr double TAKE_OVER_POWER = 2.0;
// What is left of the last note that ended is remembered this long (2 s).
constexpr std::int64_t MEMORY_FRAMES = 200;
// Two partials do not tell a stretch, nor the octave of a string: a note named with this many
// clear partials or fewer is taken for a pure tone (a sine, a tuning fork).
constexpr int TONE_PARTIALS = 2;
// One partial alone reads a note only high up, where a string has few in the band; lower down it
// is what is left of a fading note, too little to trust.
constexpr double ONE_PARTIAL_ABOVE_HZ = 700.0;
// The next frame's partials are looked for where the fit puts them, unless it strays this far
// from where the last frame put them and from the series the frame's peaks make: a fit from the
// first frames of a note, on partials that are not yet all there or whose phases a distorted
// attack scrambles, which is not read either (a string's pitch does not move so far in a hop).
constexpr double REFIT_CENTS = 30.0;
// A reading only as sure as 2 cents: late in a note's fade, with its last partials deep in
// noise, the phases wander and the fit with them. Just after the pluck the fit is young, its
// phases few, and a reading to within 10 cents names the note and says which way to turn.
constexpr double SETTLED_SPREAD_CENTS = 2.0;
constexpr double SETTLING_SPREAD_CENTS = 10.0;
// A string's pitch glides by a few cents a frame at most: a reading that jumps by more, once the
// pluck is past, is a fit thrown by a partial lost in noise, and is left out (unless the jump
// holds for 50 ms).
constexpr double MAX_STEP_CENTS = 15.0;
constexpr int MAX_JUMPS = 5;
// Hum is never read: a sound not plucked is not read within 8 cents of the mains' harmonic grid
// (the notes of a guitar or bass in tune lie 35 cents or more from it, but for B3, 21 cents under
// 250 Hz), nor within 20 cents until its phases have run half a second, as early readings may
// stray that far; nor where three of the reading's standard errors would reach so near.
constexpr double MAINS_CENTS = 8.0;
constexpr double MAINS_ERRORS = 3.0;
constexpr double UNSETTLED_MAINS_CENTS = 20.0;

// How far `f` lies from the mains' harmonic grid (multiples of 50 and 60 Hz up to 480 Hz), in
// cents; steady hum sits on it, within the grid's few-cent drift.
double cents_off_mains(double f) {
  constexpr double most_cents = 1200.0;
  constexpr double highest_harmonic = 8.0;
  double nearest = most_cents;
  for (const double mains : {50.0, 60.0}) {
    const double k = std::round(f / mains);
    if (k >= 1.0 && k <= highest_harmonic) {
      nearest = std::min(nearest, std::abs(cents_between(f, k * mains)));
    }
  }
  return nearest;
}

// Whether one of `a` and `b` is a whole multiple of the other (to within `cents`). A note does
// not move by such a leap without a pluck: the series of a fading note's last strong partials
// would otherwise take its place.
bool harmonic_of(double a, double b, double cents = SAME_NOTE_CENTS) {
  const double ratio = std::max(a, b) / std::min(a, b);
  const double m = std::round(ratio);
  return m >= 2.0 && std::abs(cents_between(ratio, m)) < cents;
}

// Whether the note followed rings on in its own right under a series found at `f0`, a whole
// multiple of it: one of its clear partials is not one of the series'. Then that series is the
// note's upper partials, its fundamental weak (a nylon string, a muted one, through a laptop's
// microphone) or faded, not a new note: its octave plucked within a hole, quieter, or a low note
// first misnamed an octave down, leave only the partials the two share.
bool rings_on_under(const SeriesKept& kept, double note_f0, double f0) {
  const double multiple = std::round(f0 / note_f0);
  return multiple >= 2.0 && harmonic_of(f0, note_f0) &&
         std::any_of(kept.clear_numbers.begin(), kept.clear_numbers.end(),
                     [&](int n) { return std::fmod(n, multiple) != 0.0; });
}

}  // namespace

// Nothing before a hole may be joined with what comes after it: a partial's phase moves on by
// its frequency times the hole, known only modulo 2π (and the hole's length only as well as the
// capture's clock tells it). So the phase tracks are dropped. But the note that sounded most
// likely sounds on: what is known of it (its pitch and stretch, confirmed, plucked or not, its
// loudest) is kept, and so is the onsets' history, so that a note plucked within the hole still
// shows as an onset and a note ringing on does not.
void NoteFollower::hole(NoteFrame& frame) {
  frame.forget_phases();
  resuming_ = note_.active;
}

// Whether a series could be what remains of the last note, ended within two seconds: the same
// note, or a whole multiple or fraction of it, as a room's echo carries it; or anything fainter
// than the note had faded to when it ended (its echo drifts further as the room's resonances
// ring on).
bool NoteFollower::echo_of_last(const SeriesFound& series, std::int64_t frame) const {
  return last_f0_ > 0.0 && frame - last_ended_ < MEMORY_FRAMES &&
         (std::abs(cents_between(series.f0, last_f0_)) <= ECHO_CENTS ||
          harmonic_of(series.f0, last_f0_, ECHO_CENTS) || series.power < FADED * last_loudest_);
}

std::optional<double> NoteFollower::next(const FrameTimes& times, NoteFrame& frame) {
  const std::int64_t index = times.index;
  if (times.onset) {
    resuming_ = false;
    onset_frame_ = index;
    plucked_frame_ = index;
    unplucked_before_ = note_.active && !note_.plucked ? note_.f0 : 0.0;
    frame.forget_phases();
  }
  const bool settling = index - onset_frame_ < SETTLING_FRAMES;
  // The series measured in this frame, if the note sounds in it: the one looked at afresh, or the
  // note's own, kept.
  bool heard = false;
  bool fresh_heard = false;
  if (times.analysed) {
    // A note is looked for afresh while there is none, while it settles, and now and then. After
    // a hole, too, until the window is full again, the note may change as after a pluck: one
    // plucked within the hole is heard as an onset only if it is louder than what it followed,
    // and the note kept over the hole would explain the partials of its octave.
    const bool look_anew = !note_.active || settling || resuming_ || index % RECHECK_FRAMES == 0;
    std::optional<SeriesFound> fresh;
    series_f0_ = 0.0;
    if (look_anew) {
      const SeriesLook look = frame.look();
      fresh = look.note;
      series_f0_ = look.series_f0;
    }
    SeriesKept kept;
    if (note_.active) {
      kept = frame.keep(note_.f0, note_.stiffness, note_.tone);
      note_.loudest = std::max(note_.loudest, kept.strongest);
      heard = kept.clear && kept.strongest >= FADED * note_.loudest;
    }
    const bool same =
        fresh && note_.active && std::abs(cents_between(fresh->f0, note_.f0)) <= SAME_NOTE_CENTS;
    // The sound heard, not plucked, when the last note was plucked (hum, a tone) sounds on under
    // it: found again, it was not plucked, and it takes over from a note still heard only as any
    // sound does once the note has settled, by its power.
    const bool background =
        fresh && unplucked_before_ > 0.0 &&
        std::abs(cents_between(fresh->f0, unplucked_before_)) <= SAME_NOTE_CENTS;
    // While the note may still change, not to a multiple of itself that its own partials deny,
    // once it is named (or kept over a hole).
    const bool rings_on = fresh && heard && (note_.confirmed || resuming_) &&
                          rings_on_under(kept, note_.f0, fresh->f0);
    if (same) {
      note_.confirmed = true;
    } else if (fresh &&
               (!heard || (!background && (settling || resuming_)) ||
                fresh->power > TAKE_OVER_POWER * kept.power) &&
               (((index - plucked_frame_ < SETTLING_FRAMES || resuming_) && !rings_on) ||
                !(note_.active ? harmonic_of(fresh->f0, note_.f0) : echo_of_last(*fresh, index)))) {
      const bool confirmed =
          previous_series_ > 0.0 &&
          std::abs(cents_between(fresh->f0, previous_series_)) <= SAME_NOTE_CENTS;
      note_ = Note{};
      note_.active = true;
      note_.confirmed = confirmed;
      note_.plucked = settling && plucked_frame_ == onset_frame_ && !background;
      note_.f0 = fresh->f0;
      note_.tone = fresh->clear_partials <= TONE_PARTIALS;
      // Two partials do not tell a stretch.
      note_.stiffness = note_.tone ? 0.0 : fresh->stiffness;
      frame.forget_phases();
      heard = true;
      fresh_heard = true;
    }
  }

  if (resuming_ && times.full) {
    resuming_ = false;
  }
  std::optional<double> shown;
  if (heard && resuming_ && !frame.parts(note_.f0)) {
    // The note is there, but its phases are not tracked until the window parts its partials.
    note_.misses = 0;
    frame.forget_phases();
  } else if (heard) {
    note_.misses = 0;
    if (const std::optional<NoteFit> fit =
            frame.measure(fresh_heard, note_.tone, note_.stiffness)) {
      shown = reading(*fit, index);
      if (shown) {
        // Hum is never read (see MAINS_CENTS); a string's pitch does not jump (see MAX_JUMPS).
        const double off_mains = cents_off_mains(*shown);
        const bool jump = note_.last_reading > 0.0 && !settling &&
                          std::abs(cents_between(*shown, note_.last_reading)) > MAX_STEP_CENTS &&
                          note_.jumps < MAX_JUMPS;
        if (jump) {
          ++note_.jumps;
          shown.reset();
        } else if (note_.confirmed && frame.resolves(note_.f0) &&
                   (note_.plucked || off_mains - MAINS_ERRORS * fit->spread >
                                         (fit->settled ? MAINS_CENTS : UNSETTLED_MAINS_CENTS))) {
          note_.last_reading = *shown;
          note_.jumps = 0;
        } else {
          shown.reset();
        }
      }
    }
  } else if (note_.active && (!resuming_ || frame.parts(note_.f0)) && ++note_.misses > MAX_MISSES) {
    // (After a hole the note is not missed while the window is too short to find it in.)
    note_.active = false;
    last_f0_ = note_.f0;
    last_loudest_ = note_.loudest;
    last_ended_ = index;
  }
  previous_series_ = times.length > 0 ? series_f0_ : 0.0;
  return shown;
}

// The first partial the fit reads, if it is sure enough; the note followed moves with the fit.
std::optional<double> NoteFollower::reading(const NoteFit& fit, std::int64_t frame) {
  if (fit.partials < 2 && fit.f0 < ONE_PARTIAL_ABOVE_HZ && !note_.tone) {
    return std::nullopt;
  }
  const auto near = [&](double f) {
    return f > 0.0 && std::abs(cents_between(fit.f0, f)) < REFIT_CENTS;
  };
  if (!near(note_.f0) && !near(series_f0_)) {
    return std::nullopt;
  }
  note_.f0 = fit.f0;
  note_.stiffness = fit.stiffness;
  const double max_spread =
      frame - onset_frame_ < SETTLING_FRAMES ? SETTLING_SPREAD_CENTS : SETTLED_SPREAD_CENTS;
  if (fit.spread > max_spread) {
    return std::nullopt;
  }
  return fit.first_partial;
}

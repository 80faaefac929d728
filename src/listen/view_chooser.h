// Which view the live display shows without --strum: the single string's, or the strum's with a
// row for each string. It follows what sounds, by the readings of both engines and the audio
// times they carry (no clock), until the user picks a view by hand.
#pragma once

#include <optional>

#include "listen/engine/pitch_engine.h"
#include "listen/engine/strum_engine.h"

class ViewChooser {
 public:
  // The view moves only once every reading for this long, in seconds of audio, has called for
  // the other one. As a strum dies away its strings fall silent one by one, and the engine may
  // hear a fading string in one reading and not the next; the engine reads 10 or more times a
  // second, so half a second is several readings in a row that agree, enough to ride out such a
  // string without the view flickering, and short beside the seconds a strum or a string is
  // played for.
  static constexpr double HOLD_SECONDS = 0.5;
  // To the strum view every reading over the hold time must call for it; back to the single
  // string's view this share of them is enough. While one string sounds the strum engine may
  // name another now and then (a partial of the one that sounds taken for the other string's,
  // or a string heard in the noise): with every reading needed, a few such readings every half
  // second kept the strum view for as long as the string sounded.
  static constexpr double SINGLE_SHARE = 0.75;

  // A reading of the strum engine: two strings or more call for the strum view, one for the
  // single string's.
  void add(const StrumReading& reading);

  // A reading of the single-note engine: a note (an open string or not) calls for the single
  // string's view, unless the strum engine has lately heard several strings, as the note is then
  // one of them.
  void add(const PitchReading& reading);

  // The user's choice, by hand: from then on the view stays where it is put.
  void choose(bool strum);

  bool strum() const { return strum_; }

 private:
  void call_for(bool strum, double seconds);

  bool strum_ = false;
  bool chosen_ = false;
  // Since when, in seconds of audio, the readings have called for the other view (all of them,
  // or the share), and the last that did: a stretch with no reading (silence) breaks the run.
  std::optional<double> other_since_;
  double other_last_ = 0.0;
  // The readings since then that called for the other view, and those that did not.
  int for_other_ = 0;
  int against_ = 0;
  // When the strum engine last heard two strings or more.
  std::optional<double> several_at_;
};

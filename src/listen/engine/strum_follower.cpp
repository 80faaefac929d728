#include "listen/engine/strum_follower.h"

#include <algorithm>
#include <cmath>

#include "listen/engine/cents.h"
#include "listen/engine/spectral_peaks.h"
#include "listen/engine/string_fit.h"

namespace {

// A string is named once it has seemed to sound for 3 frames (60 ms) more than it has not, in a
// window of 0.25 s or more: in a shorter one, the strings picked last (the low E of an upstroke,
// 60-150 ms after the first) are all but hidden under the window's taper, and their partials
// look like a string of their own.
constexpr int FRAMES_TO_NAME = 3;
constexpr double NAMING_WINDOW_SECONDS = 0.25;
// A string is named on the usual evidence only in the first 1.5 s of a strum: the strings of a
// strum are plucked together, and one that first seems to sound later mostly has not been (a string
// ringing in sympathy as it builds up, the noise and stray partials left as the strings fade).
constexpr std::int64_t NAMING_FRAMES = 75;
// ... and then only while its strongest partial of its own is within 20 dB of the strongest peak: a
// string ringing in sympathy with one plucked, or a body's resonance, stands 20 dB or more under
// it. A string named once in the strum is named again when heard again, however faint.
constexpr double NAMING_LEVEL = 0.01;
// Later, a string is named only within 10 dB of the strongest peak: an in-tune high string whose
// partials all lie on a lower string's stands out only as that string fades, and stands out
// clearly then; a sympathetic string or a fade's noise never does.
constexpr double LATE_NAMING_LEVEL = 0.1;
// A string whose partials all lie on other strings' partials, standing above them, is named only
// in the first half second of a strum, with the strings plucked together: an in-tune high string
// on the low E's partials stands out from the start. Later, such a partial standing out is a
// lower string's own, louder than its neighbours as a real string's partials may be (the low D's
// second 5 dB over its third; the low E's fourth 6 dB over its third and fifth, the high E once
// named on it 1.5 s into the low E alone), and a string needs two partials no other string shares.
constexpr std::int64_t SHARED_NAMING_FRAMES = 25;
constexpr int UNSHARED_TO_NAME = 2;
// Frames (60 ms) without a partial of its own clear before a sounding string is dropped.
constexpr int MAX_MISSES = 3;
// Frames (100 ms) for which a string that sounds but is not read keeps its last reading.
constexpr int HELD_FRAMES = 5;
// A string that has gone unheard this many frames may have its series replaced (see renaming in
// strum_measure.cpp).
constexpr int RENAME_FRAMES = 3;
// The next frame's partials are looked for where the fit puts them, unless it strays this far.
constexpr double REFIT_CENTS = 30.0;
// A reading only as sure as 2 cents.
constexpr double MAX_SPREAD_CENTS = 2.0;
// A string's pitch glides by a few cents a frame at most: a reading that jumps by more is a fit
// thrown by a partial lost among another string's, and is left out unless the jump holds for
// 100 ms (5 frames).
constexpr double MAX_STEP_CENTS = 10.0;
constexpr int MAX_JUMPS = 5;

}  // namespace

StrumFollower::StrumFollower(std::span<const double> open_strings) {
  for (const double pitch : open_strings) {
    String string;
    string.pitch = pitch;
    strings_.push_back(string);
  }
}

std::vector<FollowedString> StrumFollower::followed() const {
  std::vector<FollowedString> followed;
  for (const String& string : strings_) {
    followed.push_back(
        {string.sounding, string.f0, string.stiffness, string.unheard_frames >= RENAME_FRAMES});
  }
  return followed;
}

void StrumFollower::restart() {
  since_start_ = 0;
  for (String& string : strings_) {
    string.sounding = false;
    string.plucked = false;
    string.heard_frames = 0;
    string.heard.reset();
    string.loudest = 0.0;
  }
}

void StrumFollower::next(std::int64_t /*frame*/, double length_seconds,
                         std::span<const StringFindings> findings, StrumFrame& fits,
                         std::vector<StringShown>& shown) {
  const bool naming = since_start_ < NAMING_FRAMES;
  const bool naming_on_shared = since_start_ < SHARED_NAMING_FRAMES;
  ++since_start_;
  for (std::size_t index = 0; index < strings_.size(); ++index) {
    String& string = strings_[index];
    const StringFindings& found = findings[index];
    if (found.renamed) {
      string.f0 = found.f0;
      string.stiffness = found.stiffness;
    }
    if (found.series && found.sounds) {
      ++string.heard_frames;
      string.unheard_frames = 0;
      string.heard = Heard{found.f0, found.stiffness, found.full};
    } else {
      // A string beating with another's partial on its lowest (D3 a quarter-tone off the low
      // D's second) seems to sound in most frames but not all.
      string.heard_frames = std::max(0, string.heard_frames - 1);
      ++string.unheard_frames;
    }
    // Named from the series it last seemed to sound with: in this frame it may have none.
    const bool in_time = (naming || found.level >= LATE_NAMING_LEVEL) &&
                         (naming_on_shared || found.clear.unshared >= UNSHARED_TO_NAME);
    if (!string.sounding && (in_time || string.plucked) && string.heard_frames >= FRAMES_TO_NAME &&
        string.heard && string.heard->full && length_seconds >= NAMING_WINDOW_SECONDS &&
        (string.plucked || found.level >= NAMING_LEVEL)) {
      string.sounding = true;
      string.plucked = true;
      string.last_reading = 0.0;
      string.f0 = string.heard->f0;
      // The stretch the peaks make is rough, and thrown by a neighbour's partial taken for one
      // of the string's: past a string's, a usual one is taken until the phases tell.
      string.stiffness = string.heard->stiffness <= MAX_STRING_STIFFNESS ? string.heard->stiffness
                                                                         : USUAL_STIFFNESS;
      string.misses = 0;
      string.loudest = 0.0;
      fits.forget_phases(index);
    }
    if (!string.sounding) {
      continue;
    }
    string.loudest = std::max(string.loudest, found.strongest);
    if (!found.kept || found.strongest < FADED * string.loudest) {
      if (++string.misses > MAX_MISSES) {
        string.sounding = false;
      }
      continue;
    }
    string.misses = 0;
    const std::optional<StringReading> fit = fits.fit(index, string.stiffness);
    if (const std::optional<double> f1 = fit ? reading(string, *fit) : std::nullopt) {
      shown.push_back({index, *f1});
      string.unread_frames = 0;
    } else if (string.last_reading > 0.0 && ++string.unread_frames <= HELD_FRAMES) {
      // A string that sounds on keeps its pitch: for a frame or two in which its fit is not
      // sure (a partial lost to a neighbour's beat, a jump not yet held), the last reading
      // stands, measured over the half second before, rather than the string being left out.
      shown.push_back({index, string.last_reading});
    }
  }
}

// The string's first partial from its fit, if the fit is sure enough; the string followed moves
// with the fit.
std::optional<double> StrumFollower::reading(String& string, const StringReading& fit) {
  // A fit that needs a stretch past any guitar or bass string's has taken in another string's
  // partials: neither it nor where it puts the partials is to be trusted.
  if (fit.stiffness > MAX_STRING_STIFFNESS) {
    return std::nullopt;
  }
  if (std::abs(cents_between(fit.f0, string.f0)) < REFIT_CENTS) {
    string.f0 = fit.f0;
    string.stiffness = fit.stiffness;
  }
  const double f1 = fit.first_partial;
  if (fit.spread > MAX_SPREAD_CENTS || std::abs(cents_between(f1, string.pitch)) > SEARCH_CENTS) {
    return std::nullopt;
  }
  if (string.last_reading > 0.0 &&
      std::abs(cents_between(f1, string.last_reading)) > MAX_STEP_CENTS &&
      string.jumps < MAX_JUMPS) {
    ++string.jumps;
    return std::nullopt;
  }
  string.jumps = 0;
  string.last_reading = f1;
  return f1;
}

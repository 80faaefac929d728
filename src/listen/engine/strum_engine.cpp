#include "listen/engine/strum_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>

#include "listen/engine/harmonic_match.h"
#include "listen/engine/hop_window.h"
#include "listen/engine/onset_detector.h"
#include "listen/engine/partial_track.h"
#include "listen/engine/sample_guard.h"
#include "listen/engine/spectral_peaks.h"
#include "listen/engine/spectrum.h"
#include "listen/engine/string_fit.h"

// How the strum engine hears every string at once, frame by frame (a frame every 20 ms of audio):
//
// 1. A Blackman-windowed FFT of the samples since the last onset, up to ~0.7 s of them: a strum's
//    strings have partials a few hertz apart (standard tuning's B string lies 2 cents from the
//    low E's third partial), and only a long window parts them.
// 2. For each string, the harmonic series near its pitch (±110 cents) that the peaks make: the
//    candidates start from the peaks near its first three partials, and follow its stretch.
// 3. Which string owns which peak. A peak within a lobe's width of another string's partial is
//    shared; a string sounds only if at least two of its partials, one of them among its lowest,
//    are its own, or stand well above what the lower string's series would put there (the
//    B string's fundamental, when plucked, is far louder than the low E's third partial beside
//    its second and fourth). A string left out (muted) has only partials that belong to others.
//    As the window grows the stretch of each string's partials, different for each string,
//    parts more of them, and each string is measured on more of its own.
// 4. Each string's own partials are measured as the single-note engine measures them, by their
//    phase's turn from frame to frame over up to a second, and the stiff-string model fitted to
//    them gives its first partial.

namespace {

constexpr double HOP_SECONDS = 0.02;
constexpr double FRAME_SECONDS = 0.6;
// No string is named before its partials stand apart this long.
constexpr double MIN_WINDOW_SECONDS = 0.1;
constexpr int MAX_PARTIALS = 12;
constexpr double TOP_HZ = 5000.0;
// The most stretch of a guitar's or bass's strings, with room: the stiffest wound bass strings
// reach about 3e-4.
constexpr double MAX_STRING_STIFFNESS = 5e-4;
constexpr double USUAL_STIFFNESS = 1e-4;
constexpr double LOWEST_HZ = 25.0;
constexpr double WEAK_RATIO = 15.85;   // 12 dB over the floor: a peak at all
constexpr double STRONG_RATIO = 39.8;  // 16 dB: a partial clear of the noise
constexpr double KEEP_RATIO = 31.6;    // 15 dB: a fading string needs one partial this clear
constexpr double FADED = 1e-4;         // -40 dB from its loudest: the string has stopped
// How far from its pitch a string is looked for: a string more than a semitone off is tuned by
// ear first, or by the single-string view.
constexpr double SEARCH_CENTS = 105.0;
// A shared partial counts as a higher string's own when it stands this far above the lower
// string's partials on either side of it (6 dB): a plucked string's spectrum falls with the
// partial number, and its pluck point's notches only lower single partials.
constexpr double EXCESS = 2.0;
// A string is named once it has seemed to sound for 100 ms in a window of 0.2 s or more: in a
// shorter one, the strings picked last (the low E of an upstroke, 60-150 ms after the first)
// are all but hidden under the window's taper, and their partials look like a string of their own.
constexpr int FRAMES_TO_NAME = 3;
constexpr double NAMING_WINDOW_SECONDS = 0.25;
constexpr int MAX_MISSES = 3;
// Frames (100 ms) for which a string that sounds but is not read keeps its last reading.
constexpr int HELD_FRAMES = 5;
// Every 100 ms a named string's series is weighed against the others near its pitch, and one
// more than 10 cents away takes its place if it has far more partials of its own.
constexpr std::int64_t RECHECK_FRAMES = 5;
constexpr double RENAME_CENTS = 10.0;
// ... if it has had too few partials of its own to sound for this many frames.
constexpr int RENAME_FRAMES = 3;
constexpr std::size_t ONSET_HISTORY_HOPS = 5;     // 100 ms
constexpr std::size_t ONSET_REFRACTORY_HOPS = 3;  // 60 ms

std::size_t frame_size(double sample_rate) {
  std::size_t size = 256;
  while (static_cast<double>(size) < FRAME_SECONDS * sample_rate) {
    size *= 2;
  }
  return size;
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// One string's partial found in this frame: which partial, its peak, and whom it belongs to.
struct FoundPartial {
  int number;
  std::size_t peak;
  bool own = false;     // no other sounding string has a partial within a lobe of it
  bool excess = false;  // shared, but far louder than the lower string would make it
  bool close = false;   // shared, with another string's partial well within a lobe of it
};

struct StringState {
  double pitch = 0.0;      // the string's pitch in the tuning
  int number = 0;          // its number
  bool sounding = false;   // read, until it fades
  int heard_frames = 0;    // frames in a row that it seemed to sound
  int unheard_frames = 0;  // frames in a row that it did not
  int misses = 0;          // frames in a row without a partial of its own clear
  double f0 = 0.0;         // the ideal string's fundamental, as last fitted
  double stiffness = 0.0;  // B, as last fitted
  double loudest = 0.0;
  double last_reading = 0.0;  // Hz, 0 before its first
  int jumps = 0;              // readings in a row left out for jumping from the last one
  int unread_frames = 0;      // frames in a row, while it sounds, without a reading of its own
  // This frame's series for the string, if it has one: where its partials are, and whose they are.
  std::optional<HarmonicMatch> series;
  std::vector<HarmonicMatch> candidates;
  std::optional<HarmonicMatch> heard_series;  // the series of the last frame it seemed to sound in
  std::vector<FoundPartial> partials;
  std::array<PartialTrack, MAX_PARTIALS + 1> tracks;
  std::array<bool, MAX_PARTIALS + 1> tracked_now{};
  std::array<double, MAX_PARTIALS + 1> clearness{};
  // How far off, in cents, a partial's measure may be for reasons its phases do not show: 0 for
  // a partial of its own, more for one shared with another string's.
  std::array<double, MAX_PARTIALS + 1> doubt_cents{};
};

// How many of the string's partials in this frame are its own or in excess, and clear of the
// noise: among its first two, its first eight, and all.
struct ClearPartials {
  int lowest = 0;
  int low = 0;
  int all = 0;
};

ClearPartials clear_partials(const StringState& string, std::span<const SpectralPeak> peaks) {
  ClearPartials clear;
  for (const FoundPartial& p : string.partials) {
    const SpectralPeak& peak = peaks[p.peak];
    if ((p.own || p.excess) && peak.power >= STRONG_RATIO * peak.floor) {
      constexpr int lowest = 2;
      constexpr int low = 8;
      clear.lowest += p.number <= lowest ? 1 : 0;
      clear.low += p.number <= low ? 1 : 0;
      ++clear.all;
    }
  }
  return clear;
}

// Where the series puts its partial `n`.
double predicted(const HarmonicMatch& series, int n) {
  return n * series.f0 * std::sqrt(1.0 + series.stiffness * n * n);
}

// The partial of `series` near `f`, if it puts one within `parted_hz` (or that `share` of it).
std::optional<int> near_partial(const HarmonicMatch& series, double f, double parted_hz,
                                double share = 1.0) {
  const double guess = f / series.f0;
  for (int m = std::max(1, static_cast<int>(guess) - 1); m <= static_cast<int>(guess) + 1; ++m) {
    // Less than a lobe apart, with a little more for the stretch not known exactly.
    constexpr double stretch_unknown = 0.001;
    if (std::abs(predicted(series, m) - f) < share * (parted_hz + stretch_unknown * f)) {
      return m;
    }
  }
  return std::nullopt;
}

// Whether a string with those partials sounds: two among its first eight, one of them its first
// or second, as a string that sounds has its lowest partials loud; or, when those lie on the
// partials of lower strings that are as loud there, two among its first eight and five in all.
// A string's upper partials lie among those of every other string, whose own series may miss
// them: they are not enough alone. And a series of a lower string's every k-th partial stretches
// as a string k² times stiffer: past any string's stretch, it is not a string.
bool sounds(const ClearPartials& clear, double stiffness) {
  constexpr int enough_low = 2;
  constexpr int enough = 5;
  return clear.low >= enough_low &&
         (clear.lowest >= 1 || (clear.all >= enough && stiffness <= MAX_STRING_STIFFNESS));
}

// Whether the series has most of its partials 2 to 5, as a plucked string has (a notch of the
// pluck point takes one at most). In drop D, a string a quarter-tone off twice the low D (or half
// the D3) makes a series of the other's partials that has only every second one there, and the
// two strings would be named on each other's series.
bool full(const HarmonicMatch& series) {
  constexpr int enough = 3;
  const auto found = std::count_if(series.partials.begin(), series.partials.end(),
                                   [](auto p) { return p.number >= 2 && p.number <= 5; });
  return found >= enough;
}

}  // namespace

struct StrumEngine::State {
  State(double rate, std::span<const double> open_strings)
      : sample_rate(rate),
        hop(static_cast<std::size_t>(std::lround(rate * HOP_SECONDS))),
        frames(frame_size(rate)),
        window(frames.size(), hop),
        bin_hz(rate / static_cast<double>(frames.size())),
        top_bin(std::min(frames.size() / 2 + 1,
                         static_cast<std::size_t>(std::min(TOP_HZ, 0.45 * rate) / bin_hz) + 3)),
        search{LOWEST_HZ, 2000.0, std::min(TOP_HZ, 0.45 * rate), bin_hz, MAX_PARTIALS},
        onsets(ONSET_HISTORY_HOPS, ONSET_REFRACTORY_HOPS) {
    const int count = static_cast<int>(open_strings.size());
    for (int i = 0; i < count; ++i) {
      StringState string;
      string.pitch = open_strings[static_cast<std::size_t>(i)];
      string.number = count - i;
      strings.push_back(std::move(string));
    }
    // Lowest first: a string's partials are judged against those of the strings below it.
    by_pitch.resize(strings.size());
    for (std::size_t i = 0; i < by_pitch.size(); ++i) {
      by_pitch[i] = i;
    }
    std::sort(by_pitch.begin(), by_pitch.end(),
              [&](std::size_t a, std::size_t b) { return strings[a].pitch < strings[b].pitch; });
  }

  void analyse(std::vector<StrumReading>& readings);
  void find_series(StringState& string, bool named) const;
  double beside(const HarmonicMatch& series, int n, int higher) const;
  void choose_series(double parted_hz);
  void share_out(double parted_hz);
  bool seems_to_sound(const StringState& string) const;
  void track(StringState& string);
  std::optional<double> first_partial(StringState& string);
  void forget_phases();
  void restart_window();

  double sample_rate;
  std::size_t hop;
  FramePair frames;
  HopWindow window;
  double bin_hz;
  std::size_t top_bin;
  HarmonicSearch search;
  std::uint64_t onset = 0;  // where the sound analysed starts: the last onset, or a hole
  std::int64_t frame = 0;
  std::vector<double> floor;
  std::vector<double> band;
  std::vector<SpectralPeak> peaks;
  OnsetDetector onsets;
  std::vector<StringState> strings;
  std::vector<std::size_t> by_pitch;
  std::vector<PartialFrequency> measured;
  std::vector<PartialFrequency> own_measured;
};

void StrumEngine::State::forget_phases() {
  for (StringState& string : strings) {
    for (PartialTrack& t : string.tracks) {
      t.clear();
    }
  }
}

// A new strum, or a hole: the window starts again, and every string must be heard afresh.
void StrumEngine::State::restart_window() {
  onset = window.heard();
  frames.forget();
  forget_phases();
  for (StringState& string : strings) {
    string.sounding = false;
    string.heard_frames = 0;
    string.heard_series.reset();
    string.loudest = 0.0;
  }
}

// The string's series in this frame: followed from its last fit while it sounds, else the one
// near its pitch that the most power makes.
void StrumEngine::State::find_series(StringState& string, bool named) const {
  string.series.reset();
  string.candidates.clear();
  const double low = string.pitch * std::exp2(-SEARCH_CENTS / 1200.0);
  const double high = string.pitch * std::exp2(SEARCH_CENTS / 1200.0);
  const auto within = [&](const HarmonicMatch& m) { return m.f0 >= low && m.f0 <= high; };
  if (named) {
    // Followed closely: its partials are where its fit puts them, to a few cents, and a peak
    // farther off is another string's.
    HarmonicSearch close = search;
    close.tolerance = 0.003;
    HarmonicMatch kept = match_harmonics(peaks, string.f0, string.stiffness, close);
    // Where its partials lie is known far better from their phases than from the peaks.
    kept.f0 = string.f0;
    kept.stiffness = string.stiffness;
    if (within(kept) && !kept.partials.empty()) {
      string.candidates.push_back(std::move(kept));
      string.series = string.candidates.front();
      // Only now and then is it weighed against other series near the pitch (see
      // choose_series).
      if (frame % RECHECK_FRAMES != 0) {
        return;
      }
    }
  }
  // A guitar's strings stretch their partials little, and near each lie the partials of five
  // other strings: a peak more than 7 cents from where the series puts it is another string's.
  HarmonicSearch near = search;
  near.tolerance = 0.004;
  near.stretch_after = 6;
  constexpr int seed_partials = 3;
  for (int n = 1; n <= seed_partials; ++n) {
    const auto first =
        std::lower_bound(peaks.begin(), peaks.end(), n * low,
                         [](const SpectralPeak& p, double f) { return p.frequency < f; });
    for (auto p = first; p != peaks.end() && p->frequency <= n * high; ++p) {
      HarmonicMatch candidate = match_harmonics(peaks, p->frequency / n, USUAL_STIFFNESS, near);
      // A series whose partials ask for more stretch than the fit allows at all has taken in
      // other strings' partials (its fitted stretch is then held at that most).
      if (!within(candidate) || candidate.stiffness >= MAX_STIFFNESS) {
        continue;
      }
      // Two seeds may end on one series.
      const bool known = std::any_of(
          string.candidates.begin(), string.candidates.end(),
          [&](const HarmonicMatch& c) { return std::abs(c.f0 / candidate.f0 - 1.0) < 0.002; });
      if (!known) {
        string.candidates.push_back(std::move(candidate));
      }
    }
  }
  if (!string.series) {
    for (const HarmonicMatch& candidate : string.candidates) {
      if (!string.series || candidate.power > string.series->power) {
        string.series = candidate;
      }
    }
  }
}

// The power of the louder of the lower series' partials either side of its partial `n`, where a
// higher string's partial `higher` lies; infinite when it has none, as nothing then says how loud
// its partial `n` would be. When it lacks one of the two, the next one out on each side counts
// too: one may lie in a notch of the pluck point, and the other beat with another string's
// partial and all but vanish. Those on which the higher string's other partials lie too (the low
// D's fourth, beside its second where D3 lies) do not count.
double StrumEngine::State::beside(const HarmonicMatch& series, int n, int higher) const {
  const auto level = [&](int m) {
    if (m < 1 || (m * higher) % n == 0) {
      return -1.0;
    }
    for (const MatchedPartial& p : series.partials) {
      if (p.number == m) {
        return peaks[p.peak].power;
      }
    }
    return -1.0;
  };
  const double below = level(n - 1);
  const double above = level(n + 1);
  double most = std::max(below, above);
  if (below < 0.0 || above < 0.0) {
    most = std::max({most, level(n - 2), level(n + 2)});
  }
  return most < 0.0 ? std::numeric_limits<double>::infinity() : most;
}

// Each string that is not yet named takes, of its candidates, the series with the most power in
// peaks that no candidate of any other string could explain. Near a string's pitch, the partials
// of the others make series of their own (the low E's third partial lies on the B string; in
// drop D, the low D's even partials make a D3 and the D3's partials with the low D's lowest odd
// ones a low D), and such a series is made of peaks that others' candidates explain, while the
// string's own series has partials no other string has. Of two with nothing of their own, the
// one with the more power is taken.
void StrumEngine::State::choose_series(double parted_hz) {
  for (StringState& string : strings) {
    if (string.candidates.size() < 2) {
      continue;
    }
    std::vector<double> own(string.candidates.size(), 0.0);
    // Whether the candidate's first or second partial is its own, as a string's that sounds is.
    std::vector<bool> own_lowest(string.candidates.size(), false);
    for (std::size_t i = 0; i < own.size(); ++i) {
      for (const MatchedPartial& p : string.candidates[i].partials) {
        const double f = peaks[p.peak].frequency;
        const double level = peaks[p.peak].power;
        const bool explained =
            std::any_of(strings.begin(), strings.end(), [&](const StringState& other) {
              if (&other == &string || !other.series) {
                return false;
              }
              const std::optional<int> m = near_partial(*other.series, f, parted_hz);
              return m && !(*m > 1 && level >= EXCESS * beside(*other.series, *m, p.number));
            });
        own[i] += explained ? 1e-3 * peaks[p.peak].power : peaks[p.peak].power;
        own_lowest[i] = own_lowest[i] || (!explained && p.number <= 2);
      }
    }
    const auto best =
        static_cast<std::size_t>(std::max_element(own.begin(), own.end()) - own.begin());
    if (!string.sounding) {
      string.series = string.candidates[best];
    } else if (string.unheard_frames >= RENAME_FRAMES && own_lowest[best] &&
               own[best] > 2.0 * own.front() &&
               std::abs(cents(string.candidates[best].f0, string.f0)) > RENAME_CENTS) {
      // A string named early, in a short window, may have been given the series of others (it
      // then has no partials of its own), and its own series shows once the window parts them,
      // its lowest partials its own: it starts again from that one. (A series with only upper
      // partials of its own is made of other strings' partials their series miss.) Its readings
      // jump, and show once the jump has held (first_partial).
      string.series = string.candidates[best];
      string.f0 = string.series->f0;
      string.stiffness = string.series->stiffness;
      for (PartialTrack& t : string.tracks) {
        t.clear();
      }
    }
  }
}

// Marks each found partial of each string with a series as its own, shared or in excess: shared
// when another string's series puts a partial within `parted_hz` of it, where their lobes
// overlap. A peak that another string's series puts a partial nearer to than the string's own
// does is the other string's, not shared: it is dropped from the string's partials.
void StrumEngine::State::share_out(double parted_hz) {
  for (std::size_t a = 0; a < by_pitch.size(); ++a) {
    StringState& string = strings[by_pitch[a]];
    string.partials.clear();
    if (!string.series) {
      continue;
    }
    for (const MatchedPartial& matched : string.series->partials) {
      const double f = peaks[matched.peak].frequency;
      const double level = peaks[matched.peak].power;
      const double off = std::abs(f - predicted(*string.series, matched.number));
      bool shared = false;
      bool close = false;
      bool others = false;
      bool louder_than_lower = true;
      // What the lower strings sharing the peak would put there together: two may (the low E's
      // fourth partial and the A's third both lie on the high E).
      double lower_beside = 0.0;
      for (std::size_t b = 0; b < by_pitch.size(); ++b) {
        const StringState& other = strings[by_pitch[b]];
        if (b == a || !other.series) {
          continue;
        }
        const std::optional<int> m = near_partial(*other.series, f, parted_hz);
        if (!m) {
          continue;
        }
        if (std::abs(f - predicted(*other.series, *m)) < off && off > 0.5 * parted_hz) {
          others = true;
        }
        shared = true;
        constexpr double well_within = 0.7;
        close = close || near_partial(*other.series, f, parted_hz, well_within).has_value();
        // Against a higher string's partial a lower string's is never in excess: its own
        // partials above and below are what the higher string's would be judged by.
        if (b > a || *m == 1) {
          louder_than_lower = false;
        } else {
          lower_beside += beside(*other.series, *m, matched.number);
        }
      }
      if (level < EXCESS * lower_beside) {
        louder_than_lower = false;
      }
      if (!others) {
        string.partials.push_back(
            {matched.number, matched.peak, !shared, shared && louder_than_lower, close});
      }
    }
  }
}

// Whether the string's partials in this frame say that it sounds: two partials of its own or in
// excess, clear of the noise, one of them its first or second; or five, when its first two lie on
// the partials of lower strings that are louder there.
bool StrumEngine::State::seems_to_sound(const StringState& string) const {
  return sounds(clear_partials(string, peaks), string.series->stiffness);
}

// Extends the phase track of each partial the string is measured on: its own, or where it has
// fewer than three, those in excess too (a shared peak the string all but fills).
void StrumEngine::State::track(StringState& string) {
  const std::array<bool, MAX_PARTIALS + 1> tracked_before = string.tracked_now;
  string.tracked_now.fill(false);
  const auto own = static_cast<int>(
      std::count_if(string.partials.begin(), string.partials.end(), [](auto p) { return p.own; }));
  constexpr int enough_own = 3;
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  for (const FoundPartial& p : string.partials) {
    // A partial once found its own stays so while no other string's lies well within a lobe of
    // it: whether one lies within a lobe is judged on where their fits put them, which wavers a
    // little from frame to frame, and its track would break each time.
    const bool own_partial =
        p.own || (p.excess && own < enough_own) || (tracked_before[p.number] && !p.close);
    // The others are measured too, as the joint peak of the string's partial and another's: it
    // lies between the two, a few cents from the string's at most while the two are too near to
    // part, and so holds the fit of a string whose own partials are all high up (the high E in
    // tune, on the low E's and the A's) to within a few cents at its first partial.
    constexpr double excess_doubt_cents = 1.0;
    constexpr double shared_doubt_cents = 3.0;
    string.doubt_cents[p.number] =
        own_partial ? 0.0 : (p.excess ? excess_doubt_cents : shared_doubt_cents);
    const SpectralPeak& peak = peaks[p.peak];
    string.tracks[p.number].extend(
        frame, phase_step(frames.bins()[peak.bin], frames.previous_bins()[peak.bin], peak.frequency,
                          hop_seconds));
    string.tracked_now[p.number] = true;
    string.clearness[p.number] = peak.power / peak.floor;
  }
}

// The string's first partial from its partials' tracks, if they are sure enough.
std::optional<double> StrumEngine::State::first_partial(StringState& string) {
  measured.clear();
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  for (int n = 1; n <= MAX_PARTIALS; ++n) {
    // No partial is trusted past a tenth of a cent, whatever its phases say: a neighbour's lobe
    // too weak to see may still bend it by that much, and the fit is not left to the one partial
    // that happens to be the clearest.
    constexpr double least_doubt_cents = 0.1;
    if (string.tracked_now[n]) {
      if (const std::optional<PartialFrequency> partial =
              track_frequency(string.tracks[n], n, string.clearness[n], hop_seconds,
                              std::max(string.doubt_cents[n], least_doubt_cents))) {
        measured.push_back(*partial);
      }
    }
  }
  // One partial alone, with the stretch assumed, may be another string's; and from partials all
  // high up the stretch fitted would put the first partial anywhere.
  constexpr int highest_lowest_partial = 4;
  const auto enough = [](const std::vector<PartialFrequency>& partials) {
    return partials.size() >= 2 && partials.front().number <= highest_lowest_partial;
  };
  // Where the string's own partials are enough, they alone are fitted: a joint peak that strays
  // by its few cents would otherwise bend the stretch, and the robust fit then let go of an own
  // partial that disagrees with the bent fit of the others.
  own_measured.clear();
  std::copy_if(measured.begin(), measured.end(), std::back_inserter(own_measured),
               [&](const PartialFrequency& p) { return string.doubt_cents[p.number] == 0.0; });
  if (enough(own_measured)) {
    measured.swap(own_measured);
  }
  if (!enough(measured)) {
    return std::nullopt;
  }
  // Among the partials of six strings, more than a few of one string's may be taken by another's
  // that lie too near to part: up to half are let go.
  const StringFit fit =
      fit_string_robust(measured, string.stiffness, static_cast<int>(measured.size() / 2));
  // A fit that needs a stretch past any guitar or bass string's has taken in another string's
  // partials: neither it nor where it puts the partials is to be trusted.
  if (fit.stiffness > MAX_STRING_STIFFNESS) {
    return std::nullopt;
  }
  if (std::abs(cents(fit.f0, string.f0)) < 30.0) {
    string.f0 = fit.f0;
    string.stiffness = fit.stiffness;
  }
  constexpr double max_spread = 2.0;
  const double f1 = fit.first_partial();
  if (fit.spread > max_spread || std::abs(cents(f1, string.pitch)) > SEARCH_CENTS) {
    return std::nullopt;
  }
  // A string's pitch glides by a few cents a frame at most: a reading that jumps by more is a fit
  // thrown by a partial lost among another string's, and is left out unless the jump holds for
  // 100 ms.
  constexpr double max_step_cents = 10.0;
  constexpr int max_jumps = 5;
  if (string.last_reading > 0.0 && std::abs(cents(f1, string.last_reading)) > max_step_cents &&
      string.jumps < max_jumps) {
    ++string.jumps;
    return std::nullopt;
  }
  string.jumps = 0;
  string.last_reading = f1;
  return f1;
}

void StrumEngine::State::analyse(std::vector<StrumReading>& readings) {
  if (onsets.update(window.hop_energy())) {
    restart_window();
    onset = window.heard() - hop;
  }
  const std::size_t length = window.frame_length(onset, frames.size());
  if (static_cast<double>(length) >= MIN_WINDOW_SECONDS * sample_rate) {
    frames.transform(window.samples(), hop, length, top_bin);
    const std::vector<double>& power = frames.power();
    const double lobe_scale = static_cast<double>(frames.size()) / static_cast<double>(length);
    search.bin_hz = bin_hz * lobe_scale;
    constexpr std::int64_t floor_frames = 2;
    const bool refresh_floor = length != frames.previous_length() || frame % floor_frames == 0;
    find_peaks(power, bin_hz, lobe_scale, 0.8 * LOWEST_HZ, search.top_hz, WEAK_RATIO, refresh_floor,
               floor, band, peaks);

    for (StringState& string : strings) {
      find_series(string, string.sounding);
    }
    // A Blackman window's lobe is 3 bins of its length either side of a partial.
    const double parted_hz = 3.0 * sample_rate / static_cast<double>(length);
    constexpr int choosing_rounds = 2;
    for (int round = 0; round < choosing_rounds; ++round) {
      choose_series(parted_hz);
    }
    share_out(parted_hz);
    // A string left out still has a series near its pitch, made of the partials of others (the
    // low E's, muted, of the B string's and the high E's): such series are dropped one at a time,
    // the one with the fewest partials of its own first, the lower first of equals, and the
    // partials shared out again among those left.
    for (std::size_t round = 0; round < strings.size(); ++round) {
      StringState* weakest = nullptr;
      int fewest = 0;
      for (const std::size_t i : by_pitch) {
        StringState& string = strings[i];
        const ClearPartials clear = string.series ? clear_partials(string, peaks) : ClearPartials{};
        if (string.series && !string.sounding && !sounds(clear, string.series->stiffness) &&
            (weakest == nullptr || clear.low < fewest)) {
          weakest = &string;
          fewest = clear.low;
        }
      }
      if (weakest == nullptr) {
        break;
      }
      weakest->series.reset();
      share_out(parted_hz);
    }

    StrumReading reading{static_cast<double>(window.heard()) / sample_rate, {}};
    for (StringState& string : strings) {
      if (string.series && seems_to_sound(string)) {
        ++string.heard_frames;
        string.unheard_frames = 0;
        string.heard_series = string.series;
      } else {
        // A string beating with another's partial on its lowest (D3 a quarter-tone off the low
        // D's second) seems to sound in most frames but not all.
        string.heard_frames = std::max(0, string.heard_frames - 1);
        ++string.unheard_frames;
      }
      // Named from the series it last seemed to sound with: in this frame it may have none.
      if (!string.sounding && string.heard_frames >= FRAMES_TO_NAME && string.heard_series &&
          full(*string.heard_series) &&
          static_cast<double>(length) >= NAMING_WINDOW_SECONDS * sample_rate) {
        const HarmonicMatch& heard = *string.heard_series;
        string.sounding = true;
        string.last_reading = 0.0;
        string.f0 = heard.f0;
        // The stretch the peaks make is rough, and thrown by a neighbour's partial taken for one
        // of the string's: past a string's, a usual one is taken until the phases tell.
        string.stiffness =
            heard.stiffness <= MAX_STRING_STIFFNESS ? heard.stiffness : USUAL_STIFFNESS;
        string.misses = 0;
        string.loudest = 0.0;
        for (PartialTrack& t : string.tracks) {
          t.clear();
        }
      }
      if (!string.sounding) {
        continue;
      }
      double strongest = 0.0;
      bool clear = false;
      for (const FoundPartial& p : string.partials) {
        if (p.own || p.excess) {
          strongest = std::max(strongest, peaks[p.peak].power);
          clear = clear || peaks[p.peak].power >= KEEP_RATIO * peaks[p.peak].floor;
        }
      }
      string.loudest = std::max(string.loudest, strongest);
      if (!clear || strongest < FADED * string.loudest) {
        if (++string.misses > MAX_MISSES) {
          string.sounding = false;
        }
        continue;
      }
      string.misses = 0;
      track(string);
      if (const std::optional<double> f1 = first_partial(string)) {
        reading.strings.push_back({string.number, *f1});
        string.unread_frames = 0;
      } else if (string.last_reading > 0.0 && ++string.unread_frames <= HELD_FRAMES) {
        // A string that sounds on keeps its pitch: for a frame or two in which its fit is not
        // sure (a partial lost to a neighbour's beat, a jump not yet held), the last reading
        // stands, measured over the half second before, rather than the string being left out.
        reading.strings.push_back({string.number, string.last_reading});
      }
    }
    if (!reading.strings.empty()) {
      readings.push_back(std::move(reading));
    }
  }
  frames.next(length);
  ++frame;
}

StrumEngine::StrumEngine(double sample_rate, std::span<const double> open_strings)
    : state_(std::make_unique<State>(sample_rate, open_strings)) {}

StrumEngine::~StrumEngine() = default;

void StrumEngine::feed(std::span<const float> samples, std::vector<StrumReading>& readings) {
  // Samples that are not sound (NaN, infinite, absurd) are a hole, as lost capture is.
  split_sound(
      samples,
      [&](std::span<const float> sound) {
        state_->window.feed(sound, [&] { state_->analyse(readings); });
      },
      [&](std::size_t missing) { skip(missing); });
}

// Nothing before a hole is joined with what comes after it (see the single-note engine): the
// window starts again after it.
void StrumEngine::skip(std::size_t frames) {
  state_->window.skip(frames);
  state_->restart_window();
}

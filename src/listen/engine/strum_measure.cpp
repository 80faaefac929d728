#include "listen/engine/strum_measure.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "listen/engine/cents.h"
#include "listen/engine/spectral_peaks.h"

// How the strings of a strum are told apart in one frame:
//
// 1. For each string, the harmonic series near its pitch (within SEARCH_CENTS) that the peaks
//    make: the candidates start from the peaks near its first three partials, and follow its
//    stretch; a string that sounds is followed where its fit puts its partials.
// 2. Which string owns which peak. A peak within a lobe's width of another string's partial is
//    shared; a string sounds only if at least two of its partials, one of them among its lowest,
//    are its own, or stand well above what the lower string's series would put there (the
//    B string's fundamental, when plucked, is far louder than the low E's third partial beside
//    its second and fourth). A string left out (muted) has only partials that belong to others.
//    As the window grows the stretch of each string's partials, different for each string,
//    parts more of them, and each string is measured on more of its own.
// 3. Each string's own partials are measured as the single-note engine measures them, by their
//    phase's turn from frame to frame over up to a second, and the stiff-string model fitted to
//    them gives its first partial.

namespace {

// A shared partial counts as a higher string's own when it stands this far above the lower
// string's partials on either side of it (6 dB): a plucked string's spectrum falls with the
// partial number, and its pluck point's notches only lower single partials.
constexpr double EXCESS = 2.0;
// Every 100 ms a named string's series is weighed against the others near its pitch, and one
// more than 10 cents away takes its place if it has far more partials of its own.
constexpr std::int64_t RECHECK_FRAMES = 5;
constexpr double RENAME_CENTS = 10.0;
// A Blackman window's main lobe reaches this many bins of the frame's length either side of a
// partial: two partials nearer than that are not parted.
constexpr double LOBE_BINS = 3.0;
// How far from where the series puts it a partial is looked for, as a share of its frequency:
// a string followed is looked for within 5 cents of where its fit puts its partials; a candidate
// within 7 cents, a guitar's strings stretching their partials little while the partials of five
// other strings lie near; and its stretch is fitted only once it has six partials, so that one
// taken from another string does not bend it.
constexpr double FOLLOWED_TOLERANCE = 0.003;
constexpr double CANDIDATE_TOLERANCE = 0.004;
constexpr std::size_t CANDIDATE_STRETCH_AFTER = 6;
// Two candidates whose fundamentals lie within 3.5 cents are one series found from two seeds.
constexpr double SAME_CANDIDATE = 0.002;
// A named string's series is replaced only by one with this many times its power of its own.
constexpr double RENAME_POWER = 2.0;
// A partial of a string's own is evidence that a string not sounding yet sounds only within 40 dB
// of the strongest peak: further down, in a clean recording, lie the far partials of the strings
// that sound (past where their series are followed), a body's faint resonances and a fade's last
// traces. A string that sounds keeps every partial of its own as it fades under a louder one.
constexpr double EVIDENCE_LEVEL = 1e-4;
// A peak that another string's series explains counts this much for a candidate's own power.
constexpr double EXPLAINED_SHARE = 1e-3;

// Where the series puts its partial `n`.
double predicted(const HarmonicMatch& series, int n) {
  return stiff_partial(n, series.f0, series.stiffness);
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

// The stretch B that two partials `a` and `b` of one stiff string imply: with r the ratio of
// their frequencies over the ratio of their numbers, r² = (1 + B·m²) / (1 + B·n²).
double two_partial_stiffness(const PartialFrequency& a, const PartialFrequency& b) {
  const double n = a.number;
  const double m = b.number;
  const double r = (b.frequency / m) / (a.frequency / n);
  return (r * r - 1.0) / (m * m - r * r * n * n);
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

StrumMeasure::StrumMeasure(double sample_rate, std::span<const double> open_strings,
                           const HarmonicSearch& search)
    : sample_rate_(sample_rate), search_(search) {
  for (const double pitch : open_strings) {
    String string;
    string.pitch = pitch;
    string.low = pitch * std::exp2(-SEARCH_CENTS / 1200.0);
    string.high = pitch * std::exp2(SEARCH_CENTS / 1200.0);
    strings_.push_back(std::move(string));
  }
  // Lowest first: a string's partials are judged against those of the strings below it.
  by_pitch_.resize(strings_.size());
  for (std::size_t i = 0; i < by_pitch_.size(); ++i) {
    by_pitch_[i] = i;
  }
  std::sort(by_pitch_.begin(), by_pitch_.end(),
            [&](std::size_t a, std::size_t b) { return strings_[a].pitch < strings_[b].pitch; });
  findings_.resize(strings_.size());
}

std::span<const StringFindings> StrumMeasure::find(const Frame& frame,
                                                   std::span<const FollowedString> followed) {
  frame_ = &frame;
  peaks_ = frame.peaks;
  search_.bin_hz = frame.peak_bin_hz;
  loudest_ = 0.0;
  for (const SpectralPeak& p : peaks_) {
    loudest_ = std::max(loudest_, p.power);
  }
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    strings_[i].followed = followed[i];
    strings_[i].renamed = false;
    find_series(strings_[i]);
  }
  const double parted_hz = LOBE_BINS * sample_rate_ / static_cast<double>(frame.length);
  find_undertones(parted_hz);
  constexpr int choosing_rounds = 2;
  for (int round = 0; round < choosing_rounds; ++round) {
    choose_series(parted_hz);
  }
  share_out(parted_hz);
  drop_others_series(parted_hz);
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    findings_[i] = findings_of(strings_[i]);
  }
  return findings_;
}

void StrumMeasure::forget_phases(std::size_t index) {
  for (PartialTrack& t : strings_[index].tracks) {
    t.clear();
  }
}

void StrumMeasure::restart() {
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    forget_phases(i);
  }
}

// A string left out still has a series near its pitch, made of the partials of others (the low
// E's, muted, of the B string's and the high E's): such series are dropped one at a time, the one
// with the fewest partials of its own first, the lower first of equals, and the partials shared
// out again among those left.
void StrumMeasure::drop_others_series(double parted_hz) {
  for (std::size_t round = 0; round < strings_.size(); ++round) {
    String* weakest = nullptr;
    int fewest = 0;
    for (const std::size_t i : by_pitch_) {
      String& string = strings_[i];
      const ClearPartials clear = string.series ? clear_partials(string) : ClearPartials{};
      if (string.series && !string.followed.sounding && !sounds(clear, string.series->stiffness) &&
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
}

// How many of the string's partials in this frame are its own or in excess, and clear of the
// noise: among its first two, its first eight, and all.
ClearPartials StrumMeasure::clear_partials(const String& string) const {
  constexpr int lowest = 2;
  constexpr int low = 8;
  ClearPartials clear;
  for (const FoundPartial& p : string.partials) {
    const SpectralPeak& peak = peaks_[p.peak];
    if ((p.own || p.excess) && peak.power >= STRONG_RATIO * peak.floor &&
        (string.followed.sounding || peak.power >= EVIDENCE_LEVEL * loudest_)) {
      clear.lowest += p.number <= lowest ? 1 : 0;
      clear.low += p.number <= low ? 1 : 0;
      ++clear.all;
      clear.unshared += p.own ? 1 : 0;
    }
  }
  return clear;
}

StringFindings StrumMeasure::findings_of(const String& string) const {
  StringFindings found;
  found.renamed = string.renamed;
  if (string.renamed) {
    found.f0 = string.followed.f0;
    found.stiffness = string.followed.stiffness;
  }
  if (!string.series) {
    return found;
  }
  found.series = true;
  found.f0 = string.series->f0;
  found.stiffness = string.series->stiffness;
  found.full = full(*string.series);
  found.clear = clear_partials(string);
  found.sounds = sounds(found.clear, string.series->stiffness);
  for (const FoundPartial& p : string.partials) {
    if (p.own || p.excess) {
      found.strongest = std::max(found.strongest, peaks_[p.peak].power);
      found.kept = found.kept || peaks_[p.peak].power >= KEEP_RATIO * peaks_[p.peak].floor;
    }
  }
  // How loud the string is, to the strongest peak: its own partials, or its first, which a lower
  // string's partial may share (the high E in tune on the low E's fourth): a string ringing in
  // sympathy is faint on both.
  double heard = found.strongest;
  for (const FoundPartial& p : string.partials) {
    if (p.number == 1) {
      heard = std::max(heard, peaks_[p.peak].power);
    }
  }
  found.level = loudest_ > 0.0 ? heard / loudest_ : 0.0;
  return found;
}

// The string's series in this frame: followed from its last fit while it sounds, else the one
// near its pitch that the most power makes.
void StrumMeasure::find_series(String& string) const {
  string.series.reset();
  string.candidates.clear();
  const auto within = [&](const HarmonicMatch& m) {
    return m.f0 >= string.low && m.f0 <= string.high;
  };
  if (string.followed.sounding) {
    // Followed closely: its partials are where its fit puts them, to a few cents, and a peak
    // farther off is another string's.
    HarmonicSearch close = search_;
    close.tolerance = FOLLOWED_TOLERANCE;
    HarmonicMatch kept =
        match_harmonics(peaks_, string.followed.f0, string.followed.stiffness, close);
    // Where its partials lie is known far better from their phases than from the peaks.
    kept.f0 = string.followed.f0;
    kept.stiffness = string.followed.stiffness;
    if (within(kept) && !kept.partials.empty()) {
      string.candidates.push_back(std::move(kept));
      string.series = string.candidates.front();
      // Only now and then is it weighed against other series near the pitch (see
      // choose_series).
      if (frame_->index % RECHECK_FRAMES != 0) {
        return;
      }
    }
  }
  HarmonicSearch near = search_;
  near.tolerance = CANDIDATE_TOLERANCE;
  near.stretch_after = CANDIDATE_STRETCH_AFTER;
  constexpr int seed_partials = 3;
  for (int n = 1; n <= seed_partials; ++n) {
    const auto first =
        std::lower_bound(peaks_.begin(), peaks_.end(), n * string.low,
                         [](const SpectralPeak& p, double f) { return p.frequency < f; });
    for (auto p = first; p != peaks_.end() && p->frequency <= n * string.high; ++p) {
      HarmonicMatch candidate = match_harmonics(peaks_, p->frequency / n, USUAL_STIFFNESS, near);
      // A series whose partials ask for more stretch than the fit allows at all has taken in
      // other strings' partials (its fitted stretch is then held at that most).
      if (!within(candidate) || candidate.stiffness >= MAX_STIFFNESS) {
        continue;
      }
      // Two seeds may end on one series.
      const bool known = std::any_of(string.candidates.begin(), string.candidates.end(),
                                     [&](const HarmonicMatch& c) {
                                       return std::abs(c.f0 / candidate.f0 - 1.0) < SAME_CANDIDATE;
                                     });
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

// A harmonic series under the highest string whose fundamental is a clear peak that lies near no
// string's pitch and that no string's series explains, with its third partial and its second or
// fourth clear too, is a sound that is not a string: mains hum (50 or 60 Hz and its harmonics,
// the odd ones strong), whose 3rd, 6th and 9th harmonics at 50 Hz make a D string 37 cents sharp,
// and the 4th, 8th and 12th at 60 Hz a B string 49 cents flat. Its partials name no string above
// it (under()). Only its lowest partials count: a dense spectrum's peaks (a bright string's upper
// partials, noise) fit any series somewhere high up; and its third must be there: a faint peak an
// octave under a string makes a series of the string's partials, every second one.
void StrumMeasure::find_undertones(double parted_hz) {
  undertones_.clear();
  const double highest = strings_[by_pitch_.back()].pitch;
  HarmonicSearch exact = search_;
  exact.tolerance = CANDIDATE_TOLERANCE;
  exact.stretch_after = std::numeric_limits<std::size_t>::max();  // no stretch: hum has none
  constexpr int hum_partials = 24;  // mains hum's harmonics reach 1 kHz and more
  exact.max_partials = hum_partials;
  constexpr int enough_partials = 3;
  constexpr int lowest_partials = 4;
  const auto clear = [&](const SpectralPeak& p) {
    return p.power >= STRONG_RATIO * p.floor && p.power >= EVIDENCE_LEVEL * loudest_;
  };
  // Few peaks have a clear one where their third partial would be: looked at first.
  const auto clear_third = [&](double f) {
    const double tolerance = std::max(search_.bin_hz, CANDIDATE_TOLERANCE * 3.0 * f);
    const auto from =
        std::lower_bound(peaks_.begin(), peaks_.end(), 3.0 * f - tolerance,
                         [](const SpectralPeak& p, double hz) { return p.frequency < hz; });
    for (auto p = from; p != peaks_.end() && p->frequency <= 3.0 * f + tolerance; ++p) {
      if (clear(*p)) {
        return true;
      }
    }
    return false;
  };
  const auto a_string = [&](double f) {
    return std::any_of(strings_.begin(), strings_.end(), [&](const String& s) {
      return (f > s.low && f < s.high) || (s.series && near_partial(*s.series, f, parted_hz));
    });
  };
  for (std::size_t i = 0; i < peaks_.size() && peaks_[i].frequency < highest; ++i) {
    const double f = peaks_[i].frequency;
    const bool known = std::any_of(undertones_.begin(), undertones_.end(), [&](const auto& u) {
      return std::any_of(u.partials.begin(), u.partials.end(), [&](auto p) { return p.peak == i; });
    });
    if (f < search_.lowest_f0 || !clear(peaks_[i]) || known || !clear_third(f) || a_string(f)) {
      continue;
    }
    HarmonicMatch series = match_harmonics(peaks_, f, 0.0, exact);
    int lowest_clear = 0;
    bool third = false;
    for (const MatchedPartial& p : series.partials) {
      if (p.number <= lowest_partials && clear(peaks_[p.peak])) {
        ++lowest_clear;
        third = third || p.number == 3;
      }
    }
    if (lowest_clear >= enough_partials && third && series.partials.front().number == 1) {
      undertones_.push_back(std::move(series));
    }
  }
}

// Whether `peak` is a partial of a series under the string that is no string's, and no louder
// than that series' fundamental: a faint peak under a string's (a window's lobe just after a
// pluck, a body's thump) makes a series of the string's loud partials, which are its own.
bool StrumMeasure::under(const String& string, std::size_t peak) const {
  return std::any_of(undertones_.begin(), undertones_.end(), [&](const HarmonicMatch& u) {
    return u.f0 < string.low && peaks_[peak].power <= peaks_[u.partials.front().peak].power &&
           std::any_of(u.partials.begin(), u.partials.end(),
                       [&](auto p) { return p.peak == peak; });
  });
}

// The power of the louder of the lower series' partials either side of its partial `n`, where a
// higher string's partial `higher` lies; infinite when it has none, as nothing then says how loud
// its partial `n` would be. When it lacks one of the two, the next one out on each side counts
// too: one may lie in a notch of the pluck point, and the other beat with another string's
// partial and all but vanish. Those on which the higher string's other partials lie too (the low
// D's fourth, beside its second where D3 lies) do not count.
double StrumMeasure::beside(const HarmonicMatch& series, int n, int higher) const {
  const auto level = [&](int m) {
    if (m < 1 || (m * higher) % n == 0) {
      return -1.0;
    }
    for (const MatchedPartial& p : series.partials) {
      if (p.number == m) {
        return peaks_[p.peak].power;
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
void StrumMeasure::choose_series(double parted_hz) {
  for (String& string : strings_) {
    if (string.candidates.size() < 2) {
      continue;
    }
    std::vector<double> own(string.candidates.size(), 0.0);
    // Whether the candidate's first or second partial is its own, as a string's that sounds is.
    std::vector<bool> own_lowest(string.candidates.size(), false);
    for (std::size_t i = 0; i < own.size(); ++i) {
      for (const MatchedPartial& p : string.candidates[i].partials) {
        const double f = peaks_[p.peak].frequency;
        const double level = peaks_[p.peak].power;
        const bool explained =
            under(string, p.peak) ||
            std::any_of(strings_.begin(), strings_.end(), [&](const String& other) {
              if (&other == &string || !other.series) {
                return false;
              }
              const std::optional<int> m = near_partial(*other.series, f, parted_hz);
              return m && !(*m > 1 && level >= EXCESS * beside(*other.series, *m, p.number));
            });
        own[i] += explained ? EXPLAINED_SHARE * peaks_[p.peak].power : peaks_[p.peak].power;
        own_lowest[i] = own_lowest[i] || (!explained && p.number <= 2);
      }
    }
    const auto best =
        static_cast<std::size_t>(std::max_element(own.begin(), own.end()) - own.begin());
    if (!string.followed.sounding) {
      string.series = string.candidates[best];
    } else if (string.followed.may_rename && own_lowest[best] &&
               own[best] > RENAME_POWER * own.front() &&
               std::abs(cents_between(string.candidates[best].f0, string.followed.f0)) >
                   RENAME_CENTS) {
      // A string named early, in a short window, may have been given the series of others (it
      // then has no partials of its own), and its own series shows once the window parts them,
      // its lowest partials its own: it starts again from that one. (A series with only upper
      // partials of its own is made of other strings' partials their series miss.) Its readings
      // jump, and show once the jump has held.
      string.series = string.candidates[best];
      string.followed.f0 = string.series->f0;
      string.followed.stiffness = string.series->stiffness;
      string.renamed = true;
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
void StrumMeasure::share_out(double parted_hz) {
  for (std::size_t a = 0; a < by_pitch_.size(); ++a) {
    String& string = strings_[by_pitch_[a]];
    string.partials.clear();
    if (!string.series) {
      continue;
    }
    for (const MatchedPartial& matched : string.series->partials) {
      const double f = peaks_[matched.peak].frequency;
      const double level = peaks_[matched.peak].power;
      const double off = std::abs(f - predicted(*string.series, matched.number));
      bool shared = false;
      bool close = false;
      bool others = false;
      bool louder_than_lower = true;
      // What the lower strings sharing the peak would put there together: two may (the low E's
      // fourth partial and the A's third both lie on the high E).
      double lower_beside = 0.0;
      for (std::size_t b = 0; b < by_pitch_.size(); ++b) {
        const String& other = strings_[by_pitch_[b]];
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
      // A partial of a series under the string that is no string's, no louder than that series'
      // fundamental, is not the string's own even where it stands above the series' partials
      // beside it (see under()): mains hum's odd harmonics stand far above its even ones.
      if (under(string, matched.peak)) {
        shared = true;
        close = true;
        louder_than_lower = false;
      }
      if (!others) {
        string.partials.push_back(
            {matched.number, matched.peak, !shared, shared && louder_than_lower, close});
      }
    }
  }
}

// Extends the phase track of each partial the string is measured on: its own, or where it has
// fewer than three, those in excess too (a shared peak the string all but fills).
void StrumMeasure::track(String& string) {
  const std::array<bool, MAX_PARTIALS + 1> tracked_before = string.tracked_now;
  string.tracked_now.fill(false);
  const auto own = static_cast<int>(
      std::count_if(string.partials.begin(), string.partials.end(), [](auto p) { return p.own; }));
  constexpr int enough_own = 3;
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
    const SpectralPeak& peak = peaks_[p.peak];
    string.tracks[p.number].extend(
        frame_->index,
        phase_step(frame_->pair->bins()[peak.bin], frame_->pair->previous_bins()[peak.bin],
                   peak.frequency, frame_->hop_seconds));
    string.tracked_now[p.number] = true;
    string.clearness[p.number] = peak.power / peak.floor;
  }
}

// Tracks the string's partials of this frame and fits the string to them.
std::optional<StringReading> StrumMeasure::fit(std::size_t index, double prior_stiffness) {
  String& string = strings_[index];
  track(string);
  measured_.clear();
  const double hop_seconds = frame_->hop_seconds;
  for (int n = 1; n <= MAX_PARTIALS; ++n) {
    // No partial is trusted past a tenth of a cent, whatever its phases say: a neighbour's lobe
    // too weak to see may still bend it by that much, and the fit is not left to the one partial
    // that happens to be the clearest.
    constexpr double least_doubt_cents = 0.1;
    if (string.tracked_now[n]) {
      if (const std::optional<PartialFrequency> partial =
              track_frequency(string.tracks[n], n, string.clearness[n], hop_seconds,
                              std::max(string.doubt_cents[n], least_doubt_cents))) {
        measured_.push_back(*partial);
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
  own_measured_.clear();
  std::copy_if(measured_.begin(), measured_.end(), std::back_inserter(own_measured_),
               [&](const PartialFrequency& p) { return string.doubt_cents[p.number] == 0.0; });
  if (enough(own_measured_)) {
    measured_.swap(own_measured_);
  }
  if (!enough(measured_)) {
    return std::nullopt;
  }
  // Among the partials of six strings, more than a few of one string's may be taken by another's
  // that lie too near to part: up to half are let go.
  const StringFit fit =
      fit_string_robust(measured_, prior_stiffness, static_cast<int>(measured_.size() / 2));
  // Two partials do not tell the stretch to the fit, but they show one no string has: a low
  // thump's or a body's resonances, spaced near a string's partials but not as a string's.
  if (measured_.size() == 2 &&
      std::abs(two_partial_stiffness(measured_[0], measured_[1])) > MAX_STRING_STIFFNESS) {
    return std::nullopt;
  }
  return StringReading{fit.f0, fit.stiffness, fit.spread, fit.first_partial()};
}

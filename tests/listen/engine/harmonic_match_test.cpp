// Harmonic series matched against peaks placed by hand at known frequencies and powers: the series
// followed from an f0, stretched or not, and the note chosen among a series and its subharmonics.
#include "listen/engine/harmonic_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The engines' range: under B0 to over E6, partials up to 5 kHz, bins of 1 Hz here.
HarmonicSearch search() { return {25.0, 1400.0, 5000.0, 1.0, 24}; }

// Peaks at `frequencies`, each of `power` (the floor and bin are not looked at).
std::vector<SpectralPeak> peaks_at(const std::vector<double>& frequencies, double power = 1.0) {
  std::vector<SpectralPeak> peaks;
  peaks.reserve(frequencies.size());
  for (const double frequency : frequencies) {
    peaks.push_back({frequency, power, 0.0, 0});
  }
  return peaks;
}

std::vector<SpectralPeak> operator+(std::vector<SpectralPeak> a,
                                    const std::vector<SpectralPeak>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end(),
            [](const SpectralPeak& x, const SpectralPeak& y) { return x.frequency < y.frequency; });
  return a;
}

// Partials `first` to `last` of a harmonic series on `f0`, each of `power`.
std::vector<SpectralPeak> harmonics(double f0, int first, int last, double power = 1.0) {
  std::vector<double> frequencies;
  for (int n = first; n <= last; ++n) {
    frequencies.push_back(n * f0);
  }
  return peaks_at(frequencies, power);
}

using Partials = std::vector<std::pair<int, std::size_t>>;  // n, peak index

// The first 16 partials of f0 = 82.41 Hz, B = 4e-4: n·f0·√(1 + B·n²). The 8th is 1.3 % above
// 8·f0, the 16th 5 %: past the 1 % a partial is looked for within, unless the stretch is fitted.
std::vector<SpectralPeak> stretched() {
  return peaks_at({82.42648035212954, 164.9518032997518, 247.67461420670466, 330.6931656225148,
                   414.1051249682862, 498.00738705268213, 582.4958928947397, 667.6654562211827,
                   753.6095988757307, 840.4203962303627, 928.1883335276522, 1017.0021739134288,
                   1106.948838744429, 1198.1133005804752, 1290.5784890989776, 1384.4252100047297});
}

Partials numbered(int first, int last, std::size_t first_peak = 0) {
  Partials partials;
  for (int n = first; n <= last; ++n) {
    partials.emplace_back(n, first_peak + static_cast<std::size_t>(n - first));
  }
  return partials;
}

TEST(HarmonicMatch, FollowsASeriesFromItsF0) {
  struct Case {
    const char* name;
    std::vector<SpectralPeak> peaks;
    double f0;
    HarmonicSearch search;
    Partials partials;
    double fitted_f0;
    double stiffness;
    double power;
    double f0_within = 1e-9;  // Hz
    double stiffness_from = 0.0;
  };
  HarmonicSearch held = search();
  held.stretch_after = 20;
  HarmonicSearch to_500_hz = search();
  to_500_hz.top_hz = 500.0;
  HarmonicSearch three_partials = search();
  three_partials.max_partials = 3;
  const std::vector<Case> cases = {
      {"a harmonic series", harmonics(110.0, 1, 8), 110.0, search(), numbered(1, 8), 110.0, 0.0,
       8.0},
      {"a stretched series followed", stretched(), 82.41, search(), numbered(1, 16), 82.41, 4e-4,
       16.0},
      // f0 the mean of each partial's frequency over its number: 82.8285 after eight, and
      // partial 9 is looked for at 745.5 Hz, 8 Hz (1.1 %) under the peak.
      {"a stretch held: the upper partials lost", stretched(), 82.41, held, numbered(1, 8),
       82.82850191561465, 0.0, 8.0},
      // The same, from the stiffness it has, as a note followed from frame to frame is.
      {"a stretch held at its own stiffness", stretched(), 82.41, held, numbered(1, 16), 82.41,
       4e-4, 16.0, 1e-9, 4e-4},
      {"a partial missing",
       harmonics(110.0, 1, 2) + harmonics(110.0, 4, 5),
       110.0,
       search(),
       {{1, 0}, {2, 1}, {4, 2}, {5, 3}},
       110.0,
       0.0,
       4.0},
      {"a stronger peak of another sound between partials",
       harmonics(110.0, 1, 4) + peaks_at({275.0}, 5.0),
       110.0,
       search(),
       {{1, 0}, {2, 1}, {3, 3}, {4, 4}},
       110.0,
       0.0,
       4.0},
      {"from a seed half a hertz off", harmonics(110.0, 1, 6), 110.5, search(), numbered(1, 6),
       110.0, 0.0, 6.0},
      {"up to top_hz", harmonics(110.0, 1, 8), 110.0, to_500_hz, numbered(1, 4), 110.0, 0.0, 4.0},
      {"up to max_partials", harmonics(110.0, 1, 8), 110.0, three_partials, numbered(1, 3), 110.0,
       0.0, 3.0},
      // The first partial is looked for within half of max(a bin, 1 %): 0.5 Hz of 100 Hz.
      // Partials 2 to 4 at 200, 300 and 400 Hz then pull f0 back most of the way.
      {"a first partial 0.4 Hz off", peaks_at({100.4}) + harmonics(100.0, 2, 4), 100.0, search(),
       numbered(1, 4), 100.0, 0.0, 4.0, 0.1},
      {"a first partial 0.6 Hz off: another sound", peaks_at({100.6}) + harmonics(100.0, 2, 4),
       100.0, search(), numbered(2, 4, 1), 100.0, 0.0, 3.0},
  };
  for (const Case& row : cases) {
    const HarmonicMatch match = match_harmonics(row.peaks, row.f0, row.stiffness_from, row.search);
    Partials partials;
    for (const MatchedPartial& p : match.partials) {
      partials.emplace_back(p.number, p.peak);
    }
    EXPECT_EQ(partials, row.partials) << row.name;
    EXPECT_NEAR(match.f0, row.fitted_f0, row.f0_within) << row.name;
    EXPECT_NEAR(match.stiffness, row.stiffness, 1e-10) << row.name;
    EXPECT_DOUBLE_EQ(match.power, row.power) << row.name;
  }
}

TEST(HarmonicMatch, ChoosesTheNoteWithoutJumpingOctaves) {
  struct Case {
    const char* name;
    std::vector<SpectralPeak> peaks;
    std::optional<double> f0;
  };
  std::vector<SpectralPeak> falling;  // E2, each partial 1/n the power of the first
  for (int n = 1; n <= 10; ++n) {
    falling.push_back({n * 82.41, 1.0 / n, 0.0, 0});
  }
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"one pure tone", peaks_at({440.0}), std::nullopt},
      {"a harmonic series", falling, 82.41},
      // Its fundamental 20 dB under the other partials: the series on 220 Hz has half of them.
      {"a weak fundamental", harmonics(110.0, 1, 1, 0.01) + harmonics(110.0, 2, 10), 110.0},
      {"no fundamental at all", harmonics(110.0, 2, 10), 110.0},
      // The series on 55 Hz has all of 110's partials and one of its own, as loud as they are.
      {"a lone component an octave down", harmonics(110.0, 1, 8) + peaks_at({55.0}, 1.0), 110.0},
      // Two of its own, 13 dB under the partials it shares with 110, and six of its eight own
      // places empty: 0.1 / 8 on average, under a tenth of the shared ones' 1.
      {"two faint components an octave down",
       harmonics(110.0, 1, 8) + peaks_at({55.0, 165.0}, 0.05), 110.0},
      // Four of its eight odd partials, 5 dB under the even ones: 1.2 / 8 on average, over a
      // tenth of the shared ones' 1. The note is the lower.
      {"a note an octave down with a weak fundamental",
       harmonics(110.0, 1, 8) + peaks_at({55.0, 165.0, 275.0, 385.0}, 0.3), 55.0},
      // The series on 50 Hz has all of 150's partials and two of its own, n = 2 and 5, as loud as
      // they are: of its own partials below the 24th, where 150's 8th is, it would need 40 %
      // (6.4 of 16).
      {"a thump filling two gaps a third down",
       harmonics(150.0, 1, 8) + peaks_at({100.0, 250.0}, 1.0), 150.0},
      // Seven of them, its first among them: the note is the lower.
      {"a note a third down",
       harmonics(150.0, 1, 8) + peaks_at({50.0, 100.0, 200.0, 250.0, 350.0, 400.0, 500.0}, 0.3),
       50.0},
      // As many, but its first and second not among them: a body's resonances, not a note.
      {"most of the gaps a third down filled, but not the lowest",
       harmonics(150.0, 1, 8) + peaks_at({200.0, 250.0, 350.0, 400.0, 500.0, 550.0, 650.0}, 0.3),
       150.0},
      {"a higher series of more power", harmonics(110.0, 1, 6) + harmonics(130.0, 1, 6, 3.0),
       130.0},
      {"a lower series of more power", harmonics(110.0, 1, 6, 3.0) + harmonics(130.0, 1, 6), 110.0},
  };
  for (const Case& row : cases) {
    const std::optional<HarmonicMatch> note = choose_note(row.peaks, search());
    ASSERT_EQ(note.has_value(), row.f0.has_value()) << row.name;
    if (note) {
      EXPECT_NEAR(note->f0, *row.f0, 1e-6) << row.name;
    }
  }
}

}  // namespace

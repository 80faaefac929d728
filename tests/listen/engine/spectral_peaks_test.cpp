// The peaks found on power spectra made by hand: 513 bins of 2 Hz over a flat floor, with peaks
// of known powers placed on it.
#include "listen/engine/spectral_peaks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t BINS = 513;
constexpr double TOP_HZ = 1024.0;
constexpr double BIN_HZ = 2.0;

// Powers `power` from bin `from` up to bin `to`, inclusive.
struct Paint {
  std::size_t from;
  std::size_t to;
  double power;
};

std::vector<double> spectrum(const std::vector<Paint>& paints) {
  std::vector<double> power(BINS, 0.0);
  for (const Paint& paint : paints) {
    for (std::size_t bin = paint.from; bin <= paint.to; ++bin) {
      power[bin] = paint.power;
    }
  }
  return power;
}

// A single bin.
Paint at(std::size_t bin, double power) { return {bin, bin, power}; }

// A floor of 1 everywhere.
const Paint FLAT = {0, BINS - 1, 1.0};

// The floor with a peak of 5 at bin 480, and `count` bins of 0.1 from bin 396, every other one.
std::vector<Paint> quiet_bins(std::size_t count) {
  std::vector<Paint> paints = {FLAT, at(480, 5)};
  for (std::size_t index = 0; index < count; ++index) {
    paints.push_back(at(396 + 2 * index, 0.1));
  }
  return paints;
}

// The peaks found against those expected: their bins and powers exactly, their frequencies to
// rounding.
void expect_peaks(const std::vector<SpectralPeak>& found, const std::vector<SpectralPeak>& expected,
                  const char* name) {
  ASSERT_EQ(found.size(), expected.size()) << name;
  for (std::size_t index = 0; index < found.size(); ++index) {
    EXPECT_EQ(found[index].bin, expected[index].bin) << name;
    EXPECT_NEAR(found[index].frequency, expected[index].frequency, 1e-9) << name;
    EXPECT_EQ(found[index].power, expected[index].power) << name;
    EXPECT_EQ(found[index].floor, expected[index].floor) << name;
  }
}

// e, e³ and e²: log powers 1, 3 and 2, whose parabola peaks 1/6 of a bin above the middle one:
// 0.5·(1 - 2) / (1 - 2·3 + 2).
constexpr double E1 = 2.718281828459045;
constexpr double E2 = 7.38905609893065;
constexpr double E3 = 20.085536923187668;

TEST(SpectralPeaks, PeaksOfMadeSpectra) {
  struct Case {
    const char* name;
    std::vector<Paint> paints;
    std::vector<SpectralPeak> peaks;
    double min_ratio = 10.0;
    double low_hz = 0.0;
    double high_hz = TOP_HZ;
    double lobe_scale = 1.0;
  };
  const std::vector<Case> cases = {
      {"a flat floor", {FLAT}, {}},
      {"silence", {}, {}},
      {"a peak on the floor", {FLAT, at(39, 10), at(40, 1000), at(41, 10)}, {{80.0, 1000, 1, 40}}},
      {"between bins, nearer the stronger neighbour",
       {FLAT, at(59, E1), at(60, E3), at(61, E2)},
       {{(60 + 1.0 / 6) * BIN_HZ, E3, 1, 60}}},
      {"between bins, below",
       {FLAT, at(59, E2), at(60, E3), at(61, E1)},
       {{(60 - 1.0 / 6) * BIN_HZ, E3, 1, 60}}},
      // The first of two equal bins, half-way to the second: 0.5·(0 - b)/(0 - 2b + b).
      {"two equal bins: one peak, between them",
       {FLAT, at(70, 100), at(71, 100)},
       {{141.0, 100, 1, 70}}},
      {"several, in order of frequency",
       {FLAT, at(90, 50), at(30, 100), at(50, 1000)},
       {{60.0, 100, 1, 30}, {100.0, 1000, 1, 50}, {180.0, 50, 1, 90}}},
      {"under min_ratio times the floor", {FLAT, at(40, 15.8)}, {}, 15.85},
      {"at min_ratio times the floor", {FLAT, at(40, 15.85)}, {{80.0, 15.85, 1, 40}}, 15.85},
      // The floor is made in bands of 32 bins from bin 3: 3-34, 35-66, 67-98, 99-130, 131-162;
      // then a quarter of the band's first bin wide: 163-202, 203-252, 253-315, 316-394,
      // 395-492, 493-512. From 67 up it is 10 here, and a peak there needs 158.5.
      {"a louder band's floor",
       {FLAT, {67, BINS - 1, 10.0}, at(20, 100), at(80, 100)},
       {{40.0, 100, 1, 20}},
       15.85},
      // The floor is the 7th lowest of the band's 32 bins (its 20th percentile): six bins of 0.1
      // among the 1s leave it at 1, seven bring it to 0.1, and a peak of 5 is then 50 times it.
      // The 1s between the quiet bins are peaks too, but under 20 times even the lower floor.
      {"six quiet bins in a band",
       {FLAT, at(36, 0.1), at(38, 0.1), at(40, 0.1), at(42, 0.1), at(44, 0.1), at(46, 0.1),
        at(60, 5)},
       {},
       20.0},
      {"seven quiet bins in a band",
       {FLAT, at(36, 0.1), at(38, 0.1), at(40, 0.1), at(42, 0.1), at(44, 0.1), at(46, 0.1),
        at(48, 0.1), at(60, 5)},
       {{120.0, 5, 0.1, 60}},
       20.0},
      // In the band from bin 395, 98 bins wide, the floor is the 20th lowest.
      {"19 quiet bins in a wider band", quiet_bins(19), {}, 20.0},
      {"20 quiet bins in a wider band", quiet_bins(20), {{960.0, 5, 0.1, 480}}, 20.0},
      // 1e-18 is the least a peak may be: under it, rounding noise over digital silence.
      {"rounding noise", {{0, BINS - 1, 1e-20}, at(40, 1e-19)}, {}, 5.0},
      {"the faintest sound",
       {{0, BINS - 1, 1e-20}, at(40, 2e-18)},
       {{80.0, 2e-18, 1e-20, 40}},
       5.0},
      // From bin 40 Hz / 2 Hz = 20 up to bin ⌈150 Hz / 2 Hz⌉ = 75.
      {"under low_hz", {FLAT, at(10, 100), at(19, 100)}, {}, 10.0, 40.0},
      {"at low_hz", {FLAT, at(20, 100)}, {{40.0, 100, 1, 20}}, 10.0, 40.0},
      {"at high_hz", {FLAT, at(75, 100)}, {{150.0, 100, 1, 75}}, 10.0, 0.0, 150.0},
      {"over high_hz", {FLAT, at(76, 100)}, {}, 10.0, 0.0, 150.0},
      {"up to the last bin but one", {FLAT, at(511, 100)}, {{1022.0, 100, 1, 511}}},
      // The bins by 0 Hz hold the window's lobe around the signal's offset: from bin
      // 2·lobe_scale + 1.
      {"bin 2", {FLAT, at(2, 100)}, {}},
      {"bin 3", {FLAT, at(3, 100)}, {{6.0, 100, 1, 3}}},
      {"bin 4 with lobes twice as wide", {FLAT, at(4, 100)}, {}, 10.0, 0.0, TOP_HZ, 2.0},
      {"bin 5 with lobes twice as wide",
       {FLAT, at(5, 100)},
       {{10.0, 100, 1, 5}},
       10.0,
       0.0,
       TOP_HZ,
       2.0},
  };
  for (const Case& row : cases) {
    std::vector<double> floor;
    std::vector<double> band;
    std::vector<SpectralPeak> peaks;
    find_peaks(spectrum(row.paints), BIN_HZ, row.lobe_scale, row.low_hz, row.high_hz, row.min_ratio,
               FloorShape::steps, true, floor, band, peaks);
    expect_peaks(peaks, row.peaks, row.name);
  }
}

TEST(SpectralPeaks, TheFloorIsKeptUntilItIsMadeAfresh) {
  std::vector<double> floor;
  std::vector<double> band;
  std::vector<SpectralPeak> peaks;
  const double min_ratio = 15.85;
  find_peaks(spectrum({FLAT}), BIN_HZ, 1.0, 0.0, TOP_HZ, min_ratio, FloorShape::steps, true, floor,
             band, peaks);
  EXPECT_TRUE(peaks.empty());
  // The noise rises tenfold; 100 is 10 times it, clear of the floor kept, not of the new one.
  const std::vector<double> louder = spectrum({{0, BINS - 1, 10.0}, at(40, 100)});
  find_peaks(louder, BIN_HZ, 1.0, 0.0, TOP_HZ, min_ratio, FloorShape::steps, false, floor, band,
             peaks);
  expect_peaks(peaks, {{80.0, 100, 1, 40}}, "the floor kept");
  find_peaks(louder, BIN_HZ, 1.0, 0.0, TOP_HZ, min_ratio, FloorShape::steps, true, floor, band,
             peaks);
  EXPECT_TRUE(peaks.empty());
  // A floor made for another size of spectrum is made afresh.
  std::vector<double> other_floor(64, 1.0);
  find_peaks(louder, BIN_HZ, 1.0, 0.0, TOP_HZ, min_ratio, FloorShape::steps, false, other_floor,
             band, peaks);
  EXPECT_TRUE(peaks.empty());
  EXPECT_EQ(other_floor.size(), BINS);
}

}  // namespace

// The stiff-string fit on partials of exactly known frequency: f0 and B recovered, the prior
// stiffness where B cannot be fitted, the spread the weights imply, and a straying partial left
// out. Each partial n is at n·f0·√(1 + B·n²), written out to 17 figures; the expected values of
// the rows whose data the model does not fit exactly come from a weighted straight line through
// y = (f/n)² against x = n², worked out apart from the code under test.
#include "listen/engine/string_fit.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

struct Expected {
  double f0;
  double stiffness;
  std::optional<double> spread;  // cents; none where rounding decides whether B is fitted
};

void expect_fit(const StringFit& fit, const Expected& expected, const char* name) {
  EXPECT_NEAR(fit.f0, expected.f0, 1e-9 * expected.f0) << name;
  EXPECT_NEAR(fit.stiffness, expected.stiffness, 1e-10) << name;
  if (expected.spread) {
    EXPECT_NEAR(fit.spread, *expected.spread, 1e-6 * *expected.spread) << name;
  }
}

// f0 = 110 Hz, B = 2e-4: an A2 string's first eight partials.
constexpr double A2_1 = 110.01099945005498;
constexpr double A2_2 = 220.08798240703646;
constexpr double A2_3 = 330.29686647014984;
constexpr double A2_4 = 440.70343769932174;
constexpr double A2_5 = 551.3732855334941;
constexpr double A2_6 = 662.3717385275432;
constexpr double A2_7 = 773.7638011693232;
constexpr double A2_8 = 885.6140920288024;

TEST(StringFit, FitsTheStiffStringToItsPartials) {
  struct Case {
    const char* name;
    std::vector<PartialFrequency> partials;
    double prior_stiffness;
    Expected fit;
  };
  const std::vector<Case> cases = {
      {"six partials of a stiff string",
       {{1, A2_1, 1}, {2, A2_2, 1}, {3, A2_3, 1}, {4, A2_4, 1}, {5, A2_5, 1}, {6, A2_6, 1}},
       0.0,
       {110.0, 2e-4, 4.076216466355313}},
      {"harmonic partials",
       {{1, 82.4069, 1},
        {2, 164.8138, 1},
        {3, 247.2207, 1},
        {4, 329.6276, 1},
        {5, 412.0345, 1},
        {6, 494.4414, 1},
        {7, 576.8483, 1},
        {8, 659.2552, 1}},
       1e-4,
       {82.4069, 0.0, std::nullopt}},
      {"without the first partial: 2, 3, 5 and 7 of f0 = 55, B = 3e-4",
       {{2, 110.0659802118711, 1},
        {3, 165.22259984638904, 1},
        {5, 276.0293236234151, 1},
        {7, 387.8194264087347, 1}},
       0.0,
       {55.0, 3e-4, 8.160394049400464}},
      {"twelve partials of a bass string, weighed unequally: f0 = 41.2034, B = 5e-4",
       {{1, 41.213699562715554, 1.0},
        {2, 82.48916563775198, 1.0 / 2},
        {3, 123.88801076370618, 1.0 / 3},
        {4, 165.4715411390118, 1.0 / 4},
        {5, 207.30060743425835, 1.0 / 5},
        {6, 249.435460284481, 1.0 / 6},
        {7, 291.935611860557, 1.0 / 7},
        {8, 334.85970478872923, 1.0 / 8},
        {9, 378.2653895338068, 1.0 / 9},
        {10, 422.20921119013974, 1.0 / 10},
        {11, 466.7465064407713, 1.0 / 11},
        {12, 511.93131125510786, 1.0 / 12}},
       0.0,
       {41.2034, 5e-4, 9.553413472416109}},
      {"one partial: its stiffness the prior",
       {{2, A2_2, 1}},
       2e-4,
       {110.0, 2e-4, 7.8660998666658974}},
      {"one harmonic partial", {{3, 330.0, 1}}, 0.0, {110.0, 0.0, 5.2461637850507765}},
      // 330 / (3·√(1 + 9e-4)).
      {"one partial, another prior",
       {{3, 330.0, 1}},
       1e-4,
       {109.95053338746035, 1e-4, 5.2461637850507765}},
      {"two partials: the prior, not a fit",
       {{1, A2_1, 1}, {2, A2_2, 1}},
       2e-4,
       {110.0, 2e-4, 7.03607544757745}},
      // Partials of B = 3e-4 with B held at 1e-4: the f0 between the two they each give.
      {"two partials of another stiffness than the prior",
       {{1, 110.01649876268559, 1}, {2, 220.1319604237422, 1}},
       1e-4,
       {110.03737777462366, 1e-4, 7.034880634245756}},
      // B = 2e-3 is fitted, past any string: held at the most, 1e-3.
      {"stiffer than any string",
       {{1, 110.10994505493134, 1},
        {2, 220.87824700499593, 1},
        {3, 332.9567539486172, 1},
        {4, 446.9845634918504, 1},
        {5, 563.5822921277779, 1},
        {6, 683.3470567727646, 1}},
       1e-4,
       {111.32788859759873, 1e-3, 1.6101605564115202}},
      // n·110·√(1 - 1e-4·n²): a negative B is fitted, held at 0.
      {"partials closer together than harmonics",
       {{1, 109.99449986249313, 1},
        {2, 219.95599559911977, 1},
        {3, 329.8514665724559, 1},
        {4, 439.64785908724724, 1},
        {5, 549.31206977455, 1},
        {6, 658.8109288710988, 1}},
       1e-4,
       {109.86235152347088, 0.0, 1.651909300399102}},
      // 110 / √(1 + 1e-3): the first partial where it was heard.
      {"a prior past any string",
       {{1, 110.0, 1}},
       5e-3,
       {109.94504121565507, 1e-3, 15.738491355152327}},
      // A weight of 1 Hz⁻² is ±1 Hz: 1% of 100 Hz, 1200/ln 2·0.01 = 17.31 cents.
      {"one partial at 100 Hz to ±1 Hz", {{1, 100.0, 1}}, 0.0, {100.0, 0.0, 17.312340490667562}},
      {"to ±0.5 Hz", {{1, 100.0, 4}}, 0.0, {100.0, 0.0, 8.656170245333781}},
      {"its second partial to ±1 Hz", {{2, 200.0, 1}}, 0.0, {100.0, 0.0, 8.656170245333781}},
      // f0 = 100, B = 5e-4, weights (1 + B·n²)/n²: every point of the line weighs the same,
      // w = 1/(4·f0²) = 2.5e-5. At x = 1, 4, 9 the value at x = 1 has variance
      // (Σx² - 2·Σx + n)·w / det = (98 - 28 + 3) / (98·w) = 29795.9 Hz⁴; its square root over
      // 2·f1² = 2·100²·(1 + B) is the spread, 1200/ln 2·172.615/20010 = 14.934 cents.
      {"three partials weighed alike",
       {{1, 100.02499687578101, 1.0005},
        {2, 200.19990009987518, 0.2505},
        {3, 300.67424232880336, 0.1116111111111111}},
       0.0,
       {100.0, 5e-4, 14.934376101896117}},
  };
  for (const Case& row : cases) {
    expect_fit(fit_string(row.partials, row.prior_stiffness), row.fit, row.name);
  }
  // The first partial, where a tuner reads the string.
  const std::vector<PartialFrequency> a2 = {{1, A2_1, 1}, {2, A2_2, 1}, {3, A2_3, 1}};
  EXPECT_NEAR(fit_string(a2, 0.0).first_partial(), A2_1, 1e-9);
}

TEST(StringFit, LeavesOutAPartialThatStrays) {
  struct Case {
    const char* name;
    std::vector<PartialFrequency> partials;
    int rounds;
    std::vector<int> kept;  // the partial numbers left
    Expected fit;
  };
  // 30 cents sharp of partial 4: 440.70343769932174·2^(30/1200).
  constexpr double stray_4 = 448.4067980989013;
  const std::vector<Case> cases = {
      {"none strays",
       {{1, A2_1, 1}, {2, A2_2, 1}, {3, A2_3, 1}, {4, A2_4, 1}, {5, A2_5, 1}, {6, A2_6, 1}},
       3,
       {1, 2, 3, 4, 5, 6},
       {110.0, 2e-4, 4.076216466355313}},
      {"partial 4 30 cents sharp",
       {{1, A2_1, 1}, {2, A2_2, 1}, {3, A2_3, 1}, {4, stray_4, 1}, {5, A2_5, 1}, {6, A2_6, 1}},
       3,
       {1, 2, 3, 5, 6},
       {110.0, 2e-4, 4.734660615803797}},
      {"one of four",
       {{1, A2_1, 1}, {2, A2_2, 1}, {3, A2_3, 1}, {4, stray_4, 1}},
       3,
       {1, 2, 3},
       {110.0, 2e-4, 10.013930884738134}},
      // Partial 3 30 cents sharp, among three: none is told from the others' fit, which two
      // partials just draw. The fit of all three, its B past any string, held at the most.
      {"one of three",
       {{1, A2_1, 1}, {2, A2_2, 1}, {3, 336.07035399853015, 1}},
       3,
       {1, 2, 3},
       {110.91901138094467, 1e-3, 4.1569140200171875}},
      // Weights of 1e-3 Hz⁻², ±32 Hz: 30 cents is under four standard errors (122 cents) of
      // partial 4; the fit of all of them, its B below 0, held at 0.
      {"within four standard errors",
       {{1, A2_1, 1e-3},
        {2, A2_2, 1e-3},
        {3, A2_3, 1e-3},
        {4, stray_4, 1e-3},
        {5, A2_5, 1e-3},
        {6, A2_6, 1e-3}},
       3,
       {1, 2, 3, 4, 5, 6},
       {110.60672566662309, 0.0, 51.88640161774401}},
      // ±1 mHz: 1.5 cents is thousands of standard errors, but under 2 cents.
      {"1.5 cents off",
       {{1, A2_1, 1e6},
        {2, A2_2, 1e6},
        {3, A2_3, 1e6},
        {4, 441.0854435984993, 1e6},
        {5, A2_5, 1e6},
        {6, A2_6, 1e6}},
       3,
       {1, 2, 3, 4, 5, 6},
       {110.05015609984929, 1.7557636537841027e-4, 0.004073461461029956}},
      // Partial 3 40 cents sharp, partial 5 25 cents flat.
      {"two stray, one a round",
       {{1, A2_1, 1},
        {2, A2_2, 1},
        {3, 338.01718975389633, 1},
        {4, A2_4, 1},
        {5, 543.4683562636933, 1},
        {6, A2_6, 1},
        {7, A2_7, 1},
        {8, A2_8, 1}},
       3,
       {1, 2, 4, 6, 7, 8},
       {110.0, 2e-4, 3.559190728804227}},
      {"two stray, one round: the farther left out",
       {{1, A2_1, 1},
        {2, A2_2, 1},
        {3, 338.01718975389633, 1},
        {4, A2_4, 1},
        {5, 543.4683562636933, 1},
        {6, A2_6, 1},
        {7, A2_7, 1},
        {8, A2_8, 1}},
       1,
       {1, 2, 4, 5, 6, 7, 8},
       {109.19690875966623, 4.489580887286093e-4, 3.082212970614971}},
  };
  for (const Case& row : cases) {
    std::vector<PartialFrequency> partials = row.partials;
    const StringFit fit = fit_string_robust(partials, 2e-4, row.rounds);
    std::vector<int> kept;
    kept.reserve(partials.size());
    for (const PartialFrequency& p : partials) {
      kept.push_back(p.number);
    }
    EXPECT_EQ(kept, row.kept) << row.name;
    expect_fit(fit, row.fit, row.name);
  }
}

}  // namespace

// The stiff-string model fitted to measured partials. A stiff string's n-th partial lies at
// f_n = n·f0·√(1 + B·n²), with B the string's inharmonicity; its first partial, the pitch a tuner
// reads, is f1 = f0·√(1 + B).
#pragma once

#include <cmath>
#include <span>
#include <vector>

struct PartialFrequency {
  int number;        // n, 1 for the first partial
  double frequency;  // Hz
  double weight;     // 1 / variance of `frequency`, Hz⁻²
};

struct StringFit {
  double f0;         // the ideal string's fundamental (Hz)
  double stiffness;  // B
  double spread;     // the standard error of first_partial() the weights imply, in cents
  double first_partial() const;
};

// Where a stiff string of ideal fundamental `f0` and inharmonicity `stiffness` puts its partial
// `n`: n·f0·√(1 + B·n²).
inline double stiff_partial(int n, double f0, double stiffness) {
  return n * f0 * std::sqrt(1.0 + stiffness * n * n);
}

// The largest inharmonicity fitted: past the stiffest wound bass strings (about 3e-4), so noise
// in the upper partials cannot bend the first partial's reading far.
constexpr double MAX_STIFFNESS = 1e-3;

// The most stretch of a guitar's or bass's strings, with room: the stiffest wound bass strings
// reach about 3e-4. A fit past it has taken in another sound's partials.
constexpr double MAX_STRING_STIFFNESS = 5e-4;
// A string's usual stretch, taken for a series until its partials tell their own.
constexpr double USUAL_STIFFNESS = 1e-4;

// Weighted least squares over the partials; with fewer than three partial numbers B cannot be
// told from f0, and `prior_stiffness` is used. Needs at least one partial.
StringFit fit_string(std::span<const PartialFrequency> partials, double prior_stiffness);

// The same, leaving out partials that stray from the string the others make: a component an
// octave down, or a neighbour not yet parted from a partial in a short window, pulls at its
// phase. Each round, the partial farthest from the fit of all the others, if by over 2 cents and
// four of its standard errors, is left out of `partials`, for up to `rounds` rounds while four
// remain.
StringFit fit_string_robust(std::vector<PartialFrequency>& partials, double prior_stiffness,
                            int rounds = 3);

// The stiff-string model fitted to measured partials. A stiff string's n-th partial lies at
// f_n = n·f0·√(1 + B·n²), with B the string's inharmonicity; its first partial, the pitch a tuner
// reads, is f1 = f0·√(1 + B).
#pragma once

#include <span>

struct PartialFrequency {
  int number;        // n, 1 for the first partial
  double frequency;  // Hz
  double weight;     // 1 / variance of `frequency`, Hz⁻²
};

struct StringFit {
  double f0;         // the ideal string's fundamental (Hz)
  double stiffness;  // B
  double first_partial() const;
};

// The largest inharmonicity fitted: past the stiffest wound bass strings (about 3e-4), so noise
// in the upper partials cannot bend the first partial's reading far.
constexpr double MAX_STIFFNESS = 1e-3;

// Weighted least squares over the partials; with fewer than three partial numbers B cannot be
// told from f0, and `prior_stiffness` is used. Needs at least one partial.
StringFit fit_string(std::span<const PartialFrequency> partials, double prior_stiffness);

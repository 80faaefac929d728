#include "listen/string_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

double StringFit::first_partial() const { return f0 * std::sqrt(1.0 + stiffness); }

// Squaring makes the model linear: y_n = (f_n / n)² = f0² + f0²·B·x_n with x_n = n², a straight
// line whose value at x = 1 is f1². Each point is weighted by the inverse of its variance:
// var(y_n) = (2·f_n / n²)²·var(f_n), so the upper partials, whose frequencies carry n times the
// relative precision, count for more.
StringFit fit_string(std::span<const PartialFrequency> partials, double prior_stiffness) {
  double s = 0.0;
  double sx = 0.0;
  double sy = 0.0;
  double sxx = 0.0;
  double sxy = 0.0;
  for (const PartialFrequency& p : partials) {
    const double n = p.number;
    const double x = n * n;
    const double y = (p.frequency / n) * (p.frequency / n);
    const double w = p.weight * x * x / (4.0 * p.frequency * p.frequency);
    s += w;
    sx += w * x;
    sy += w * y;
    sxx += w * x * x;
    sxy += w * x * y;
  }
  const double det = s * sxx - sx * sx;
  // A slope is measured only from three partial numbers or more; through two it is just drawn.
  std::uint64_t numbers = 0;
  for (const PartialFrequency& p : partials) {
    numbers |= std::uint64_t{1} << std::min(p.number, 63);
  }
  double stiffness = prior_stiffness;
  if (std::popcount(numbers) >= 3 && det > 0.0) {
    const double slope = (s * sxy - sx * sy) / det;
    const double intercept = (sy - slope * sx) / s;
    if (intercept > 0.0) {
      stiffness = slope / intercept;
      if (stiffness >= 0.0 && stiffness <= MAX_STIFFNESS) {
        return {std::sqrt(intercept), stiffness};
      }
    }
  }
  // B held: y = f0²·(1 + B·x), one unknown.
  stiffness = std::clamp(stiffness, 0.0, MAX_STIFFNESS);
  double num = 0.0;
  double den = 0.0;
  for (const PartialFrequency& p : partials) {
    const double n = p.number;
    const double x = n * n;
    const double y = (p.frequency / n) * (p.frequency / n);
    const double w = p.weight * x * x / (4.0 * p.frequency * p.frequency);
    const double g = 1.0 + stiffness * x;
    num += w * y * g;
    den += w * g * g;
  }
  return {std::sqrt(num / den), stiffness};
}

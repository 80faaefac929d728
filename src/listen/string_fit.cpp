#include "listen/string_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

double StringFit::first_partial() const { return f0 * std::sqrt(1.0 + stiffness); }

namespace {

// The standard error in cents of f1 from that of f1²: σ(f1)/f1 = σ(f1²) / (2·f1²).
double spread_cents(double f1_squared, double variance) {
  return 1200.0 / std::numbers::ln2 * std::sqrt(std::max(variance, 0.0)) / (2.0 * f1_squared);
}

}  // namespace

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
        // f1² is the line's value at x = 1, intercept + slope, with variance
        // (Sxx - 2·Sx + S) / det from the inverse of the normal equations.
        const double f1_squared = intercept + slope;
        const double variance = (sxx - 2.0 * sx + s) / det;
        return {std::sqrt(intercept), stiffness, spread_cents(f1_squared, variance)};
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
  const double f0_squared = num / den;
  return {
      std::sqrt(f0_squared), stiffness,
      spread_cents(f0_squared * (1.0 + stiffness), (1.0 + stiffness) * (1.0 + stiffness) / den)};
}

StringFit fit_string_robust(std::vector<PartialFrequency>& partials, double prior_stiffness) {
  constexpr double STRAY_CENTS = 2.0;
  constexpr int ROUNDS = 3;
  std::vector<PartialFrequency> others;
  for (int round = 0; round < ROUNDS && partials.size() >= 4; ++round) {
    // Left out one at a time, so that a strong straying partial cannot pull the fit it is
    // judged by.
    std::size_t worst = partials.size();
    double worst_cents = STRAY_CENTS;
    for (std::size_t i = 0; i < partials.size(); ++i) {
      others.assign(partials.begin(), partials.end());
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      const StringFit fit = fit_string(others, prior_stiffness);
      const double n = partials[i].number;
      const double model = n * fit.f0 * std::sqrt(1.0 + fit.stiffness * n * n);
      const double off = std::abs(1200.0 * std::log2(partials[i].frequency / model));
      const double error_cents =
          1200.0 / std::numbers::ln2 / (std::sqrt(partials[i].weight) * partials[i].frequency);
      if (off > worst_cents && off > 4.0 * error_cents) {
        worst_cents = off;
        worst = i;
      }
    }
    if (worst == partials.size()) {
      break;
    }
    partials.erase(partials.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  return fit_string(partials, prior_stiffness);
}

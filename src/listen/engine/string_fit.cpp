#include "listen/engine/string_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "listen/engine/cents.h"

double StringFit::first_partial() const { return f0 * std::sqrt(1.0 + stiffness); }

namespace {

// Squaring makes the model linear: y_n = (f_n / n)² = f0² + f0²·B·x_n with x_n = n², a straight
// line whose value at x = 1 is f1². Each point is weighted by the inverse of its variance:
// var(y_n) = (2·f_n / n²)²·var(f_n), so the upper partials, whose frequencies carry n times the
// relative precision, count for more. The fit needs only these weighted sums, so a partial is
// taken out of it by taking its terms out of them.
struct Sums {
  double s = 0.0;
  double sx = 0.0;
  double sy = 0.0;
  double sxx = 0.0;
  double sxy = 0.0;
  int count = 0;  // partials; their numbers differ, one track per partial

  void add(const PartialFrequency& p, double sign) {
    const double n = p.number;
    const double x = n * n;
    const double y = (p.frequency / n) * (p.frequency / n);
    const double w = sign * p.weight * x * x / (4.0 * p.frequency * p.frequency);
    s += w;
    sx += w * x;
    sy += w * y;
    sxx += w * x * x;
    sxy += w * x * y;
    count += sign > 0.0 ? 1 : -1;
  }
};

// The standard error in cents of f1 from that of f1²: σ(f1)/f1 = σ(f1²) / (2·f1²).
double spread_cents(double f1_squared, double variance) {
  return CENTS_PER_NEPER * std::sqrt(std::max(variance, 0.0)) / (2.0 * f1_squared);
}

StringFit solve(const Sums& sums, double prior_stiffness) {
  const double det = sums.s * sums.sxx - sums.sx * sums.sx;
  // A slope is measured only from three partials or more; through two it is just drawn.
  if (sums.count >= 3 && det > 0.0) {
    const double slope = (sums.s * sums.sxy - sums.sx * sums.sy) / det;
    const double intercept = (sums.sy - slope * sums.sx) / sums.s;
    if (intercept > 0.0) {
      const double stiffness = slope / intercept;
      if (stiffness >= 0.0 && stiffness <= MAX_STIFFNESS) {
        // f1² is the line's value at x = 1, intercept + slope, with variance
        // (Sxx - 2·Sx + S) / det from the inverse of the normal equations.
        const double variance = (sums.sxx - 2.0 * sums.sx + sums.s) / det;
        return {std::sqrt(intercept), stiffness, spread_cents(intercept + slope, variance)};
      }
      prior_stiffness = stiffness;
    }
  }
  // B held: y = f0²·(1 + B·x), one unknown, f0² = Σw·y·(1 + B·x) / Σw·(1 + B·x)².
  const double b = std::clamp(prior_stiffness, 0.0, MAX_STIFFNESS);
  const double num = sums.sy + b * sums.sxy;
  const double den = sums.s + 2.0 * b * sums.sx + b * b * sums.sxx;
  const double f0_squared = num / den;
  return {std::sqrt(f0_squared), b,
          spread_cents(f0_squared * (1.0 + b), (1.0 + b) * (1.0 + b) / den)};
}

}  // namespace

StringFit fit_string(std::span<const PartialFrequency> partials, double prior_stiffness) {
  Sums sums;
  for (const PartialFrequency& p : partials) {
    sums.add(p, 1.0);
  }
  return solve(sums, prior_stiffness);
}

StringFit fit_string_robust(std::vector<PartialFrequency>& partials, double prior_stiffness,
                            int rounds) {
  constexpr double stray_cents = 2.0;
  constexpr double stray_errors = 4.0;
  Sums all;
  for (const PartialFrequency& p : partials) {
    all.add(p, 1.0);
  }
  for (int round = 0; round < rounds && partials.size() >= 4; ++round) {
    // Each judged by the fit of the others, so that a strong straying partial cannot pull the
    // fit it is judged by.
    std::size_t worst = partials.size();
    double worst_cents = stray_cents;
    for (std::size_t i = 0; i < partials.size(); ++i) {
      Sums others = all;
      others.add(partials[i], -1.0);
      const StringFit fit = solve(others, prior_stiffness);
      const double model = stiff_partial(partials[i].number, fit.f0, fit.stiffness);
      const double off = std::abs(cents_between(partials[i].frequency, model));
      const double error_cents =
          CENTS_PER_NEPER / (std::sqrt(partials[i].weight) * partials[i].frequency);
      if (off > worst_cents && off > stray_errors * error_cents) {
        worst_cents = off;
        worst = i;
      }
    }
    if (worst == partials.size()) {
      break;
    }
    all.add(partials[worst], -1.0);
    partials.erase(partials.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  return solve(all, prior_stiffness);
}

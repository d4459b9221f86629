// The real-valued function of a term list as the graph draws it: the terms sorted by exponent once,
// like terms summed exactly, and evaluated by Horner's rule in extended precision at many points in
// parallel. A curve owns its arrays and never looks at the list it was made from again, so it may
// be made and sampled on any thread. Values that leave the double range, and points on the pole at
// 0 of a negative exponent, come out as NaN: gaps in the drawing, never failures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "poly/term_list.h"

namespace analysis {

class GraphCurve {
 public:
  // The zero function.
  GraphCurve() = default;
  // Sorts terms by exponent (unless already in order), sums like terms and drops zero sums.
  // Throws rt::OutOfMemoryError.
  explicit GraphCurve(std::vector<poly::TTerm> terms);

  // The distinct exponents, highest first, and beside each its coefficient (never zero).
  std::span<const std::int32_t> Exponents() const noexcept { return exps_; }
  std::span<const long double> Coefficients() const noexcept { return coefs_; }
  std::size_t Size() const noexcept { return exps_.size(); }
  // True when a term has a negative exponent: the function has a pole at 0.
  bool HasPole() const noexcept { return !exps_.empty() && exps_.back() < 0; }

  // The value at x, NaN on a gap.
  double At(double x) const;
  // The values at `count` points evenly spaced from x0 to x1 (both included when count > 1) into
  // values, in parallel across the points. Returns false, with values partly written, once cancel
  // is seen raised; it is looked at between small groups of points.
  bool Sample(double x0, double x1, std::span<double> values,
              const std::atomic<bool>* cancel = nullptr) const;

 private:
  // The values at groups * 4 points x into out; false, out unwritten, once cancel is raised.
  bool EvaluateGroups(const double* x, std::size_t groups, double* out,
                      const std::atomic<bool>* cancel) const;

  std::vector<std::int32_t> exps_;
  std::vector<long double> coefs_;
  std::size_t nonNegative_ = 0;  // the terms with exponent >= 0 come first
  int smallBits_ = 1;            // gaps below 2^smallBits_ take one table entry
};

// The terms of L in list order, for a curve made elsewhere. Throws rt::OutOfMemoryError.
std::vector<poly::TTerm> CopyTerms(poly::TPoly L);

// The i-th of count points evenly spaced from x0 to x1, placed in extended precision and then
// rounded: the point drawn is exactly the point evaluated.
double SamplePoint(double x0, double x1, std::size_t i, std::size_t count);

}  // namespace analysis

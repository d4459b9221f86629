// What the graph shows first and how a sampled curve becomes lines: the x-range from bounds on the
// roots of the curves and of their derivatives, the y-range from robust quantiles of the sampled
// values, and the pieces of polyline between gaps, clipped to a band around the view.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/graph_curve.h"

namespace analysis {

struct GraphInterval {
  double lo = 0;
  double hi = 0;
  friend bool operator==(const GraphInterval&, const GraphInterval&) = default;
};

struct GraphPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const GraphPoint&, const GraphPoint&) = default;
};

// The first x-range is never narrower than [-kMinHalfWidth, kMinHalfWidth] nor wider than
// [-kMaxHalfWidth, kMaxHalfWidth].
inline constexpr double kMinHalfWidth = 2;
inline constexpr double kMaxHalfWidth = 1e10;

// An upper bound on |z| over the nonzero roots z of the sum of coefs[i] * x^exps[i] (exponents
// distinct and falling, coefficients nonzero): the smaller of Cauchy's and Fujiwara's bounds for
// the polynomial divided by its lowest power. 0 when there is no nonzero root (one term or none).
double RootBound(std::span<const std::int32_t> exps, std::span<const long double> coefs);

// The same bound for the roots of the curve and for those of its derivative (its turning points).
double CurveBound(const GraphCurve& curve);

// [-h, h]: h a little past the largest CurveBound of the curves, within the limits above.
GraphInterval FirstXRange(std::span<const GraphCurve* const> curves);

// The y-range for curves sampled into samples (one span per curve; NaN entries are gaps). Each
// curve's range runs between its 5% and 95% quantiles, stretched to its extremes by no more than
// that width again, so a pole's spike or a lone huge value does not count. The view holds the
// range of every curve that has a finite value, however much larger one is than the others. A
// margin is added; [-1, 1] when nothing is finite.
GraphInterval RobustYRange(std::span<const std::span<const double>> samples);

// The drawn pieces of a curve sampled at count points from x0 to x1: consecutive finite samples
// are joined, a gap (NaN) ends a piece, no piece crosses x = 0 when the curve has a pole there, and
// each segment is cut to the y-band so that no coordinate far outside the view reaches a painter.
std::vector<std::vector<GraphPoint>> TracePieces(double x0, double x1, std::span<const double> ys,
                                                 bool pole, GraphInterval band);

}  // namespace analysis

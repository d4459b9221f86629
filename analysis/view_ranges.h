// What the graph shows first and how a sampled curve becomes lines: the x-range from bounds on the
// roots of the curves and of their derivatives, the y-range from robust quantiles of the sampled
// values, the y scale (linear, or asinh where the curves' sizes lie far apart) and its ticks, and
// the pieces of polyline between gaps, clipped to a band around the view.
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

// Where the typical sizes of the curves differ by more than this factor, one linear scale would
// flatten the smaller ones to a line: the first view then takes the asinh scale.
inline constexpr double kMagnitudeRatio = 100;

// The y axis's scale: linear, or the position asinh(y / unit) for a value y, which is y / unit
// near 0 and grows as the logarithm of |y| far from it, so that curves of very different sizes
// share one axis with their signs and zeros kept. The unit is a power of ten.
class YScale {
 public:
  // Linear.
  YScale() = default;
  // asinh(y / unit); unit positive and finite.
  static YScale Asinh(double unit);

  bool Linear() const noexcept { return unit_ == 0; }
  // The unit of an asinh scale; 0 when linear.
  double Unit() const noexcept { return unit_; }
  // The position of value y on the axis, and the value at a position (both ways NaN for NaN,
  // never overflowing on the way: the position of the largest double stays near 710 + ln(1/unit)).
  double Position(double y) const;
  double Value(double position) const;
  friend bool operator==(const YScale&, const YScale&) = default;

 private:
  double unit_ = 0;
};

// The typical size of a curve's values: the larger magnitude of the ends of the range that
// RobustYRange keeps for it. 0 when it has no finite value or only zeros.
double TypicalMagnitude(std::span<const double> ys);

// The asinh scale for curves whose smallest nonzero typical magnitude is m: the unit is the power
// of ten at or below m, so that curve is drawn nearly linearly over about a unit each side of 0
// and every larger one keeps a share of the height that grows with the logarithm of its size. A
// unit of 1 when no curve has a nonzero magnitude.
YScale AsinhScale(std::span<const std::span<const double>> samples);

// The scale the first view takes: linear unless the nonzero typical magnitudes of the curves
// differ by more than kMagnitudeRatio, then AsinhScale. Curves that are zero throughout, or have
// no finite value, do not count.
YScale ChooseYScale(std::span<const std::span<const double>> samples);

// RobustYRange of the samples' positions on scale: the y-range of a view in that scale. On the
// asinh scale the range spans at most about 26 decades, kept about the curve of the smallest
// typical magnitude, so that a curve reaching far beyond them cannot flatten that one again.
GraphInterval ScaledYRange(std::span<const std::span<const double>> samples, YScale scale);

// The values (ascending, each once) at which an asinh axis showing positions shows about `wanted`
// ticks: 0 and the powers of ten, with 2 and 5 times them where the decades alone are too few,
// every second or third power where they are too many, none closer to another than a fraction of
// the height; where the view is so narrow that asinh is almost straight, 1, 2 or 5 times a power
// of ten steps as on a linear axis.
std::vector<double> AsinhTicks(GraphInterval positions, YScale scale, int wanted);

// The drawn pieces of a curve sampled at count points from x0 to x1: consecutive finite samples
// are joined, a gap (NaN) ends a piece, no piece crosses x = 0 when the curve has a pole there, and
// each segment is cut to the y-band so that no coordinate far outside the view reaches a painter.
std::vector<std::vector<GraphPoint>> TracePieces(double x0, double x1, std::span<const double> ys,
                                                 bool pole, GraphInterval band);

}  // namespace analysis

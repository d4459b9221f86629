#include "analysis/view_ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace analysis {

namespace {

// The width the stretch past a quantile may add, and the margin around the whole, as shares.
constexpr double kLowQuantile = 0.05;
constexpr double kHighQuantile = 0.95;
constexpr double kMargin = 0.05;
// The first x-range reaches this share past the largest bound, so a root on the bound is inside.
constexpr double kBoundMargin = 1.05;

// The q-quantile of the sorted values, interpolated.
double Quantile(const std::vector<double>& sorted, double q) {
  const double at = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double t = at - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * t;
}

std::optional<GraphInterval> CurveRange(std::span<const double> ys) {
  std::vector<double> finite;
  finite.reserve(ys.size());
  for (const double y : ys) {
    if (std::isfinite(y)) finite.push_back(y);
  }
  if (finite.empty()) return std::nullopt;
  std::sort(finite.begin(), finite.end());
  const double lo = Quantile(finite, kLowQuantile);
  const double hi = Quantile(finite, kHighQuantile);
  const double width = hi - lo;
  return GraphInterval{std::max(finite.front(), lo - width), std::min(finite.back(), hi + width)};
}

GraphInterval Padded(GraphInterval range) {
  double width = range.hi - range.lo;
  if (!(width > 0)) width = std::max(2.0, std::fabs(range.lo) * 0.2);
  const double pad = width * (range.hi > range.lo ? kMargin : 0.5);
  return {range.lo - pad, range.hi + pad};
}

}  // namespace

double RootBound(std::span<const std::int32_t> exps, std::span<const long double> coefs) {
  if (exps.size() < 2) return 0;
  const long double lead = std::fabs(coefs[0]);
  long double cauchy = 0;
  // Fujiwara's bound kept as its base-2 logarithm; a term whose share cannot beat it, judged by
  // the share's binary exponent alone, costs no logarithm (most terms of a long list).
  long double fujiwaraLog2 = -std::numeric_limits<long double>::infinity();
  for (std::size_t i = 1; i < exps.size(); ++i) {
    const long double ratio = std::fabs(coefs[i]) / lead;
    cauchy = std::max(cauchy, ratio);
    const std::int64_t below = std::int64_t{exps[0]} - exps[i];
    // The constant term of the divided polynomial counts at half its size.
    const long double share = i + 1 == exps.size() ? ratio / 2 : ratio;
    // share^(1/below) through logarithms: below may be in the billions.
    const auto steps = static_cast<long double>(below);
    if (static_cast<long double>(std::ilogb(share) + 1) / steps <= fujiwaraLog2) continue;
    fujiwaraLog2 = std::max(fujiwaraLog2, std::log2(share) / steps);
  }
  const long double bound = std::min(1 + cauchy, 2 * std::exp2(fujiwaraLog2));
  return static_cast<double>(std::min<long double>(bound, std::numeric_limits<double>::max()));
}

double CurveBound(const GraphCurve& curve) {
  const std::span<const std::int32_t> exps = curve.Exponents();
  const std::span<const long double> coefs = curve.Coefficients();
  double bound = RootBound(exps, coefs);
  // The derivative is x^-1 times the sum of e*c*x^e over the terms with e != 0: the same nonzero
  // roots as that sum, whose exponents are the curve's own, still distinct and falling.
  std::vector<std::int32_t> dexps;
  std::vector<long double> dcoefs;
  dexps.reserve(exps.size());
  dcoefs.reserve(exps.size());
  for (std::size_t i = 0; i < exps.size(); ++i) {
    if (exps[i] == 0) continue;
    dexps.push_back(exps[i]);
    dcoefs.push_back(coefs[i] * static_cast<long double>(exps[i]));
  }
  return std::max(bound, RootBound(dexps, dcoefs));
}

GraphInterval FirstXRange(std::span<const GraphCurve* const> curves) {
  double bound = 0;
  for (const GraphCurve* curve : curves) bound = std::max(bound, CurveBound(*curve));
  const double half = std::clamp(bound * kBoundMargin, kMinHalfWidth, kMaxHalfWidth);
  return {-half, half};
}

GraphInterval RobustYRange(std::span<const std::span<const double>> samples) {
  // Every curve with a finite value keeps its range in view: one scale for all, so a curve far
  // larger than the others flattens them rather than leaving the view with nothing drawn; the
  // window hides the large one on a click of its legend entry to let the others fill the view.
  GraphInterval shown{std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()};
  bool any = false;
  for (const std::span<const double> ys : samples) {
    if (const std::optional<GraphInterval> range = CurveRange(ys)) {
      shown.lo = std::min(shown.lo, range->lo);
      shown.hi = std::max(shown.hi, range->hi);
      any = true;
    }
  }
  if (!any) return {-1, 1};
  return Padded(shown);
}

namespace {

// Past this ratio to the unit, asinh(r) is ln(2|r|) to the last bit, and r itself may overflow.
constexpr double kFarRatio = 1e150;
// The tallest first view on an asinh scale, in positions: about 26 decades of values.
constexpr double kWidestAsinhView = 60;
// Past this position sinh is e^|p| / 2 to the last bit.
constexpr double kFarPosition = 40;
// The unit of an asinh scale stays a normal double's power of ten, far from the range's ends.
constexpr int kLowestUnitPower = -300;
constexpr int kHighestUnitPower = 300;
// The ticks of an asinh axis: a linear set is kept while its gaps stay within these shares of the
// even gap; decades are thinned to at most this many times the ticks wanted; no two ticks come
// closer than this share of the even gap.
constexpr double kNarrowestLinearGap = 0.4;
constexpr double kWidestLinearGap = 3.5;
constexpr double kDecadesOverWanted = 1.25;
constexpr double kClosestTicks = 0.6;
// How many decades below the unit are looked at for ticks: below them all sit at 0.
constexpr int kDecadesBelowUnit = 3;

double PowerOfTen(int power) { return std::pow(10.0, power); }

int DecadeOf(double magnitude) { return static_cast<int>(std::floor(std::log10(magnitude))); }

std::vector<double> Magnitudes(std::span<const std::span<const double>> samples) {
  std::vector<double> sizes;
  for (const std::span<const double> ys : samples) {
    const double size = TypicalMagnitude(ys);
    if (size > 0) sizes.push_back(size);
  }
  return sizes;
}

// Ticks 1, 2 or 5 times a power of ten apart over [a, b], about wanted of them; none when the
// span is not a finite positive number.
std::vector<double> LinearTicks(double a, double b, int wanted) {
  std::vector<double> ticks;
  const double span = b - a;
  if (!(span > 0) || !std::isfinite(span)) return ticks;
  const double raw = span / wanted;
  const double power = PowerOfTen(DecadeOf(raw));
  double step = power;
  for (const double factor : {2.0, 5.0, 10.0}) {
    if (step >= raw) break;
    step = power * factor;
  }
  for (double k = std::ceil(a / step - 1e-9);; k += 1) {
    double tick = k * step;
    if (tick > b + step * 1e-9) break;
    // Sums of steps leave a trace of rounding where zero is meant.
    if (std::fabs(tick) < step * 1e-9) tick = 0;
    ticks.push_back(tick);
    if (ticks.size() > static_cast<std::size_t>(wanted) * 3) break;
  }
  return ticks;
}

}  // namespace

YScale YScale::Asinh(double unit) {
  YScale scale;
  scale.unit_ = unit;
  return scale;
}

double YScale::Position(double y) const {
  if (Linear()) return y;
  const double ratio = y / unit_;
  if (std::fabs(ratio) < kFarRatio) return std::asinh(ratio);
  // ln(2|y|/unit) taken apart, so that neither the ratio nor the logarithm's argument overflows.
  const double far = std::log(2.0) + std::log(std::fabs(y)) - std::log(unit_);
  return std::copysign(far, y);
}

double YScale::Value(double position) const {
  if (Linear()) return position;
  if (std::fabs(position) < kFarPosition) return unit_ * std::sinh(position);
  // unit * e^|position| / 2 taken through the logarithms: sinh alone overflows where the product
  // with a small unit would not.
  const double far = std::exp(std::fabs(position) - std::log(2.0) + std::log(unit_));
  return std::copysign(std::min(far, std::numeric_limits<double>::max()), position);
}

double TypicalMagnitude(std::span<const double> ys) {
  const std::optional<GraphInterval> range = CurveRange(ys);
  if (!range) return 0;
  return std::max(std::fabs(range->lo), std::fabs(range->hi));
}

YScale AsinhScale(std::span<const std::span<const double>> samples) {
  const std::vector<double> sizes = Magnitudes(samples);
  if (sizes.empty()) return YScale::Asinh(1);
  const double smallest = *std::min_element(sizes.begin(), sizes.end());
  const int power = std::clamp(DecadeOf(smallest), kLowestUnitPower, kHighestUnitPower);
  return YScale::Asinh(PowerOfTen(power));
}

YScale ChooseYScale(std::span<const std::span<const double>> samples) {
  const std::vector<double> sizes = Magnitudes(samples);
  if (sizes.size() < 2) return {};
  const auto [smallest, largest] = std::minmax_element(sizes.begin(), sizes.end());
  // Compared as a quotient: the largest may be near the top of the double range.
  if (*largest / kMagnitudeRatio <= *smallest) return {};
  return AsinhScale(samples);
}

GraphInterval ScaledYRange(std::span<const std::span<const double>> samples, YScale scale) {
  if (scale.Linear()) return RobustYRange(samples);
  // Each curve's range in positions, and their union.
  GraphInterval shown{std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()};
  std::optional<GraphInterval> smallest;
  double smallestSize = std::numeric_limits<double>::infinity();
  std::vector<double> placed;
  for (const std::span<const double> ys : samples) {
    placed.clear();
    placed.reserve(ys.size());
    for (const double y : ys) placed.push_back(scale.Position(y));
    const std::optional<GraphInterval> range = CurveRange(placed);
    if (!range) continue;
    shown.lo = std::min(shown.lo, range->lo);
    shown.hi = std::max(shown.hi, range->hi);
    const double size = TypicalMagnitude(ys);
    if (!smallest || (size > 0 && size < smallestSize) || (smallestSize == 0 && size > 0)) {
      smallest = range;
      smallestSize = size;
    }
  }
  if (!smallest) return {-1, 1};
  // Values that reach hundreds of decades (a long dense list far from |x| = 1) would leave the
  // smallest curve a pixel's height: the view then spans kWidestAsinhView about that curve, and
  // whatever reaches further leaves it at the edge, marked there.
  if (shown.hi - shown.lo > kWidestAsinhView) {
    const double centre = (smallest->lo + smallest->hi) / 2;
    double lo = std::max(shown.lo, centre - kWidestAsinhView / 2);
    double hi = lo + kWidestAsinhView;
    if (hi > shown.hi) {
      hi = shown.hi;
      lo = hi - kWidestAsinhView;
    }
    shown = {lo, hi};
  }
  return Padded(shown);
}

std::vector<double> AsinhTicks(GraphInterval positions, YScale scale, int wanted) {
  const double span = positions.hi - positions.lo;
  if (!(span > 0) || !std::isfinite(span) || wanted < 1 || scale.Linear()) return {};
  const double even = span / wanted;
  const double a = scale.Value(positions.lo);
  const double b = scale.Value(positions.hi);

  // A view so narrow that asinh is nearly straight across it keeps evenly stepped values.
  std::vector<double> linear = LinearTicks(a, b, wanted);
  if (linear.size() >= 2) {
    bool evenEnough = true;
    for (std::size_t i = 1; i < linear.size() && evenEnough; ++i) {
      const double gap = scale.Position(linear[i]) - scale.Position(linear[i - 1]);
      evenEnough = gap >= kNarrowestLinearGap * even && gap <= kWidestLinearGap * even;
    }
    if (evenEnough) return linear;
  }

  // Powers of ten, every stride-th of them, from the largest down, then 2 and 5 times them where
  // they are few; each kept only where it is inside and far enough from those kept before.
  std::vector<double> kept;
  std::vector<double> keptAt;
  const auto offer = [&](double value) {
    const double at = scale.Position(value);
    if (!(at >= positions.lo && at <= positions.hi)) return;
    for (const double other : keptAt) {
      if (std::fabs(other - at) < kClosestTicks * even) return;
    }
    kept.push_back(value);
    keptAt.push_back(at);
  };
  offer(0);
  const double top = std::max(std::fabs(a), std::fabs(b));
  const int highest = DecadeOf(std::max(top, std::numeric_limits<double>::min()));
  const int lowest = std::max(DecadeOf(scale.Unit()) - kDecadesBelowUnit, highest - 700);
  // Past the unit the decades stand ln 10 apart.
  const double decadesShown = span / std::log(10.0);
  int stride = 1;
  for (const int candidate : {1, 2, 3, 5, 10, 20, 25, 50, 100}) {
    stride = candidate;
    if (decadesShown / candidate <= kDecadesOverWanted * wanted) break;
  }
  for (int power = highest; power >= lowest; --power) {
    if (power % stride != 0) continue;
    offer(PowerOfTen(power));
    offer(-PowerOfTen(power));
  }
  if (stride == 1 && kept.size() * 2 < static_cast<std::size_t>(wanted)) {
    for (int power = highest; power >= lowest; --power) {
      for (const double mantissa : {5.0, 2.0}) {
        offer(mantissa * PowerOfTen(power));
        offer(-mantissa * PowerOfTen(power));
      }
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

namespace {

// The part of the segment a-b inside lo <= y <= hi, if any (Liang-Barsky in y alone).
std::optional<std::pair<GraphPoint, GraphPoint>> ClipToBand(GraphPoint a, GraphPoint b,
                                                            GraphInterval band) {
  double t0 = 0;
  double t1 = 1;
  const double dy = b.y - a.y;
  if (dy == 0) {
    if (a.y < band.lo || a.y > band.hi) return std::nullopt;
    return std::pair{a, b};
  }
  // Where the segment meets each edge; the edges' own values, not a difference of huge numbers.
  double enter = (band.lo - a.y) / dy;
  double leave = (band.hi - a.y) / dy;
  double enterY = band.lo;
  double leaveY = band.hi;
  if (enter > leave) {
    std::swap(enter, leave);
    std::swap(enterY, leaveY);
  }
  if (enter > t0) {
    t0 = enter;
  } else {
    enterY = a.y;
  }
  if (leave < t1) {
    t1 = leave;
  } else {
    leaveY = b.y;
  }
  if (t0 > t1) return std::nullopt;
  const auto at = [&](double t, double y) {
    if (t == 0) return a;
    if (t == 1) return b;
    return GraphPoint{a.x + (b.x - a.x) * t, y};
  };
  return std::pair{at(t0, enterY), at(t1, leaveY)};
}

}  // namespace

std::vector<std::vector<GraphPoint>> TracePieces(double x0, double x1, std::span<const double> ys,
                                                 bool pole, GraphInterval band) {
  std::vector<std::vector<GraphPoint>> pieces;
  std::vector<GraphPoint> piece;
  const auto end = [&] {
    if (piece.size() >= 2) pieces.push_back(std::move(piece));
    piece.clear();
  };
  const std::size_t count = ys.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const GraphPoint a{SamplePoint(x0, x1, i, count), ys[i]};
    const GraphPoint b{SamplePoint(x0, x1, i + 1, count), ys[i + 1]};
    const bool joined = std::isfinite(a.y) && std::isfinite(b.y) &&
                        !(pole && (a.x == 0 || b.x == 0 || (a.x < 0) != (b.x < 0)));
    if (!joined) {
      end();
      continue;
    }
    const auto clipped = ClipToBand(a, b, band);
    if (!clipped) {
      end();
      continue;
    }
    // A segment that enters the band starts a new piece at the edge.
    if (!piece.empty() && !(piece.back() == clipped->first)) end();
    if (piece.empty()) piece.push_back(clipped->first);
    piece.push_back(clipped->second);
    if (!(clipped->second == b)) end();
  }
  end();
  return pieces;
}

}  // namespace analysis

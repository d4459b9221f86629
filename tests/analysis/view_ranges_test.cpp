/*
 * Checks how a graph view is worked out from curves given as coefficient and exponent pairs. The
 * root bounds of the curves give a first x-range, each curve is sampled over it into doubles with
 * NaN standing for a gap, and the samples alone then decide the y-range, the choice between a
 * linear and an asinh scale, and the pieces to draw. Ranges on an asinh scale are held in scale
 * positions rather than values, so samples and ticks go through Position before they are compared
 * with them. The tests share no state, and expected numbers come from hand calculation or from
 * separate reference routines.
 */
#include "analysis/view_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "support/poly_testing.h"
#include "support/reference_graph.h"

namespace {

using analysis::GraphCurve;
using analysis::GraphInterval;
using analysis::GraphPoint;
using testing_support::Describe;
using testing_support::Terms;

// The index is the exponent, so {-1, 0, 1} becomes {-1, 0}, {1, 2}, that is x^2-1. Zero
// coefficients are dropped and exponents rise; an all-zero list gives no terms, the zero function.
Terms TermsOfDense(const std::vector<std::int32_t>& dense) {
  Terms terms;
  for (std::size_t k = 0; k < dense.size(); ++k) {
    if (dense[k] != 0) terms.push_back({dense[k], static_cast<std::int32_t>(k)});
  }
  return terms;
}

// A refused sampling is recorded as a failure without ending the test, and the vector still comes
// back with count entries.
std::vector<double> Sampled(const GraphCurve& curve, GraphInterval range, std::size_t count) {
  std::vector<double> values(count);
  EXPECT_TRUE(curve.Sample(range.lo, range.hi, values));
  return values;
}

TEST(GraphViewTest, RootBoundIsTheSmallerOfCauchyAndFujiwara) {
  struct Case {
    Terms terms;
    double bound;
  };
  // The bound covers nonzero roots, after the lowest power is divided out; with one term or none
  // nothing is left to bound and it is 0. Cauchy is 1 plus the largest coefficient ratio. Fujiwara
  // is twice the largest k-th root of the ratio k places below the lead, with the constant's ratio
  // halved: x^2-4 gives 2*sqrt(4/2), about 2.83, against Cauchy's 5. Negative exponents reduce the
  // same way, x^-1-9x^-3 to x^2-9.
  const Case cases[] = {
      {{}, 0},
      {{{7, 3}}, 0},
      {{{1, 1}, {-5, 0}}, 5},  // Fujiwara 2*5/2, Cauchy 6
      {{{1, 2}, {-4, 0}}, 2 * std::sqrt(2.0)},
      {{{1, 2}, {100, 1}, {1, 0}}, 101},          // Cauchy wins over 2*100
      {{{1, 5}, {-32, 3}}, 2 * std::sqrt(16.0)},  // divided by x^3: x^2 - 32
      {{{1, -1}, {-9, -3}}, 2 * std::sqrt(4.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.terms));
    const GraphCurve curve(c.terms);
    // The tolerance is relative, so where the expected bound is 0 the result must be exactly 0.
    EXPECT_NEAR(analysis::RootBound(curve.Exponents(), curve.Coefficients()), c.bound,
                1e-12 * c.bound);
  }
}

TEST(GraphViewTest, FirstRangeIsWidenedAndCapped) {
  // The root bound here is 2*sqrt(1/2), about 1.41, and even with a margin of a twentieth it stays
  // below 2; the expected -2..2 therefore comes from the least width, not from the roots.
  const GraphCurve flat(Terms{{1, 2}, {-1, 0}});
  // The root is 2147483648, the magnitude of INT_MIN, which no int can hold; negating the
  // coefficient as an int would overflow.
  const GraphCurve far(Terms{{1, 1}, {INT_MIN, 0}});
  // Terms are deliberately out of exponent order, with the constant second. The largest root lies
  // just above 2^31, and Cauchy's 2^31+1 beats Fujiwara's 2^32.
  const GraphCurve farther(Terms{{1, 20}, {1, 0}, {INT_MIN, 19}, {INT_MIN, 18}, {INT_MIN, 17}});
  const GraphCurve* one[] = {&flat};
  EXPECT_EQ(analysis::FirstXRange(one), (GraphInterval{-2, 2}));
  const GraphCurve* two[] = {&flat, &far};
  EXPECT_NEAR(analysis::FirstXRange(two).hi, 2147483648.0 * 1.05, 1);
  // The exponents lie 4294967295 apart, more than a signed 32-bit integer holds, so the degree
  // left after dividing by the lowest power must be computed in a wider type.
  const GraphCurve huge(Terms{{1, INT_MAX}, {INT_MIN, INT_MIN}});
  const GraphCurve* capped[] = {&huge, &flat};
  EXPECT_LE(analysis::FirstXRange(capped).hi, analysis::kMaxHalfWidth);
  const GraphCurve* both[] = {&farther};
  EXPECT_GE(analysis::FirstXRange(both).hi, 2147483648.0);
}

// Every real root and turning point of random polynomials lies inside the first x-range; the
// roots come from bisection on the intervals where the polynomial is monotonic.
TEST(GraphViewTest, FirstRangeHoldsEveryRealRootAndTurningPoint) {
  // Counts the roots compared, so that the test cannot pass merely because the reference found
  // none.
  int rootsSeen = 0;
  for (std::uint64_t seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // A fresh generator for each seed lets a failing polynomial be rebuilt from the traced seed
    // alone, without running those before it.
    std::mt19937_64 generator(seed);
    const std::vector<std::int32_t> dense = testing_support::RandomDensePoly(generator, 20);
    const Terms terms = TermsOfDense(dense);
    SCOPED_TRACE(Describe(terms));
    const GraphCurve curve(terms);
    const GraphCurve* curves[] = {&curve};
    const GraphInterval range = analysis::FirstXRange(curves);
    EXPECT_LE(range.lo, -analysis::kMinHalfWidth);
    EXPECT_GE(range.hi, analysis::kMinHalfWidth);
    // Every 32-bit coefficient is exact in long double, so the reference starts from the same
    // polynomial as the curve.
    const std::vector<long double> coefs(dense.begin(), dense.end());
    for (const long double root : testing_support::ReferenceRealRoots(coefs)) {
      ++rootsSeen;
      EXPECT_TRUE(root >= range.lo && root <= range.hi) << "root " << static_cast<double>(root);
    }
    // Turning points need no bound of their own: the zeros of a derivative lie in the convex hull
    // of the polynomial's complex roots (Gauss-Lucas), and the root bound limits the complex roots
    // too.
    for (const long double turn : testing_support::ReferenceTurningPoints(coefs)) {
      EXPECT_TRUE(turn >= range.lo && turn <= range.hi) << "turn " << static_cast<double>(turn);
    }
  }
  EXPECT_GT(rootsSeen, 500);
}

TEST(GraphViewTest, YRangeIgnoresPolesAndHoldsEveryCurve) {
  const GraphInterval first{-2, 2};
  const GraphCurve cube(Terms{{1, 3}});
  const GraphCurve pole(Terms{{1, -1}});
  const GraphCurve square(Terms{{1, 2}, {-1, 0}});
  const GraphCurve huge(Terms{{1, 60}});
  const GraphCurve constant(Terms{{5, 0}});
  {
    SCOPED_TRACE("x^3 whole");
    // x^3 runs from -8 to 8 here. A steep but finite curve must keep its ends, with at most a
    // small margin above 8, so trimming outliers may not cut it.
    const std::vector<double> ys = Sampled(cube, first, 1601);
    const std::span<const double> all[] = {ys};
    const GraphInterval y = analysis::RobustYRange(all);
    EXPECT_LE(y.lo, -8);
    EXPECT_GE(y.hi, 8);
    EXPECT_LE(y.hi, 10);
  }
  {
    SCOPED_TRACE("x^-1 without its spike");
    // The view must reach 2, the height of 1/x at x = 0.5, yet stop by 50, its height at x = 0.02;
    // nearer to 0 the curve grows without limit and would flatten all the rest.
    const std::vector<double> ys = Sampled(pole, first, 1601);
    const std::span<const double> all[] = {ys};
    const GraphInterval y = analysis::RobustYRange(all);
    EXPECT_LE(y.lo, -2);
    EXPECT_GE(y.hi, 2);
    EXPECT_GE(y.lo, -50);
    EXPECT_LE(y.hi, 50);
  }
  // However much larger one curve is, every curve keeps samples inside the view.
  const GraphCurve million(Terms{{1000000, 2}, {1000000, 0}});
  // The sizes pull against each other: 10^6(x^2+1) never falls below 10^6, while x^2-1 stays
  // between -1 and 3, so a view fitted to the small curve alone would miss the large one entirely.
  const struct {
    const char* name;
    std::vector<const GraphCurve*> curves;
  } mixed[] = {
      {"x^60 beside x^2-1 and 5", {&square, &huge, &constant}},
      {"10^6 (x^2+1) beside x^2-1", {&square, &million}},
      {"10^6 (x^2+1) beside x^-1 and 5", {&million, &pole, &constant}},
  };
  for (const auto& c : mixed) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> sampled;
    for (const GraphCurve* curve : c.curves) sampled.push_back(Sampled(*curve, first, 1601));
    // The spans only view the vectors in sampled, which must outlive them and keep their sizes.
    const std::vector<std::span<const double>> all(sampled.begin(), sampled.end());
    const GraphInterval y = analysis::RobustYRange(all);
    for (std::size_t k = 0; k < sampled.size(); ++k) {
      SCOPED_TRACE(k);
      // Comparisons with NaN are false, so gaps at a pole never count as visible samples.
      const auto inside = std::count_if(sampled[k].begin(), sampled[k].end(),
                                        [&](double v) { return v >= y.lo && v <= y.hi; });
      EXPECT_GT(inside, 100) << "curve " << k << " would be in the legend with nothing drawn";
    }
  }
  {
    SCOPED_TRACE("nothing finite");
    // With no finite sample there is nothing to fit, and the range falls back to -1..1 instead of
    // carrying NaN into the view.
    const std::vector<double> gaps(10, std::nan(""));
    const std::span<const double> all[] = {gaps};
    EXPECT_EQ(analysis::RobustYRange(all), (GraphInterval{-1, 1}));
  }
  {
    SCOPED_TRACE("a constant alone");
    const std::vector<double> c = Sampled(constant, first, 11);
    const std::span<const double> all[] = {c};
    // All samples equal 5, so their own extent has no height to scale by; the range must open
    // strictly on both sides.
    const GraphInterval y = analysis::RobustYRange(all);
    EXPECT_LT(y.lo, 5);
    EXPECT_GT(y.hi, 5);
  }
}

TEST(GraphViewTest, PiecesBreakAtGapsAndPolesAndStayInTheBand) {
  const double gap = std::nan("");
  const GraphInterval band{-10, 10};
  struct Case {
    const char* name;
    std::vector<double> ys;  // at x = -2, -1, 0, 1, 2
    // True puts a pole at x = 0: the curve breaks there and a sample at 0 is left out even when it
    // is finite.
    bool pole;
    std::vector<std::vector<GraphPoint>> pieces;
  };
  // Crossings are linear between neighbouring samples. From 0 at x = 0 to -30 at x = 1 the line
  // meets -10 at x = 1/3, and on the way back to 0 at x = 2 it meets -10 at 1+20/30 = 5/3. A point
  // with gaps on both sides has no segment and gives no piece. The 1e300 case has both neighbours
  // outside, yet the segment between them still crosses the band.
  const Case cases[] = {
      {"joined", {4, 1, 0, 1, 4}, false, {{{-2, 4}, {-1, 1}, {0, 0}, {1, 1}, {2, 4}}}},
      {"a gap", {4, 1, gap, 1, 4}, false, {{{-2, 4}, {-1, 1}}, {{1, 1}, {2, 4}}}},
      {"a lone point", {4, gap, 0, gap, 4}, false, {}},
      {"pole at a sample",
       {-0.5, -1, gap, 1, 0.5},
       true,
       {{{-2, -0.5}, {-1, -1}}, {{1, 1}, {2, 0.5}}}},
      {"pole, finite sample at 0", {1, 1, 1, 1, 1}, true, {{{-2, 1}, {-1, 1}}, {{1, 1}, {2, 1}}}},
      {"leaves and comes back",
       {0, 20, 0, -30, 0},
       false,
       {{{-2, 0}, {-1.5, 10}}, {{-0.5, 10}, {0, 0}, {1.0 / 3, -10}}, {{5.0 / 3, -10}, {2, 0}}}},
      {"crosses the band between samples",
       {-1e300, 1e300, gap, gap, gap},
       false,
       {{{-1.5 - 5e-300, -10}, {-1.5 + 5e-300, 10}}}},
      {"outside all along", {20, 30, 40, 50, 60}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = analysis::TracePieces(-2, 2, c.ys, c.pole, band);
    // Fatal, because the loops below index both lists together; the same holds for the point
    // counts.
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      ASSERT_EQ(pieces[p].size(), c.pieces[p].size()) << "piece " << p;
      for (std::size_t i = 0; i < pieces[p].size(); ++i) {
        EXPECT_NEAR(pieces[p][i].x, c.pieces[p][i].x, 1e-12) << "piece " << p << " point " << i;
        EXPECT_NEAR(pieces[p][i].y, c.pieces[p][i].y, 1e-9) << "piece " << p << " point " << i;
      }
    }
  }
}

}  // namespace

namespace {

using analysis::YScale;

// The value is 0 or m times a power of ten with m 1, 2 or 5 (to rounding), or a whole multiple
// of such a step.
bool IsRound(double value) {
  if (value == 0) return true;
  const double magnitude = std::fabs(value);
  // The powers span the double range down into the subnormals. At the top 2*10^308 overflows to
  // infinity, which makes k 0, and the test for k >= 1 passes over it.
  for (int power = -320; power <= 308; ++power) {
    const double unit = std::pow(10.0, power);
    for (const double m : {1.0, 2.0, 5.0}) {
      const double step = m * unit;
      const double k = std::round(magnitude / step);
      // Up to 100 steps are allowed, with an error relative to the value: 0.4 passes as 80 steps
      // of 0.005, while 1234 fails, the nearest multiple of 20 being 1240.
      if (k >= 1 && k <= 100 && std::fabs(k * step - magnitude) <= 1e-9 * magnitude) return true;
    }
  }
  return false;
}

TEST(GraphScaleTest, AsinhPositionsAreMonotonicAndGoBothWays) {
  const double max = std::numeric_limits<double>::max();
  const double values[] = {-max,   -1e300, -1e30, -12345, -1,  -1e-3, -1e-300, 0,
                           1e-300, 1e-3,   1,     3,      1e5, 1e150, 1e200,   max};
  // The extreme units force overflow and underflow: the largest double over 1e-300 is about
  // 1.8e608, past the double range, though its asinh is only about 1401. Position must therefore
  // stay finite where the plain quotient would not.
  for (const double unit : {1e-300, 1e-5, 1.0, 1e6, 1e300}) {
    SCOPED_TRACE(testing::Message() << "unit " << unit);
    const YScale scale = YScale::Asinh(unit);
    EXPECT_FALSE(scale.Linear());
    double before = -std::numeric_limits<double>::infinity();
    for (const double y : values) {
      SCOPED_TRACE(y);
      const double at = scale.Position(y);
      ASSERT_TRUE(std::isfinite(at));
      // Equality is allowed because tiny values can share a position: 1e-300 over a unit of 1e300
      // underflows to 0, the position of 0 itself.
      EXPECT_GE(at, before);
      before = at;
      // The quotient is taken in long double so that, where that type has a wider exponent range,
      // the expected value does not overflow.
      EXPECT_NEAR(at, std::asinh(static_cast<long double>(y) / unit), 1e-12 * (1 + std::fabs(at)));
      const double back = scale.Value(at);
      // The part of the tolerance tied to the unit covers values far below it, which may come back
      // as 0.
      EXPECT_NEAR(back, y, 1e-9 * std::fabs(y) + 1e-12 * unit);
    }
    // Near 0 asinh(t) is t - t^3/6, so at t = 1e-6 it differs from t by about 1.7e-19, within the
    // tolerance.
    EXPECT_NEAR(scale.Position(unit * 1e-6), 1e-6, 1e-18);
    EXPECT_TRUE(std::isnan(scale.Position(std::nan(""))));
    // A position past any value's is the largest value, never infinity.
    EXPECT_EQ(scale.Value(1e4), max);
    EXPECT_EQ(scale.Value(-1e4), -max);
  }
  const YScale linear;
  EXPECT_TRUE(linear.Linear());
  EXPECT_EQ(linear.Position(-7.5), -7.5);
  EXPECT_EQ(linear.Value(1e300), 1e300);
}

// Curves of sizes up to a factor kMagnitudeRatio apart keep the linear scale; past it the asinh
// scale whose unit is the power of ten at or below the smallest size.
TEST(GraphScaleTest, TheFirstScaleIsAsinhOnlyWhereSizesLieFarApart) {
  const GraphInterval first{-2, 2};
  const GraphCurve square(Terms{{1, 2}, {-1, 0}});              // size 3
  const GraphCurve cube(Terms{{1, 3}, {-1, 1}, {1, 0}});        // x^3-x+1, size about 7
  const GraphCurve hundredfold(Terms{{100, 2}, {-100, 0}});     // size 300, 100x the square
  const GraphCurve thousandfold(Terms{{1000, 2}, {-1000, 0}});  // size 3000
  const GraphCurve million(Terms{{1000000, 2}, {1000000, 0}});  // size 5*10^6
  const GraphCurve squared(Terms{{1000000, 4}, {-2000000, 2}, {1000000, 0}});  // (1000(x^2-1))^2
  const GraphCurve tiny(Terms{{1, -3}});                                       // 1/x^3, a pole
  // No terms at all, so every sample is 0; counted as a size, it would make every ratio infinite
  // and force the asinh scale.
  const GraphCurve zero;
  const GraphCurve huge(Terms{{1, 60}});
  // These cases pin the ratio down: sizes 3 and 300 stay linear while 3 and 3000 do not. The unit
  // follows the smallest size, so 3 gives 1, and the 100 expected for 1/x^3 places its size from
  // 100 up to below 1000.
  const struct {
    const char* name;
    std::vector<const GraphCurve*> curves;
    double unit;  // 0 for linear
  } cases[] = {
      {"alike", {&square, &cube}, 0},
      {"one curve however steep", {&huge}, 0},
      {"100x apart at most", {&square, &hundredfold}, 0},
      {"1000x apart", {&square, &thousandfold}, 1},
      {"10^6 apart", {&million, &square}, 1},
      {"P about 10^3, Q about 1, R = P^2", {&thousandfold, &cube, &squared}, 1},
      {"the zero function does not count", {&square, &zero, &cube}, 0},
      {"x^60 beside x^2-1", {&square, &huge}, 1},
      {"a pole beside 10^6", {&tiny, &million}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> sampled;
    for (const GraphCurve* curve : c.curves) sampled.push_back(Sampled(*curve, first, 1601));
    const std::vector<std::span<const double>> all(sampled.begin(), sampled.end());
    const YScale scale = analysis::ChooseYScale(all);
    // Exact equality is meant: the unit must be the power of ten itself, not a neighbour left by
    // rounding, and a linear scale reports 0.
    EXPECT_EQ(scale.Unit(), c.unit);
    EXPECT_EQ(scale.Linear(), c.unit == 0);
  }
  const std::vector<double> gaps(10, std::nan(""));
  const std::vector<double> zeros(10, 0.0);
  // Neither curve has a size, so the choice is linear; an asinh scale asked for outright still
  // needs a positive unit and takes 1.
  const std::span<const double> none[] = {gaps, zeros};
  EXPECT_TRUE(analysis::ChooseYScale(none).Linear());
  EXPECT_EQ(analysis::AsinhScale(none).Unit(), 1);
  const std::vector<double> small(10, 0.03);
  const std::span<const double> one[] = {small, gaps};
  EXPECT_EQ(analysis::AsinhScale(one).Unit(), 0.01);
  EXPECT_DOUBLE_EQ(analysis::TypicalMagnitude(small), 0.03);
  EXPECT_EQ(analysis::TypicalMagnitude(gaps), 0);
  EXPECT_EQ(analysis::TypicalMagnitude(zeros), 0);
}

// On the scale chosen, every curve keeps most of its samples inside the view and spans a share of
// its height; on one linear scale the smaller ones would be flat lines.
TEST(GraphScaleTest, TheChosenScaleShowsEveryCurve) {
  const GraphCurve cube(Terms{{1, 3}, {-1, 1}, {1, 0}});
  const GraphCurve thousandfold(Terms{{1000, 2}, {-1000, 0}});
  const GraphCurve squared(Terms{{1000000, 4}, {-2000000, 2}, {1000000, 0}});
  const GraphCurve million(Terms{{1000000, 2}, {1000000, 0}});
  const GraphCurve square(Terms{{1, 2}, {-1, 0}});
  // P = 1 + x + ... + x^4095 and its square, beside Q: over the first x-range P and R reach the
  // top of the double range, hundreds of decades above Q.
  Terms ones;
  Terms onesSquared;
  for (std::int32_t k = 0; k < 4096; ++k) ones.push_back({1, k});
  // The coefficient of x^k counts the pairs i+j = k with both from 0 to 4095: 1 at k = 0, 4096 at
  // k = 4095 and 1 again at k = 8190.
  for (std::int32_t k = 0; k < 8191; ++k) onesSquared.push_back({std::min(k + 1, 8191 - k), k});
  const GraphCurve dense(ones);
  const GraphCurve denseSquared(onesSquared);
  const struct {
    const char* name;
    std::vector<const GraphCurve*> curves;
  } cases[] = {
      {"P about 10^3, Q about 1, R = P^2", {&thousandfold, &cube, &squared}},
      {"10^6 apart", {&million, &square}},
      {"P of 4096 dense terms, Q, R = P^2", {&dense, &cube, &denseSquared}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphInterval first = analysis::FirstXRange(c.curves);
    std::vector<std::vector<double>> sampled;
    for (const GraphCurve* curve : c.curves) sampled.push_back(Sampled(*curve, first, 1601));
    const std::vector<std::span<const double>> all(sampled.begin(), sampled.end());
    const YScale scale = analysis::ChooseYScale(all);
    ASSERT_FALSE(scale.Linear());
    // This range is in positions on the chosen scale, whereas the flat one below is in plain
    // values; the two must not be compared with each other.
    const GraphInterval y = analysis::ScaledYRange(all, scale);
    const GraphInterval flat = analysis::RobustYRange(all);
    for (std::size_t k = 0; k < sampled.size(); ++k) {
      SCOPED_TRACE(k);
      double lo = std::numeric_limits<double>::infinity();
      double hi = -lo;
      int inside = 0;
      for (const double v : sampled[k]) {
        const double at = scale.Position(v);
        // Written as a negation so that a NaN position, for which both comparisons are false, is
        // skipped too.
        if (!(at >= y.lo && at <= y.hi)) continue;
        ++inside;
        lo = std::min(lo, at);
        hi = std::max(hi, at);
      }
      EXPECT_GT(inside, 300);
      EXPECT_GT(hi - lo, 0.05 * (y.hi - y.lo)) << "the curve is drawn flat";
    }
    // The smallest curve (the second of each case) on one linear scale, for comparison: under a
    // hundredth of the height.
    const auto [least, most] = std::minmax_element(sampled[1].begin(), sampled[1].end());
    // Plain values on both sides. The second curve is a polynomial of low degree without gaps, so
    // no NaN upsets the search for its least and greatest sample.
    EXPECT_LT(*most - *least, (flat.hi - flat.lo) / 100);
  }
}

TEST(GraphScaleTest, AsinhTicksAreRoundValuesSpreadOverTheView) {
  const struct {
    const char* name;
    // Bounds are scale positions: with unit 1, 17 stands for sinh(17), about 1.2*10^7, and 14.5 to
    // 16.2 covers roughly 9.9*10^5 to 5.4*10^6, less than one decade.
    GraphInterval positions;
    double unit;
    std::vector<double> ticks;  // empty: only the general rules are checked
  } cases[] = {
      {"10^7 each side of 0", {-17, 17}, 1, {-1e6, -1e4, -100, 0, 100, 1e4, 1e6}},
      {"between 1 and 10^8", {0, 19.5}, 1, {}},
      {"near 0, almost linear", {-0.5, 0.5}, 1, {-0.4, -0.2, 0, 0.2, 0.4}},
      {"one decade far from 0", {14.5, 16.2}, 1, {}},
      {"the whole double range", {-710, 710}, 1, {}},
      {"a small unit", {-40, 5}, 1e-9, {}},
      {"a large unit", {-3, 30}, 1e20, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const YScale scale = YScale::Asinh(c.unit);
    // The 8 is a wish rather than a count: the rules below accept 3 to 20 ticks, since round
    // values seldom fall at even distances.
    const std::vector<double> ticks = analysis::AsinhTicks(c.positions, scale, 8);
    std::string shown;
    for (const double tick : ticks) shown += std::to_string(tick) + ' ';
    SCOPED_TRACE(shown);
    if (!c.ticks.empty()) {
      ASSERT_EQ(ticks.size(), c.ticks.size());
      for (std::size_t i = 0; i < ticks.size(); ++i) {
        // The fixed 1e-15 is there for the tick at 0, where the relative part vanishes.
        EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12 * std::fabs(c.ticks[i]) + 1e-15);
      }
    }
    EXPECT_GE(ticks.size(), 3U);
    EXPECT_LE(ticks.size(), 20U);
    // The distance 8 equal steps would have, in positions: 34/8 = 4.25 for the first case.
    // Neighbouring ticks there must be at least 0.35*4.25, about 1.49, apart, and no gap may
    // exceed 17.
    const double even = (c.positions.hi - c.positions.lo) / 8;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      SCOPED_TRACE(ticks[i]);
      EXPECT_TRUE(IsRound(ticks[i]));
      const double at = scale.Position(ticks[i]);
      EXPECT_GE(at, c.positions.lo);
      EXPECT_LE(at, c.positions.hi);
      if (i > 0) {
        EXPECT_GT(ticks[i], ticks[i - 1]);
        EXPECT_GE(at - scale.Position(ticks[i - 1]), 0.35 * even);
      }
    }
    // No stretch of the view is left without a tick: the widest gap is a few even gaps at most.
    double widest = scale.Position(ticks.front()) - c.positions.lo;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      widest = std::max(widest, scale.Position(ticks[i]) - scale.Position(ticks[i - 1]));
    }
    widest = std::max(widest, c.positions.hi - scale.Position(ticks.back()));
    EXPECT_LE(widest, 4 * even);
  }
  // A view of no width has no room for ticks, and a linear scale has no asinh unit to place them
  // by; both give an empty list.
  EXPECT_TRUE(analysis::AsinhTicks({1, 1}, YScale::Asinh(1), 8).empty());
  EXPECT_TRUE(analysis::AsinhTicks({-1, 1}, YScale(), 8).empty());
}

}  // namespace

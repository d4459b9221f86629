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

Terms TermsOfDense(const std::vector<std::int32_t>& dense) {
  Terms terms;
  for (std::size_t k = 0; k < dense.size(); ++k) {
    if (dense[k] != 0) terms.push_back({dense[k], static_cast<std::int32_t>(k)});
  }
  return terms;
}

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
    EXPECT_NEAR(analysis::RootBound(curve.Exponents(), curve.Coefficients()), c.bound,
                1e-12 * c.bound);
  }
}

TEST(GraphViewTest, FirstRangeIsWidenedAndCapped) {
  const GraphCurve flat(Terms{{1, 2}, {-1, 0}});
  const GraphCurve far(Terms{{1, 1}, {INT_MIN, 0}});
  const GraphCurve farther(Terms{{1, 20}, {1, 0}, {INT_MIN, 19}, {INT_MIN, 18}, {INT_MIN, 17}});
  const GraphCurve* one[] = {&flat};
  EXPECT_EQ(analysis::FirstXRange(one), (GraphInterval{-2, 2}));
  const GraphCurve* two[] = {&flat, &far};
  EXPECT_NEAR(analysis::FirstXRange(two).hi, 2147483648.0 * 1.05, 1);
  const GraphCurve huge(Terms{{1, INT_MAX}, {INT_MIN, INT_MIN}});
  const GraphCurve* capped[] = {&huge, &flat};
  EXPECT_LE(analysis::FirstXRange(capped).hi, analysis::kMaxHalfWidth);
  const GraphCurve* both[] = {&farther};
  EXPECT_GE(analysis::FirstXRange(both).hi, 2147483648.0);
}

// Every real root and turning point of random polynomials lies inside the first x-range; the
// roots come from bisection on the intervals where the polynomial is monotonic.
TEST(GraphViewTest, FirstRangeHoldsEveryRealRootAndTurningPoint) {
  int rootsSeen = 0;
  for (std::uint64_t seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 generator(seed);
    const std::vector<std::int32_t> dense = testing_support::RandomDensePoly(generator, 20);
    const Terms terms = TermsOfDense(dense);
    SCOPED_TRACE(Describe(terms));
    const GraphCurve curve(terms);
    const GraphCurve* curves[] = {&curve};
    const GraphInterval range = analysis::FirstXRange(curves);
    EXPECT_LE(range.lo, -analysis::kMinHalfWidth);
    EXPECT_GE(range.hi, analysis::kMinHalfWidth);
    const std::vector<long double> coefs(dense.begin(), dense.end());
    for (const long double root : testing_support::ReferenceRealRoots(coefs)) {
      ++rootsSeen;
      EXPECT_TRUE(root >= range.lo && root <= range.hi) << "root " << static_cast<double>(root);
    }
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
    const std::vector<double> ys = Sampled(cube, first, 1601);
    const std::span<const double> all[] = {ys};
    const GraphInterval y = analysis::RobustYRange(all);
    EXPECT_LE(y.lo, -8);
    EXPECT_GE(y.hi, 8);
    EXPECT_LE(y.hi, 10);
  }
  {
    SCOPED_TRACE("x^-1 without its spike");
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
    const std::vector<std::span<const double>> all(sampled.begin(), sampled.end());
    const GraphInterval y = analysis::RobustYRange(all);
    for (std::size_t k = 0; k < sampled.size(); ++k) {
      SCOPED_TRACE(k);
      const auto inside = std::count_if(sampled[k].begin(), sampled[k].end(),
                                        [&](double v) { return v >= y.lo && v <= y.hi; });
      EXPECT_GT(inside, 100) << "curve " << k << " would be in the legend with nothing drawn";
    }
  }
  {
    SCOPED_TRACE("nothing finite");
    const std::vector<double> gaps(10, std::nan(""));
    const std::span<const double> all[] = {gaps};
    EXPECT_EQ(analysis::RobustYRange(all), (GraphInterval{-1, 1}));
  }
  {
    SCOPED_TRACE("a constant alone");
    const std::vector<double> c = Sampled(constant, first, 11);
    const std::span<const double> all[] = {c};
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
    bool pole;
    std::vector<std::vector<GraphPoint>> pieces;
  };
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

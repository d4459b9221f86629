/*
 * Checks the curve built from a term list: its sorted and summed terms, its values and gaps, its
 * sampling over a range and its response to cancelling. Small tables fix exact answers, while
 * seeded random lists are compared with a separately computed reference sum. In that comparison
 * Sample has to agree with At at the same points under the tried thread counts, so splitting the
 * work may not alter a value.
 */
#include "analysis/graph_curve.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "support/poly_testing.h"
#include "support/reference_graph.h"
#include "support/thread_testing.h"

namespace {

using analysis::GraphCurve;
using poly::TTerm;
using testing_support::Describe;
using testing_support::Terms;

// Random lists in no order, with like terms (some cancelling), negative exponents and gaps of
// every size between neighbours.
Terms RandomTerms(std::mt19937_64& generator) {
  // A size of 0 is possible, so the empty curve is among the random cases.
  std::uniform_int_distribution<int> sizeOf(0, 60);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::int32_t> coef(-1000, 1000);
  std::uniform_int_distribution<std::int32_t> nearExp(-12, 40);
  std::uniform_int_distribution<std::int32_t> farExp(INT_MIN, INT_MAX);
  Terms terms(static_cast<std::size_t>(sizeOf(generator)));
  for (TTerm& term : terms) {
    term.Coef = coef(generator);
    // About one term in ten takes an exponent from the full 32-bit range. The others share 53
    // nearby values, which makes like terms frequent in longer lists.
    term.Exp = kind(generator) == 0 ? farExp(generator) : nearExp(generator);
  }
  // A pair that cancels.
  if (terms.size() > 2) terms.push_back({-terms[1].Coef, terms[1].Exp});
  return terms;
}

TEST(GraphCurveTest, SortsOnceAndSumsLikeTerms) {
  struct Case {
    Terms terms;
    std::vector<std::int32_t> exps;
    std::vector<long double> coefs;
  };
  // Exponents are expected in descending order with zero sums dropped: in the fourth case 2 and -2
  // cancel at exponent 3, and 1 + 4 leaves 5 at exponent -1.
  const Case cases[] = {
      {{}, {}, {}},
      {{{0, 5}}, {}, {}},
      {{{3, 2}, {-5, 1}, {7, 0}}, {2, 1, 0}, {3, -5, 7}},
      {{{1, -1}, {2, 3}, {4, -1}, {-2, 3}, {1, 0}}, {0, -1}, {1, 5}},
      // Like terms beyond 32 bits stay exact.
      {{{INT_MAX, 4}, {INT_MAX, 4}, {INT_MIN, INT_MIN}},
       {4, INT_MIN},
       {2.0L * INT_MAX, static_cast<long double>(INT_MIN)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.terms));
    const GraphCurve curve(c.terms);
    EXPECT_EQ(std::vector<std::int32_t>(curve.Exponents().begin(), curve.Exponents().end()),
              c.exps);
    EXPECT_EQ(std::vector<long double>(curve.Coefficients().begin(), curve.Coefficients().end()),
              c.coefs);
  }
}

TEST(GraphCurveTest, GapsAtPolesAndBeyondTheDoubleRange) {
  const double gap = std::nan("");
  struct Case {
    Terms terms;
    double x;
    double value;  // NaN for a gap
  };
  // The cases bracket the edge of the double range: 2^1023 is still a value and 2^1024 is a gap,
  // while 0.5^2000 underflows to 0 and is no gap. At -1 the parity of the exponent decides:
  // INT_MAX is odd and gives -1, INT_MIN is even and gives 1, so their sum is 0.
  const Case cases[] = {
      {{{1, -1}}, 0, gap},
      {{{1, -1}, {3, 0}}, 0, gap},
      {{{1, 2}, {3, 0}}, 0, 3},
      {{{1, -1}}, 0.5, 2},
      {{{1, -1}, {1, 1}}, -2, -2.5},
      {{{1, 2000}}, 2, gap},
      {{{1, -2000}}, 0.5, gap},
      {{{1, 1024}}, 2, gap},
      {{{1, 1023}}, 2, 0x1p1023},
      {{{1, 2000}}, 0.5, 0},
      {{{1, INT_MAX}}, -1, -1},
      {{{1, INT_MAX}, {1, INT_MIN}}, 1, 2},
      {{{1, INT_MAX}, {1, INT_MIN}}, -1, 0},
      {{{1, INT_MAX}}, 1.0001, gap},
      // Huge parts on both sides of 1 keep each other apart: no overflow between them.
      {{{1, 100000}, {1, -100000}}, 1, 2},
      {{{1, 1}, {-1, 0}, {1, 0}}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << Describe(c.terms) << " at " << static_cast<double>(c.x));
    const double value = GraphCurve(c.terms).At(c.x);
    // NaN is unequal to itself, so an expected gap needs its own test instead of EXPECT_EQ.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value)) << value;
    } else {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The curve against the term-by-term sum, at random points and on a sampled grid with every
// thread count; a gap exactly where the reference leaves the double range or sits on a pole.
TEST(GraphCurveTest, MatchesTheTermByTermSum) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 generator(seed);
    const Terms terms = RandomTerms(generator);
    SCOPED_TRACE(Describe(terms));
    const GraphCurve curve(terms);
    std::uniform_real_distribution<double> spread(-3, 3);
    const double x0 = spread(generator);
    // The added 0.01 keeps the range from being empty or reversed when the second draw is close to
    // 0.
    const double x1 = x0 + std::fabs(spread(generator)) + 0.01;
    std::vector<double> values(37);
    const auto check = [&](double x, double value) {
      const testing_support::ReferenceSum reference =
          testing_support::ReferenceCurveValue(terms, x);
      const bool pole = x == 0 && curve.HasPole();
      if (pole) {
        EXPECT_TRUE(std::isnan(value));
        return;
      }
      // The largest double is about 1.8e308, so a reference past 1e309 is clearly outside and must
      // be a gap; an infinite reference is caught here too. The comparison is made in long double,
      // since 1e309 fits no double.
      if (std::fabs(reference.value) > 1e309L && !std::isnan(reference.value)) {
        EXPECT_TRUE(std::isnan(value)) << "beyond the double range at " << static_cast<double>(x);
        return;
      }
      // Parts beyond the extended range, or too large to judge the rounding of the sum by.
      if (!std::isfinite(reference.size) || reference.size > 1e300L) return;
      // A failed ASSERT leaves only this lambda, so the callers go on to the next point.
      ASSERT_FALSE(std::isnan(value)) << "x " << static_cast<double>(x);
      // The allowance grows with the reference's size, not with its value, so that parts which
      // nearly cancel are not held to the precision of their small sum. With a size of 1000 it is
      // about 1e-12; the 1e-300 keeps it above zero when the size is 0.
      EXPECT_NEAR(value, static_cast<double>(reference.value),
                  static_cast<double>(reference.size) * 1e-15 + 1e-300)
          << "x " << static_cast<double>(x);
    };
    testing_support::ForEachThreadCount([&](int) {
      // The same buffer is filled again for each thread count, so a false return has to stop this
      // round before old values are checked.
      ASSERT_TRUE(curve.Sample(x0, x1, values));
      for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = analysis::SamplePoint(x0, x1, i, values.size());
        check(x, values[i]);
        EXPECT_EQ(std::isnan(values[i]), std::isnan(curve.At(x)));
        if (!std::isnan(values[i])) {
          // Equality is exact here: a sample and a single evaluation at the same x must give the
          // same number.
          EXPECT_EQ(values[i], curve.At(x));
        }
      }
    });
    // These points are tried apart from the grid, which would rarely hit them: 0 for poles, 1 and
    // -1 where powers keep their size, and two values just beside them where huge exponents still
    // tell.
    for (const double x : {0.0, 1.0, -1.0, 0.999, -1.001}) check(x, curve.At(x));
  }
}

TEST(GraphCurveTest, SamplesEndOnTheRangesEnds) {
  EXPECT_EQ(analysis::SamplePoint(-2, 3, 0, 11), -2);
  EXPECT_EQ(analysis::SamplePoint(-2, 3, 10, 11), 3);
  // Index 4 of 11 lies 4/10 of the way along a range of length 5, so -2 + 2 gives exactly 0.
  EXPECT_EQ(analysis::SamplePoint(-2, 3, 4, 11), 0);
  // A single sample has no spacing to divide the range by and sits on its start.
  EXPECT_EQ(analysis::SamplePoint(-2, 3, 0, 1), -2);
}

TEST(GraphCurveTest, RaisedCancelStopsSampling) {
  Terms terms;
  for (std::int32_t e = 0; e < 1000; ++e) terms.push_back({1, e});
  const GraphCurve curve(terms);
  // The fill value -7 cannot come from this curve: the sum of x^0 to x^999 is never negative on
  // [-1, 1]. A -7 left in the buffer therefore marks an entry that was not written.
  std::vector<double> values(4000, -7);
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(curve.Sample(-1, 1, values, &cancel));
  EXPECT_EQ(std::count(values.begin(), values.end(), -7), 4000) << "no group should have run";
  cancel = false;
  EXPECT_TRUE(curve.Sample(-1, 1, values, &cancel));
  // The last sample is x = 1, where the 1000 terms of coefficient 1 add up to 1000.
  EXPECT_EQ(values[3999], 1000);
}

TEST(GraphCurveTest, CopiesTheListInOrder) {
  const Terms terms{{3, 2}, {-5, 1}, {3, 2}, {0, 9}};
  const poly::PolyGuard list = testing_support::MakePoly(terms);
  // The copy keeps the repeated term and the zero coefficient: summing and dropping belong to
  // GraphCurve, not to CopyTerms.
  EXPECT_EQ(analysis::CopyTerms(list.Get()), terms);
}

}  // namespace

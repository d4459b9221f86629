#include "analysis/curve_roots.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "analysis/roots.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"

namespace {

using analysis::GraphCurve;
using testing_support::Describe;
using testing_support::Terms;

// The exact sum of the coefficients at each exponent, the zero sums left out.
std::map<std::int32_t, std::int64_t> Sums(const Terms& terms) {
  std::map<std::int32_t, std::int64_t> sums;
  for (const poly::TTerm& term : terms) sums[term.Exp] += term.Coef;
  std::erase_if(sums, [](const auto& entry) { return entry.second == 0; });
  return sums;
}

TEST(CurveRealRoots, AreTheRealRootsOfTheCurveEachOnce) {
  struct Case {
    const char* name;
    Terms terms;
    std::vector<double> roots;
  };
  const Case cases[] = {
      {"(x-1)(x+2)(x-3)", {{1, 3}, {-2, 2}, {-5, 1}, {6, 0}}, {-2, 1, 3}},
      {"x^2+1", {{1, 2}, {1, 0}}, {}},
      {"(x-1)^2 (x+1), the double root once", {{1, 3}, {-1, 2}, {-1, 1}, {1, 0}}, {-1, 1}},
      {"x - 4/x: the pole at 0 is no root", {{1, 1}, {-4, -1}}, {-2, 2}},
      {"like terms summed past 32 bits: 2(2^31-1) x - 6(2^31-1)",
       {{INT_MAX, 1},
        {INT_MAX, 1},
        {-INT_MAX, 0},
        {-INT_MAX, 0},
        {-INT_MAX, 0},
        {-INT_MAX, 0},
        {-INT_MAX, 0},
        {-INT_MAX, 0}},
       {3}},
      {"terms that cancel to x", {{5, 2}, {1, 1}, {-5, 2}}, {0}},
      {"the zero function", {{5, 2}, {-5, 2}}, {}},
      {"a constant", {{7, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphCurve curve(c.terms);
    const std::optional<std::vector<double>> roots = analysis::CurveRealRoots(curve);
    ASSERT_TRUE(roots.has_value());
    ASSERT_EQ(roots->size(), c.roots.size());
    for (std::size_t i = 0; i < c.roots.size(); ++i) {
      EXPECT_NEAR((*roots)[i], c.roots[i], 1e-12 * (1 + std::fabs(c.roots[i])));
    }
  }
}

// The list handed to the roots has the curve's sums at every exponent, whatever the sizes and
// repeats of the terms it was made from.
TEST(CurveRealRoots, TheListHasTheCurvesSums) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    const auto count = static_cast<std::size_t>(random() % 60);
    const std::int32_t exps = 1 + static_cast<std::int32_t>(random() % 12);
    // Large coefficients of one sign now and then, so that sums pass 32 bits.
    const bool large = random() % 2 == 0;
    Terms terms;
    for (std::size_t i = 0; i < count; ++i) {
      auto coef = static_cast<std::int32_t>(random());
      if (large) coef = coef == INT_MIN ? INT_MAX : std::abs(coef);
      terms.push_back({coef, static_cast<std::int32_t>(random() % exps) - exps / 2});
    }
    SCOPED_TRACE(Describe(terms));
    const GraphCurve curve(terms);
    const Terms made = analysis::CurveTerms(curve);
    EXPECT_EQ(Sums(made), Sums(terms));
    for (std::size_t i = 1; i < made.size(); ++i) EXPECT_GE(made[i - 1].Exp, made[i].Exp);
    for (const poly::TTerm& term : made) EXPECT_NE(term.Coef, 0);
  }
}

TEST(CurveRealRoots, CurvesPastTheRootsLimitsGetNone) {
  // More distinct exponents than the limit allows: turned away before any list is made.
  Terms dense;
  for (std::int32_t k = 0; k <= analysis::kRootsSpanLimit + 1; ++k) dense.push_back({1 + k % 3, k});
  EXPECT_EQ(analysis::CurveRealRoots(GraphCurve(dense)), std::nullopt);
  // Three terms over a span of 2^30: refused by the roots themselves.
  const Terms sparse = {{1, 1 << 30}, {1, 1}, {-3, 0}};
  EXPECT_EQ(analysis::CurveRealRoots(GraphCurve(sparse)), std::nullopt);
}

TEST(CurveRealRoots, AStopIsHeard) {
  const GraphCurve curve(Terms{{3, 40}, {-7, 13}, {1, 2}, {5, 0}});
  testing_support::RecordingProgress first(0);
  EXPECT_THROW(analysis::CurveRealRoots(curve, &first), poly::Cancelled);
  testing_support::RecordingProgress going;
  EXPECT_TRUE(analysis::CurveRealRoots(curve, &going).has_value());
}

}  // namespace

namespace {

// Roots sought on a thread of its own, with coefficients past the small integers' range, leave
// nothing behind when the thread ends (the leak checker of the sanitizer build sees any block
// lost with the thread).
TEST(CurveRealRoots, AThreadOfItsOwnLeavesNothingBehind) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    Terms terms;
    for (std::int32_t k = 0; k <= 20; ++k) {
      terms.push_back({static_cast<std::int32_t>(random()), k});
      terms.push_back({INT_MAX, k});
    }
    std::optional<std::vector<double>> roots;
    std::thread worker([&] { roots = analysis::CurveRealRoots(GraphCurve(terms)); });
    worker.join();
    EXPECT_TRUE(roots.has_value());
  }
}

}  // namespace

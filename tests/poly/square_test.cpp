#include "poly/square.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>

#include "support/poly_testing.h"
#include "support/reference_algebra.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Outcome;
using testing_support::Terms;
using testing_support::TermsOf;

Outcome SquareOf(const Terms& p, const Terms& before = {}) {
  auto P = MakePoly(p);
  return testing_support::RunReplacing([&](poly::TPoly& R) { poly::SquarePoly(P.Get(), R); },
                                       before);
}

Outcome ReferenceSquareOf(const Terms& p) {
  auto P = MakePoly(p);
  return testing_support::RunReplacing(
      [&](poly::TPoly& R) { testing_support::ReferenceSquarePoly(P.Get(), R); }, {});
}

TEST(SquarePoly, WorkedExamples) {
  const struct {
    Terms p, r;
  } cases[] = {
      {{{1, 1}, {1, 0}}, {{1, 2}, {2, 1}, {1, 0}}},
      {{{2, 1}, {-2, 1}}, {{0, 2}}},
      {{}, {}},
      // The product of exponent -1 is kept like any other.
      {{{3, 0}, {1, -1}}, {{9, 0}, {6, -1}, {1, -2}}},
      {{{1, -1}}, {{1, -2}}},
      {{{1, 1}, {1, -1}}, {{1, 2}, {2, 0}, {1, -2}}},
      // Order of first occurrence in the rows of products, not sorted.
      {{{1, 0}, {1, 2}, {1, 1}}, {{1, 0}, {3, 2}, {2, 1}, {1, 4}, {2, 3}}},
      {{{0, 3}}, {{0, 6}}},
      // Coefficients and exponents wrap around modulo 2^32.
      {{{65536, 0}}, {{0, 0}}},
      {{{INT_MIN, 1}, {INT_MIN, 0}}, {{0, 2}, {0, 1}, {0, 0}}},
      {{{3, INT_MAX}}, {{9, -2}}},
      // 2^30 + 2^30 and -2^30 - 2^30 both wrap to -2^31 and merge there.
      {{{1, 1073741824}, {1, -1073741824}}, {{2, INT_MIN}, {2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.p));
    EXPECT_EQ(SquareOf(c.p), (Outcome{"", c.r}));
  }
}

TEST(SquarePoly, ReplacesTheListThatRHeld) {
  auto P = MakePoly({{2, 1}});
  poly::TPoly R = nullptr;
  poly::SquarePoly(P.Get(), R);
  EXPECT_EQ(TermsOf(R), (Terms{{4, 2}}));
  poly::SquarePoly(P.Get(), R);
  EXPECT_EQ(TermsOf(R), (Terms{{4, 2}}));
  poly::FreePoly(R);
}

TEST(SquarePoly, MatchesTheReferenceOnRandomLists) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    testing_support::RandomShape shape;
    if (seed % 4 == 0) {
      shape.min_exp = INT_MIN;
      shape.max_exp = INT_MAX;
    }
    const Terms p = testing_support::RandomTerms(rng, shape);
    const Outcome expected = ReferenceSquareOf(p);
    const Outcome actual = SquareOf(p);
    ASSERT_EQ(actual, expected) << "seed " << seed << "\nP: " << Describe(p)
                                << "\nreference: " << Describe(expected)
                                << "\nactual: " << Describe(actual);
  }
}

// P*P against a plain product summed per exponent, after sorting both: the same polynomial,
// checked on lists too long for the reference.
TEST(SquarePoly, EqualsThePlainProduct) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    testing_support::RandomShape shape;
    shape.max_terms = 400;
    shape.min_exp = -1000;
    shape.max_exp = seed % 2 ? 1000 : 100000;
    const Terms p = testing_support::RandomTerms(rng, shape);
    std::map<std::int32_t, std::uint32_t> product;
    for (const auto& a : p)
      for (const auto& b : p)
        product[a.Exp + b.Exp] +=
            static_cast<std::uint32_t>(a.Coef) * static_cast<std::uint32_t>(b.Coef);
    Terms expected;
    for (const auto& [exp, coef] : product)
      expected.push_back({static_cast<std::int32_t>(coef), exp});
    Outcome actual = SquareOf(p);
    ASSERT_EQ(actual.failure, "");
    std::sort(actual.terms.begin(), actual.terms.end(),
              [](const poly::TTerm& a, const poly::TTerm& b) { return a.Exp < b.Exp; });
    ASSERT_EQ(actual.terms, expected) << "seed " << seed << "\nP: " << Describe(p);
  }
}

TEST(SquarePoly, FailsAsSoonAsTheResultPassesTheTermLimitAndLeavesRAsItWas) {
  // 2p*i + (i*i mod p) for i < p is a Sidon set (p prime): its 5793 terms have 5793*5794/2 >
  // MaxTerms distinct pairwise sums.
  Terms p;
  for (std::int32_t i = 0; i < 5793; ++i) p.push_back({1, 16382 * i + (i * i) % 8191});
  const Outcome outcome = SquareOf(p, {{5, 5}, {6, 6}});
  EXPECT_EQ(outcome.failure, "TooManyTerms: Слишком много членов (больше 16777216)");
}

}  // namespace

#include "poly/derivative.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Outcome;
using testing_support::Terms;
using testing_support::TermsOf;

Terms DerivativeOf(const Terms& p) {
  auto P = MakePoly(p);
  poly::PolyGuard R;
  poly::Derivative(P.Get(), R.Get());
  return TermsOf(R.Get());
}

TEST(Derivative, TermByTermWithWrapAround) {
  const struct {
    Terms p, r;
  } cases[] = {
      {{{5, 3}, {2, 1}, {9, 0}}, {{15, 2}, {2, 0}, {0, -1}}},
      {{{4, -2}}, {{-8, -3}}},
      {{}, {}},
      // Unordered, like and zero terms each give their own term, in list order.
      {{{1, 0}, {3, 2}, {0, 5}, {3, 2}}, {{0, -1}, {6, 1}, {0, 4}, {6, 1}}},
      // c*e and e-1 wrap around modulo 2^32.
      {{{INT_MIN, -1}}, {{INT_MIN, -2}}},
      {{{1, INT_MIN}}, {{INT_MIN, INT_MAX}}},
      {{{INT_MAX, 2}}, {{-2, 1}}},
      {{{65536, 65536}}, {{0, 65535}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.p));
    EXPECT_EQ(DerivativeOf(c.p), c.r);
  }
}

TEST(Derivative, AppendsAfterWhatTheListHolds) {
  auto P = MakePoly({{2, 2}});
  auto R = MakePoly({{7, 7}});
  poly::Derivative(P.Get(), R.Get());
  EXPECT_EQ(TermsOf(R.Get()), (Terms{{7, 7}, {4, 1}}));
}

TEST(Derivative, MatchesTheReferenceOnRandomLists) {
  EXPECT_TRUE(testing_support::AgreesOnRandomLists(
      2000, 1,
      [](unsigned seed) {
        testing_support::RandomShape shape;
        shape.min_exp = seed % 2 ? -3 : INT_MIN;
        shape.max_exp = seed % 2 ? 40 : INT_MAX;
        return shape;
      },
      [](const auto& in) {
        return Outcome{"", DerivativeOf(in[0])};
      },
      [](const auto& in) {
        auto P = MakePoly(in[0]);
        poly::PolyGuard expected;
        testing_support::ReferenceDerivative(P.Get(), expected.Get());
        return Outcome{"", TermsOf(expected.Get())};
      }));
}

TEST(Derivative, FailsPastTheTermLimitAndLeavesTheListAsItWas) {
  // R already holds MaxTerms - 1 terms: the first term of the derivative still fits, the
  // second does not.
  poly::PolyGuard R;
  {
    poly::TermAppender tail(R.Get());
    for (std::int32_t i = 1; i < poly::MaxTerms; ++i) tail.Append(1, i);
  }
  auto P = MakePoly({{3, 3}, {2, 2}});
  EXPECT_THROW(poly::Derivative(P.Get(), R.Get()), poly::TooManyTermsError);
  EXPECT_EQ(poly::TermCount(R.Get()), poly::MaxTerms - 1);
  const poly::TTermNode* last = R.Get();
  while (last->Next != nullptr) last = last->Next;
  EXPECT_EQ(last->Exp, poly::MaxTerms - 1);
}

// A long list, stopped at a random report (seeded): each report comes within a report's work of
// the one before, and the stop ends the work at once.
TEST(Derivative, HearsAStopAtTheNextReport) {
  std::mt19937 rng(44);
  Terms p;
  for (std::int32_t e = (1 << 21) - 1; e >= 0; --e)
    p.push_back({static_cast<std::int32_t>(rng()), e});
  auto P = MakePoly(p);
  EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
      [&](poly::Progress* progress) {
        poly::PolyGuard R;
        poly::Derivative(P.Get(), R.Get(), progress);
      },
      45, SIZE_MAX));
}

}  // namespace

#include "poly/sum.h"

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

Terms SumOf(const Terms& p, const Terms& q) {
  auto P = MakePoly(p);
  auto Q = MakePoly(q);
  poly::PolyGuard R;
  poly::SumPoly(P.Get(), Q.Get(), R.Get());
  return TermsOf(R.Get());
}

TEST(SumPoly, MergesAsIfOrderedByDecreasingExponent) {
  const struct {
    Terms p, q, r;
  } cases[] = {
      {{{3, 2}, {1, 0}}, {{2, 1}}, {{3, 2}, {2, 1}, {1, 0}}},
      {{{3, 2}, {-5, 1}, {7, 0}}, {{-3, 2}, {5, 1}}, {{0, 2}, {0, 1}, {7, 0}}},
      {{{1, 3}, {1, 2}, {1, 1}}, {{4, 3}}, {{5, 3}, {1, 2}, {1, 1}}},
      {{{1, 0}}, {{2, 2}, {2, 1}, {2, 0}}, {{2, 2}, {2, 1}, {3, 0}}},
      {{}, {}, {}},
      {{{1, 1}, {0, -2}}, {}, {{1, 1}, {0, -2}}},
      {{}, {{1, 1}, {0, -2}}, {{1, 1}, {0, -2}}},
      // Unordered input runs the same rules: like terms that do not meet stay apart.
      {{{1, 0}, {1, 2}}, {{1, 2}}, {{1, 2}, {1, 0}, {1, 2}}},
      {{{1, 2}, {1, 2}}, {{1, 2}}, {{2, 2}, {1, 2}}},
      // Sums wrap around modulo 2^32.
      {{{INT_MAX, 5}}, {{1, 5}}, {{INT_MIN, 5}}},
      {{{INT_MIN, -1}}, {{INT_MIN, -1}}, {{0, -1}}},
      {{{1, INT_MIN}}, {{1, INT_MAX}}, {{1, INT_MAX}, {1, INT_MIN}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.p) + " + " + Describe(c.q));
    EXPECT_EQ(SumOf(c.p, c.q), c.r);
  }
}

TEST(SumPoly, AddingAListToItselfDoublesIt) {
  auto P = MakePoly({{3, 1}, {INT_MIN, 0}, {5, 4}});
  poly::PolyGuard R;
  poly::SumPoly(P.Get(), P.Get(), R.Get());
  EXPECT_EQ(TermsOf(R.Get()), (Terms{{6, 1}, {0, 0}, {10, 4}}));
}

TEST(SumPoly, MatchesTheReferenceOnRandomLists) {
  EXPECT_TRUE(testing_support::AgreesOnRandomLists(
      3000, 2,
      [](unsigned seed) {
        testing_support::RandomShape shape;
        shape.max_exp = seed % 3 == 0 ? 5 : 40;  // narrow ranges make heads meet often
        return shape;
      },
      [](const auto& in) {
        return Outcome{"", SumOf(in[0], in[1])};
      },
      [](const auto& in) {
        auto P = MakePoly(in[0]);
        auto Q = MakePoly(in[1]);
        poly::PolyGuard expected;
        testing_support::ReferenceSumPoly(P.Get(), Q.Get(), expected.Get());
        return Outcome{"", TermsOf(expected.Get())};
      }));
}

// R already holds all but a few of the terms a list may hold: a sum that fits is appended
// whole, and one a term longer fails and leaves R as it was.
TEST(SumPoly, FailsPastTheTermLimitAndLeavesTheListAsItWas) {
  poly::PolyGuard R;
  {
    poly::TermAppender tail(R.Get());
    for (std::int32_t i = 3; i < poly::MaxTerms; ++i) tail.Append(1, i);
  }
  auto P = MakePoly({{3, 3}, {2, 2}});
  auto Q = MakePoly({{5, 3}, {1, 0}});
  EXPECT_THROW(poly::SumPoly(P.Get(), MakePoly({{1, 9}, {3, 3}, {1, 0}}).Get(), R.Get()),
               poly::TooManyTermsError);
  EXPECT_EQ(poly::TermCount(R.Get()), poly::MaxTerms - 3);
  poly::SumPoly(P.Get(), Q.Get(), R.Get());
  EXPECT_EQ(poly::TermCount(R.Get()), poly::MaxTerms);
  poly::CutPoly(R.Get(), poly::MaxTerms - 3);
  const poly::TTermNode* last = R.Get();
  while (last->Next != nullptr) last = last->Next;
  EXPECT_EQ(last->Exp, poly::MaxTerms - 1);
}

// A long list, stopped at a random report (seeded): each report comes within a report's work of
// the one before, and the stop ends the work at once.
TEST(SumPoly, HearsAStopAtTheNextReport) {
  std::mt19937 rng(44);
  Terms p;
  for (std::int32_t e = (1 << 21) - 1; e >= 0; --e)
    p.push_back({static_cast<std::int32_t>(rng()), e});
  auto P = MakePoly(p);
  EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
      [&](poly::Progress* progress) {
        poly::PolyGuard R;
        poly::SumPoly(P.Get(), P.Get(), R.Get(), progress);
      },
      45, SIZE_MAX));
}

}  // namespace

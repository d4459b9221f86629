/*
 * Checks the merging of like terms in two ways: against hand-written lists, and against a
 * reference merge on seeded random lists. Both go through one helper that builds the linked list,
 * merges it into an empty one and reads the result back as a vector, so order is compared as well
 * as values.
 */
#include "poly/merge.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "poly/term_merger.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Outcome;
using testing_support::Terms;
using testing_support::TermsOf;

Terms MergeOf(const Terms& raw) {
  auto T = MakePoly(raw);
  poly::PolyGuard R;
  poly::MergeLikeTerms(T.Get(), R.Get());
  // A non-fatal check, so the input is verified on every merge, random ones included, and the
  // result is still returned.
  EXPECT_EQ(TermsOf(T.Get()), raw) << "the raw list was changed";
  return TermsOf(R.Get());
}

TEST(MergeLikeTerms, OneTermPerExponentInOrderOfFirstOccurrence) {
  // Zero sums stay: 4-4-4+4 leaves {0, 2}. Sums wrap: INT_MAX+1 gives INT_MIN. In the last row
  // exponent 1 gets 2+4=6 and 3 gets 3+6=9, ahead of 2, which appears later.
  const struct {
    Terms raw, merged;
  } cases[] = {
      {{}, {}},
      {{{1, 2}, {1, 1}, {1, 1}, {1, 0}}, {{1, 2}, {2, 1}, {1, 0}}},
      {{{4, 2}, {-4, 2}, {-4, 2}, {4, 2}}, {{0, 2}}},
      // -1 is an exponent like any other.
      {{{9, 0}, {3, -1}, {3, -1}, {1, -2}}, {{9, 0}, {6, -1}, {1, -2}}},
      {{{3, -1}, {5, 7}, {4, -1}}, {{7, -1}, {5, 7}}},
      {{{0, 5}, {0, 5}, {1, 3}}, {{0, 5}, {1, 3}}},
      {{{INT_MAX, INT_MIN}, {1, INT_MIN}, {1, INT_MAX}}, {{INT_MIN, INT_MIN}, {1, INT_MAX}}},
      {{{2, 1}, {3, 3}, {4, 1}, {5, 2}, {6, 3}}, {{6, 1}, {9, 3}, {5, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.raw));
    EXPECT_EQ(MergeOf(c.raw), c.merged);
  }
}

TEST(MergeLikeTerms, MatchesTheReferenceOnRandomLists) {
  EXPECT_TRUE(testing_support::AgreesOnRandomLists(
      2000, 1,
      [](unsigned seed) {
        testing_support::RandomShape shape;
        shape.max_terms = 60;
        // The lower top exponent on odd seeds makes repeated exponents likelier among up to 60
        // terms.
        shape.max_exp = seed % 2 ? 8 : 40;
        return shape;
      },
      [](const auto& in) {
        return Outcome{"", MergeOf(in[0])};
      },
      [](const auto& in) {
        auto T = MakePoly(in[0]);
        poly::PolyGuard expected;
        testing_support::ReferenceMergeLikeTerms(T.Get(), expected.Get());
        return Outcome{"", TermsOf(expected.Get())};
      },
      "T"));
}

}  // namespace

// A slow, literal model of the algebra on term lists: every operation walks its lists with
// GetTerm and builds them with AddTerm, the square and the forward difference make their whole
// raw list first and merge it with the quadratic MergeLikeTerms (a merged term is flagged apart
// from its exponent), and the binomials come from Pascal's triangle. The real operations are
// checked against it; it also holds the seeded generators of test input.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "poly/term_list.h"
#include "rt/errors.h"
#include "support/poly_testing.h"

namespace testing_support {

void ReferenceDerivative(poly::TPoly P, poly::TPoly R);
void ReferenceSumPoly(poly::TPoly P, poly::TPoly Q, poly::TPoly R);
void ReferenceMergeLikeTerms(poly::TPoly T, poly::TPoly R);
// Both replace R only after the whole result is made; both throw the real operations' failures.
void ReferenceSquarePoly(poly::TPoly P, poly::TPoly& R);
// For each term of P in list order, each term of Q in list order, as the square with Q inside.
void ReferenceProductPoly(poly::TPoly P, poly::TPoly Q, poly::TPoly& R);
void ReferenceDiffPoly(poly::TPoly P, poly::TPoly& R);
// C(N, K) modulo 2^32 from Pascal's triangle, row by row up to N; 0 outside 0 <= K <= N.
std::int32_t ReferenceBinomial(std::int32_t K, std::int32_t N);
std::int32_t ReferenceFactorial(std::int32_t N);

// How an operation ended: its terms, or the class of its failure and its text.
struct Outcome {
  std::string failure;  // empty on success
  Terms terms;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
// A run-time failure's text as the outcomes hold it: its kind first for the term limit and a
// negative power, which the tests tell apart.
std::string FailureTextOf(const rt::Error& e);
// Runs a replacing operation on a copy of `before` as R. A run-time failure gives its text (its
// kind first for the term limit and a negative power), and must leave R as it was, the same
// handle holding the same terms: where it did not, problem says how.
Outcome RunReplacing(const std::function<void(poly::TPoly&)>& operation, const Terms& before,
                     std::string& problem);
// The same, checking with GoogleTest that a failure leaves R as it was.
Outcome RunReplacing(const std::function<void(poly::TPoly&)>& operation, const Terms& before);
// Runs an operation that appends to a fresh list: the list, or the failure's text.
Outcome RunAppending(const std::function<void(poly::TPoly)>& operation);
std::string Describe(const Outcome& outcome);
void PrintTo(const Outcome& outcome, std::ostream* os);
// Equality of outcomes that, for long lists, names the first differing term and how many differ
// instead of printing both lists whole.
testing::AssertionResult SameOutcome(const Outcome& got, const Outcome& want);

// Seeded input. A coefficient is often one at a wrap-around edge (INT_MIN, INT_MAX, -1, 0, 1),
// else drawn from the full 32-bit range.
struct RandomShape {
  int max_terms = 12;
  std::int32_t min_exp = -3;
  std::int32_t max_exp = 40;
  int zero_percent = 10;              // coefficients set to 0
  int nonzero_negative_percent = 15;  // terms of negative exponent that keep a coefficient != 0
};
std::int32_t RandomCoef(std::mt19937& rng);
Terms RandomTerms(std::mt19937& rng, const RandomShape& shape);

// The real operation against its reference on `rounds` seeded inputs: for seed 1..rounds, `lists`
// random lists drawn by shape(seed) from std::mt19937(seed), named by the letters of names in the
// message. Fails at the first seed where the outcomes differ, naming the seed, the lists and both
// outcomes.
using RandomLists = std::vector<Terms>;
testing::AssertionResult AgreesOnRandomLists(
    unsigned rounds, std::size_t lists, const std::function<RandomShape(unsigned seed)>& shape,
    const std::function<Outcome(const RandomLists&)>& actual,
    const std::function<Outcome(const RandomLists&)>& reference, const char* names = "PQ");

}  // namespace testing_support

/*
 * Computes polynomial results the slow way in wrapping 32-bit arithmetic, then runs operations and
 * compares how they ended. The square, product and difference fill a raw list, merge it into a
 * second one and only then replace R, so a throw before that leaves R alone. The runners turn an
 * operation's terms or run-time failure into an Outcome. The random check gives the same seeded
 * lists to both sides and stops at the first outcomes that differ.
 */
#include "support/reference_algebra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "poly/shift/difference.h"
#include "poly/term_list.h"
#include "rt/errors.h"

namespace testing_support {
namespace {

using poly::TPoly;
using poly::TTerm;

// Keeps the low 32 bits: 2^31, the product of INT_MIN and -1, comes back as INT_MIN. Callers
// compute in 64 bits first because signed overflow in 32 bits is undefined.
std::int32_t Wrap(std::int64_t value) { return static_cast<std::int32_t>(value); }
std::int32_t Mul(std::int32_t a, std::int32_t b) { return Wrap(std::int64_t{a} * std::int64_t{b}); }
std::int32_t Add(std::int32_t a, std::int32_t b) { return Wrap(std::int64_t{a} + b); }

TTerm TermAt(TPoly L, std::int32_t k) {
  TTerm t{};
  poly::GetTerm(L, k, t);
  return t;
}

}  // namespace

// Appends term by term without merging or skipping, so a constant (5, 0) is added as (0, -1).
void ReferenceDerivative(TPoly P, TPoly R) {
  for (std::int32_t k = 1; k <= poly::TermCount(P); ++k) {
    const TTerm t = TermAt(P, k);
    poly::AddTerm(R, TTerm{Mul(t.Coef, t.Exp), Add(t.Exp, -1)});
  }
}

// Merges two lists that are each in falling order of exponent. From (2, 3), (1, 0) and (5, 3), (4,
// 1) come (7, 3), (4, 1), (1, 0). Equal exponents take one term from each list, and a pair that
// cancels is still added with coefficient 0.
void ReferenceSumPoly(TPoly P, TPoly Q, TPoly R) {
  const std::int32_t np = poly::TermCount(P);
  const std::int32_t nq = poly::TermCount(Q);
  std::int32_t ip = 1;
  std::int32_t iq = 1;
  while (ip <= np || iq <= nq) {
    if (ip > np) {
      for (; iq <= nq; ++iq) poly::AddTerm(R, TermAt(Q, iq));
      break;
    }
    if (iq > nq) {
      for (; ip <= np; ++ip) poly::AddTerm(R, TermAt(P, ip));
      break;
    }
    const TTerm p = TermAt(P, ip);
    const TTerm q = TermAt(Q, iq);
    if (q.Exp < p.Exp) {
      poly::AddTerm(R, p);
      ++ip;
    } else if (q.Exp > p.Exp) {
      poly::AddTerm(R, q);
      ++iq;
    } else {
      poly::AddTerm(R, TTerm{Add(p.Coef, q.Coef), p.Exp});
      ++ip;
      ++iq;
    }
  }
}

// The result keeps the order in which exponents first appear, and a sum of 0 is still added: (2,
// 5), (3, 1), (-2, 5) gives (0, 5), (3, 1). R must be a different list from T, because nodes
// appended to T would be walked too and index past the flags.
void ReferenceMergeLikeTerms(TPoly T, TPoly R) {
  // Each node walks every node after it; a merged node is flagged beside the list, so no
  // exponent serves as a mark.
  std::vector<bool> merged(static_cast<std::size_t>(poly::TermCount(T)), false);
  std::size_t i = 0;
  for (const poly::TTermNode* t = T->Next; t != nullptr; t = t->Next, ++i) {
    if (merged[i]) continue;
    TTerm cur{t->Coef, t->Exp};
    std::size_t j = i + 1;
    for (const poly::TTermNode* later = t->Next; later != nullptr; later = later->Next, ++j) {
      if (!merged[j] && later->Exp == cur.Exp) {
        cur.Coef = Add(cur.Coef, later->Coef);
        merged[j] = true;
      }
    }
    poly::AddTerm(R, cur);
  }
}

// Every ordered pair is multiplied, so a cross product comes twice and the merge doubles it: (1,
// 1), (1, 0) makes (1, 2), (1, 1), (1, 1), (1, 0), then (1, 2), (2, 1), (1, 0).
void ReferenceSquarePoly(TPoly P, TPoly& R) {
  poly::PolyGuard raw;
  const std::int32_t n = poly::TermCount(P);
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = 1; j <= n; ++j) {
      const TTerm a = TermAt(P, i);
      const TTerm b = TermAt(P, j);
      poly::AddTerm(raw.Get(), TTerm{Mul(a.Coef, b.Coef), Add(a.Exp, b.Exp)});
    }
  }
  poly::PolyGuard fresh;
  ReferenceMergeLikeTerms(raw.Get(), fresh.Get());
  // The limit is held against the merged count, not the n * n raw terms, and before R is touched.
  poly::CheckTermCount(poly::TermCount(fresh.Get()));
  poly::ReplacePoly(R, fresh);
}

void ReferenceProductPoly(TPoly P, TPoly Q, TPoly& R) {
  poly::PolyGuard raw;
  const std::int32_t n = poly::TermCount(P);
  const std::int32_t m = poly::TermCount(Q);
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = 1; j <= m; ++j) {
      const TTerm a = TermAt(P, i);
      const TTerm b = TermAt(Q, j);
      poly::AddTerm(raw.Get(), TTerm{Mul(a.Coef, b.Coef), Add(a.Exp, b.Exp)});
    }
  }
  poly::PolyGuard fresh;
  ReferenceMergeLikeTerms(raw.Get(), fresh.Get());
  poly::CheckTermCount(poly::TermCount(fresh.Get()));
  poly::ReplacePoly(R, fresh);
}

// Builds P(x + 1) - P(x): each term is expanded by the binomial theorem and then subtracted once.
// For (1, 2) the raw terms are (1, 2), (2, 1), (1, 0), (-1, 2), merged to (0, 2), (2, 1), (1, 0).
void ReferenceDiffPoly(TPoly P, TPoly& R) {
  const std::int32_t n = poly::TermCount(P);
  // This pass covers the whole list before the size check starts, so a list that breaks both rules
  // fails as not a polynomial. A zero coefficient excuses a negative exponent.
  for (std::int32_t k = 1; k <= n; ++k) {
    const TTerm t = TermAt(P, k);
    if (t.Coef != 0 && t.Exp < 0) throw poly::NotPolynomialError();
  }
  // A term of exponent e expands to e + 1 terms, so the bound comes before any expansion; it
  // applies to zero coefficients too.
  for (std::int32_t k = 1; k <= n; ++k)
    if (TermAt(P, k).Exp >= poly::MaxTerms) throw poly::TooManyTermsError();
  poly::PolyGuard raw;
  for (std::int32_t k = 1; k <= n; ++k) {
    const TTerm t = TermAt(P, k);
    if (t.Exp >= 0) {
      for (std::int32_t i = 0; i <= t.Exp; ++i)
        poly::AddTerm(raw.Get(), TTerm{Mul(t.Coef, ReferenceBinomial(i, t.Exp)), t.Exp - i});
    }
    poly::AddTerm(raw.Get(), TTerm{Mul(t.Coef, -1), t.Exp});
  }
  poly::PolyGuard fresh;
  ReferenceMergeLikeTerms(raw.Get(), fresh.Get());
  poly::ReplacePoly(R, fresh);
}

std::int32_t ReferenceBinomial(std::int32_t K, std::int32_t N) {
  if (N < 0 || K < 0 || K > N) return 0;
  // Addition modulo 2^32 commutes with the reduction, so the triangle is exact in uint32. Rows
  // are kept once made: the difference asks for the same rows many times.
  static std::vector<std::vector<std::uint32_t>> triangle{{1}};
  while (static_cast<std::int32_t>(triangle.size()) <= N) {
    const std::vector<std::uint32_t>& row = triangle.back();
    // The ends are already 1, so only the inner entries are summed: 1 3 3 1 gives 1 4 6 4 1.
    std::vector<std::uint32_t> next(row.size() + 1, 1);
    for (std::size_t k = 1; k < row.size(); ++k) next[k] = row[k - 1] + row[k];
    triangle.push_back(std::move(next));
  }
  return static_cast<std::int32_t>(triangle[N][K]);
}

// N of 0 or less gives 1. The product wraps from 13 on: 6227020800 becomes 1932053504.
std::int32_t ReferenceFactorial(std::int32_t N) {
  std::int32_t product = 1;
  for (std::int32_t i = 1; i <= N; ++i) product = Mul(product, i);
  return product;
}

std::string FailureTextOf(const rt::Error& e) {
  if (dynamic_cast<const poly::TooManyTermsError*>(&e) != nullptr)
    return std::string("TooManyTerms: ") + e.what();
  if (dynamic_cast<const poly::NotPolynomialError*>(&e) != nullptr)
    return std::string("NotPolynomial: ") + e.what();
  return e.what();
}

// problem is written only when a failure touched R, so the caller passes it in empty. A failed
// outcome has no terms and compares by its text alone.
Outcome RunReplacing(const std::function<void(poly::TPoly&)>& operation, const Terms& before,
                     std::string& problem) {
  poly::PolyGuard held = MakePoly(before);
  // R owns the list from here, since the operation may put another in its place; the guard at the
  // end takes whichever R then holds.
  poly::TPoly R = held.Release();
  const poly::TPoly handle = R;
  Outcome outcome;
  try {
    operation(R);
    outcome.terms = TermsOf(R);
  } catch (const rt::Error& e) {
    outcome.failure = FailureTextOf(e);
    if (R != handle) {
      problem = "a failure replaced R";
    } else if (TermsOf(R) != before) {
      problem = "a failure changed R to " + Describe(TermsOf(R));
    }
  }
  const poly::PolyGuard release(R);
  return outcome;
}

Outcome RunReplacing(const std::function<void(poly::TPoly&)>& operation, const Terms& before) {
  std::string problem;
  Outcome outcome = RunReplacing(operation, before, problem);
  EXPECT_EQ(problem, "");
  return outcome;
}

// Unlike the replacing run, terms appended before a failure are kept and count in the comparison.
Outcome RunAppending(const std::function<void(poly::TPoly)>& operation) {
  poly::PolyGuard result;
  Outcome outcome;
  try {
    operation(result.Get());
  } catch (const rt::Error& e) {
    outcome.failure = FailureTextOf(e);
  }
  outcome.terms = TermsOf(result.Get());
  return outcome;
}

std::string Describe(const Outcome& outcome) {
  return outcome.failure.empty() ? Describe(outcome.terms) : outcome.failure;
}

void PrintTo(const Outcome& outcome, std::ostream* os) { *os << Describe(outcome); }

testing::AssertionResult SameOutcome(const Outcome& got, const Outcome& want) {
  if (got == want) return testing::AssertionSuccess();
  if (got.failure != want.failure)
    return testing::AssertionFailure()
           << "failure \"" << got.failure << "\", expected \"" << want.failure << "\"";
  const std::size_t common = std::min(got.terms.size(), want.terms.size());
  // The value common stands for no difference found: 3 terms against 5 with equal starts report 0
  // of the first 3 and no position.
  std::size_t first = common;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < common; ++i) {
    if (got.terms[i].Coef == want.terms[i].Coef && got.terms[i].Exp == want.terms[i].Exp) continue;
    if (differing++ == 0) first = i;
  }
  auto failure = testing::AssertionFailure()
                 << got.terms.size() << " terms, expected " << want.terms.size() << "; "
                 << differing << " of the first " << common << " differ";
  if (first < common)
    failure << ", first at " << first << ": (" << got.terms[first].Coef << ", "
            << got.terms[first].Exp << "), expected (" << want.terms[first].Coef << ", "
            << want.terms[first].Exp << ")";
  return failure;
}

std::int32_t RandomCoef(std::mt19937& rng) {
  static constexpr std::int32_t kEdges[] = {INT_MIN, INT_MAX, -1, 0, 1, INT_MIN + 1, 2};
  if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
    return kEdges[std::uniform_int_distribution<std::size_t>(0, std::size(kEdges) - 1)(rng)];
  return static_cast<std::int32_t>(rng());
}

Terms RandomTerms(std::mt19937& rng, const RandomShape& shape) {
  const int n = std::uniform_int_distribution<int>(0, shape.max_terms)(rng);
  Terms terms;
  std::uniform_int_distribution<std::int32_t> exp(shape.min_exp, shape.max_exp);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int i = 0; i < n; ++i) {
    // Braces evaluate left to right, so the coefficient is drawn before the exponent; changing the
    // order of draws changes the lists a seed gives.
    TTerm t{RandomCoef(rng), exp(rng)};
    if (percent(rng) < shape.zero_percent) t.Coef = 0;
    if (t.Exp < 0 && percent(rng) >= shape.nonzero_negative_percent) t.Coef = 0;
    // Like terms: repeat an earlier exponent now and then.
    if (!terms.empty() && percent(rng) < 20)
      t.Exp = terms[std::uniform_int_distribution<std::size_t>(0, terms.size() - 1)(rng)].Exp;
    terms.push_back(t);
  }
  return terms;
}

testing::AssertionResult AgreesOnRandomLists(
    unsigned rounds, std::size_t lists, const std::function<RandomShape(unsigned seed)>& shape,
    const std::function<Outcome(const RandomLists&)>& actual,
    const std::function<Outcome(const RandomLists&)>& reference, const char* names) {
  for (unsigned seed = 1; seed <= rounds; ++seed) {
    std::mt19937 rng(seed);
    const RandomShape drawn = shape(seed);
    RandomLists inputs;
    for (std::size_t k = 0; k < lists; ++k) inputs.push_back(RandomTerms(rng, drawn));
    const Outcome expected = reference(inputs);
    const Outcome got = actual(inputs);
    if (got == expected) continue;
    auto failure = testing::AssertionFailure() << "seed " << seed;
    // names needs at least as many characters as there are lists.
    for (std::size_t k = 0; k < lists; ++k)
      failure << "\n" << names[k] << ": " << Describe(inputs[k]);
    return failure << "\nreference: " << Describe(expected) << "\nactual: " << Describe(got);
  }
  return testing::AssertionSuccess();
}

}  // namespace testing_support

#include "poly/shift/difference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>

#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/thread_testing.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Outcome;
using testing_support::Terms;
using testing_support::TermsOf;

constexpr const char* kTooMany = "TooManyTerms: Слишком много членов (больше 16777216)";
constexpr const char* kNotPolynomial =
    "NotPolynomial: P(x+1)-P(x) не является многочленом: в P есть отрицательные степени";

Outcome DiffOf(const Terms& p, const Terms& before = {}) {
  auto P = MakePoly(p);
  return testing_support::RunReplacing([&](poly::TPoly& R) { poly::DiffPoly(P.Get(), R); }, before);
}

TEST(DiffPoly, WorkedExamples) {
  const struct {
    Terms p;
    Outcome r;
  } cases[] = {
      {{{1, 2}}, {"", {{0, 2}, {2, 1}, {1, 0}}}},
      {{{5, 0}}, {"", {{0, 0}}}},
      {{{1, 3}, {4, 1}}, {"", {{0, 3}, {3, 2}, {3, 1}, {5, 0}}}},
      {{}, {"", {}}},
      // A zero term of negative exponent gives its zero raw term, in its place.
      {{{0, -3}}, {"", {{0, -3}}}},
      {{{0, -1}, {1, 1}, {0, -1}, {0, -2}}, {"", {{0, -1}, {0, 1}, {1, 0}, {0, -2}}}},
      // Exponents come in when first met: 1 and 0 with the first term, 3 and 2 with the second.
      {{{1, 1}, {1, 3}}, {"", {{3, 1}, {2, 0}, {0, 3}, {3, 2}}}},
      {{{2, 0}, {0, 2}}, {"", {{0, 0}, {0, 2}, {0, 1}}}},
      // c*B and -c wrap around modulo 2^32.
      {{{INT_MIN, 1}}, {"", {{0, 1}, {INT_MIN, 0}}}},
      {{{INT_MAX, 3}}, {"", {{0, 3}, {INT_MAX - 2, 2}, {INT_MAX - 2, 1}, {INT_MAX, 0}}}},
      // A non-zero term of negative exponent has no finite difference.
      {{{7, -3}}, {kNotPolynomial, {}}},
      {{{1, 2}, {0, -1}, {1, -1}}, {kNotPolynomial, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.p));
    EXPECT_EQ(DiffOf(c.p), c.r);
  }
}

TEST(DiffPoly, CoefficientsAreExactModulo2To32ForHighExponents) {
  const Outcome r = DiffOf({{1, 40}});
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.terms.size(), 41u);
  EXPECT_EQ(r.terms[0], (poly::TTerm{0, 40}));
  EXPECT_EQ(r.terms[20], (poly::TTerm{407575348, 20}));
  EXPECT_EQ(r.terms[40], (poly::TTerm{1, 0}));
}

TEST(DiffPoly, FailsBeforeAnyWorkAndLeavesRAsItWas) {
  const struct {
    Terms p;
    const char* failure;
  } cases[] = {
      {{{1, poly::MaxTerms}}, kTooMany},
      {{{0, poly::MaxTerms}}, kTooMany},
      {{{1, 1}, {1, INT_MAX}}, kTooMany},
      {{{1, -1}}, kNotPolynomial},
      {{{0, -5}, {INT_MIN, -5}}, kNotPolynomial},
      // Where both apply, the negative power comes first, wherever it stands: such a P has no
      // difference at all, whatever its size.
      {{{1, -1}, {1, poly::MaxTerms}}, kNotPolynomial},
      {{{1, poly::MaxTerms}, {1, -1}}, kNotPolynomial},
      {{{1, INT_MAX}, {0, -1}, {-1, INT_MIN}}, kNotPolynomial},
      // A zero term of negative exponent is no refusal: the size still is.
      {{{0, -1}, {1, poly::MaxTerms}}, kTooMany},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.p));
    EXPECT_EQ(DiffOf(c.p, {{9, 9}, {8, 8}}).failure, c.failure);
  }
  auto P = MakePoly({{1, -1}});
  poly::TPoly R = nullptr;
  EXPECT_THROW(poly::DiffPoly(P.Get(), R), poly::NotPolynomialError);
  EXPECT_EQ(R, nullptr);
}

TEST(DiffPoly, MatchesTheReferenceOnRandomLists) {
  EXPECT_TRUE(testing_support::AgreesOnRandomLists(
      3000, 1,
      [](unsigned seed) {
        testing_support::RandomShape shape;
        shape.max_exp = seed % 5 == 0 ? 80 : 40;
        return shape;
      },
      [](const auto& in) { return DiffOf(in[0]); },
      [](const auto& in) {
        auto P = MakePoly(in[0]);
        return testing_support::RunReplacing(
            [&](poly::TPoly& R) { testing_support::ReferenceDiffPoly(P.Get(), R); }, {});
      }));
}

// Evaluation at an integer point is a ring map into Z/2^32, so the difference evaluated there
// equals P(x+1) - P(x) computed there; this checks every binomial at exponents far beyond the
// reference's reach.
std::uint32_t PowerMod(std::uint32_t x, std::uint32_t e) {
  std::uint32_t result = 1;
  for (; e != 0; e >>= 1, x *= x)
    if (e & 1u) result *= x;
  return result;
}
std::uint32_t ValueMod(const Terms& terms, std::uint32_t x) {
  std::uint32_t sum = 0;
  for (const auto& t : terms)
    sum += static_cast<std::uint32_t>(t.Coef) * PowerMod(x, static_cast<std::uint32_t>(t.Exp));
  return sum;
}

TEST(DiffPoly, AgreesWithTheDifferenceOfValuesAtIntegerPoints) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    testing_support::RandomShape shape;
    shape.max_terms = seed % 3 == 0 ? 3 : 300;  // few terms reach far with fresh rows
    shape.min_exp = 0;
    shape.max_exp = seed % 2 ? 3000 : 200000;
    const Terms p = testing_support::RandomTerms(rng, shape);
    const Outcome r = DiffOf(p);
    ASSERT_EQ(r.failure, "");
    for (std::uint32_t x :
         {0u, 1u, 2u, 3u, 0xFFFFFFFFu, 123456789u, static_cast<std::uint32_t>(rng())}) {
      ASSERT_EQ(ValueMod(r.terms, x), ValueMod(p, x + 1) - ValueMod(p, x))
          << "seed " << seed << " at " << x << "\nP: " << Describe(p);
    }
  }
}

// The difference on threads: every count gives the one-thread result, on dense lists whose shift
// runs by levels, with like terms, zero terms of negative exponent and full-range coefficients.
TEST(DiffPoly, EveryThreadCountGivesTheOneThreadDifference) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Terms p;
    const auto degree = static_cast<std::int32_t>(600 + rng() % 30000);
    for (std::int32_t e = degree; e >= 0; --e) p.push_back({testing_support::RandomCoef(rng), e});
    std::shuffle(p.begin(), p.end(), rng);
    p.push_back({0, INT_MIN});
    p.push_back({INT_MIN, static_cast<std::int32_t>(rng() % degree)});
    Outcome one;
    testing_support::WithThreads(1, [&] { one = DiffOf(p); });
    ASSERT_EQ(one.failure, "");
    testing_support::ForEachThreadCount(
        [&](int) { ASSERT_EQ(DiffOf(p), one) << "seed " << seed << ", degree " << degree; });
  }
}

// A list whose exponents run by a common step from the first, falling or rising, none negative,
// is read in pieces, with R's order following from the step; one that nearly does is walked node
// by node. Each way, every thread count gives the one-thread difference, which holds its meaning,
// and the same refusals; and a list read in pieces gives what its walked twin gives, the same
// list with a term 0x^0 more at its end.
TEST(DiffPoly, ListsReadInPiecesOrWalkedGiveTheOneThreadDifference) {
  constexpr std::int32_t kTerms = 40000;
  std::mt19937 rng(61);
  auto line = [&](std::int32_t first, std::int32_t step) {
    Terms p;
    for (std::int32_t i = 0; i < kTerms; ++i)
      p.push_back({testing_support::RandomCoef(rng), first + step * i});
    return p;
  };
  Terms to_negative = line(kTerms - 1, -1);
  to_negative.back() = {0, -7};
  Terms with_like_term = line(kTerms - 1, -1);
  with_like_term.push_back({5, 100});
  Terms turning_at_the_end = line(kTerms, -1);
  turning_at_the_end.back() = {3, kTerms + 10};
  Terms not_polynomial = line(kTerms - 1, -1);
  not_polynomial.back() = {1, -1};
  const struct {
    const char* name;
    Terms p;
    bool in_pieces;
    const char* failure;
  } cases[] = {
      {"falling by 1 to 0", line(kTerms - 1, -1), true, ""},
      {"falling by 3 to 5", line(5 + 3 * (kTerms - 1), -3), true, ""},
      {"falling by 1 to 7", line(7 + kTerms - 1, -1), true, ""},
      {"rising by 1 from 0", line(0, 1), true, ""},
      {"rising by 2 from 9", line(9, 2), true, ""},
      {"rising by 5 from 0, short", {{4, 0}, {-2, 5}, {7, 10}}, true, ""},
      {"to a zero term of negative exponent", to_negative, false, ""},
      {"with a like term after", with_like_term, false, ""},
      {"turning at the last term", turning_at_the_end, false, ""},
      {"a term of negative exponent", not_polynomial, false,
       "NotPolynomial: P(x+1)-P(x) не является многочленом: в P есть отрицательные степени"},
      {"past the term limit", line(poly::MaxTerms + kTerms, -1), true,
       "TooManyTerms: Слишком много членов (больше 16777216)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome one;
    testing_support::WithThreads(1, [&] { one = DiffOf(c.p); });
    ASSERT_EQ(one.failure, c.failure);
    if (one.failure.empty()) {
      const std::uint32_t x = rng();
      ASSERT_EQ(ValueMod(one.terms, x), ValueMod(c.p, x + 1) - ValueMod(c.p, x)) << "at " << x;
    }
    if (c.in_pieces) {
      Terms twin = c.p;
      twin.push_back({0, 0});
      testing_support::WithThreads(1, [&] { ASSERT_EQ(DiffOf(twin), one); });
    }
    testing_support::ForEachThreadCount(
        [&](int threads) { ASSERT_EQ(DiffOf(c.p), one) << threads << " threads"; });
  }
}

// Long dense lists, where the work's steps run transforms long enough to go on the threads
// themselves: 2^20 + 1 terms take a block's correlation and then a level of the divide and
// conquer, whose transforms nest inside its parts; 3 * 2^18 take the one correlation, whose
// passes over blocks and transforms nest. On one thread the result is checked for what it means.
TEST(DiffPoly, EveryThreadCountGivesTheOneThreadDifferenceWhereParallelLevelsNest) {
  for (const std::int32_t terms : {(1 << 20) + 1, 3 << 18}) {
    const unsigned seed = static_cast<unsigned>(terms);
    std::mt19937 rng(seed);
    Terms p;
    p.reserve(static_cast<std::size_t>(terms));
    for (std::int32_t e = terms - 1; e >= 0; --e)
      p.push_back({static_cast<std::int32_t>(rng() % 2001) - 1000, e});
    Outcome one;
    testing_support::WithThreads(1, [&] { one = DiffOf(p); });
    ASSERT_EQ(one.failure, "");
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t x = rng();
      ASSERT_EQ(ValueMod(one.terms, x), ValueMod(p, x + 1) - ValueMod(p, x))
          << "seed " << seed << " at " << x;
    }
    testing_support::ForEachThreadCount([&](int threads) {
      if (threads == 1) return;
      // Two runs, as a race need not show in every one.
      for (int run = 0; run < 2; ++run)
        ASSERT_TRUE(testing_support::SameOutcome(DiffOf(p), one))
            << "seed " << seed << ", " << terms << " terms, threads " << threads << ", run " << run;
    });
  }
}

TEST(Binomial, ExactModulo2To32) {
  const struct {
    std::int32_t k, n, value;
  } cases[] = {
      {2, 4, 6},
      {1, 3, 3},
      {0, 5, 1},
      {5, 5, 1},
      {6, 12, 924},
      {20, 40, 407575348},
      {1, INT_MAX, INT_MAX},
      {2, 65536, 2147450880},
      {16, 32, 601080390},
      {3, 2, 0},
      {-1, 5, 0},
      {0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "C(" << c.n << ", " << c.k << ")");
    EXPECT_EQ(poly::Binomial(c.k, c.n), c.value);
  }
  for (std::int32_t n = 0; n <= 300; ++n)
    for (std::int32_t k = 0; k <= n; ++k)
      ASSERT_EQ(poly::Binomial(k, n), testing_support::ReferenceBinomial(k, n)) << n << " " << k;
}

TEST(Factorial, WrapsAroundModulo2To32) {
  const struct {
    std::int32_t n, value;
  } cases[] = {{0, 1},           {5, 120},          {-3, 1}, {12, 479001600},
               {13, 1932053504}, {33, -2147483648}, {34, 0}, {INT_MAX, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(poly::Factorial(c.n), c.value);
  }
  for (std::int32_t n = -2; n <= 60; ++n)
    ASSERT_EQ(poly::Factorial(n), testing_support::ReferenceFactorial(n)) << n;
}

// The shift runs plainly for short or sparse coefficient vectors (up to 512 long, or up to 100
// non-zero), by one correlation for long ones that fill its transforms, and by divide and
// conquer otherwise; each way, and R's list after it, tells the Progress and stops when asked.
TEST(DiffPoly, TellsItsProgressAndStopsWhenAskedOnEveryPath) {
  std::mt19937 rng(41);
  Terms dense;
  for (std::int32_t e = 6000; e >= 0; --e) dense.push_back({static_cast<std::int32_t>(rng()), e});
  Terms long_dense;
  for (std::int32_t e = 50000; e >= 0; --e)
    long_dense.push_back({static_cast<std::int32_t>(rng()), e});
  Terms short_dense;
  for (std::int32_t e = 0; e < 400; ++e)
    short_dense.push_back({static_cast<std::int32_t>(rng()), e});
  const struct {
    const char* name;
    Terms p;
  } cases[] = {
      {"divide and conquer", dense},
      {"one correlation", long_dense},
      {"plain, short", short_dense},
      {"plain, a few far terms", {{3, 40000}, {-1, 100}, {5, 90000}, {0, -2}, {2, 0}}},
      {"plain, one term", {{1, 200000}}},
  };
  unsigned seed = 0;
  testing_support::ForEachThreadCount([&](int) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto P = MakePoly(c.p);
      EXPECT_TRUE(testing_support::HonoursProgress(
          [&](poly::TPoly& R, poly::Progress* progress) { poly::DiffPoly(P.Get(), R, progress); },
          {P.Get()}, ++seed));
    }
  });
}

// A long difference, stopped at a random report (seeded): each report comes within a report's
// work of the one before, in the walks along P, every level of the shift and R's list, and the
// stop ends it at once, on every thread count.
TEST(DiffPoly, HearsAStopAtTheNextReportWhateverItsSize) {
  std::mt19937 rng(43);
  Terms dense;
  for (std::int32_t e = (1 << 20) - 1; e >= 0; --e)
    dense.push_back({static_cast<std::int32_t>(rng()), e});
  Terms sparse;
  for (std::int32_t e = 0; e < (1 << 21); e += 1 + static_cast<std::int32_t>(rng() % 64))
    sparse.push_back({static_cast<std::int32_t>(rng()), e});
  const struct {
    const char* name;
    Terms p;
  } cases[] = {
      {"dense", dense},
      {"sparse over a long span", sparse},
      {"one far term", {{1, 1 << 21}}},
  };
  unsigned seed = 300;
  testing_support::ForEachThreadCount([&](int threads) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      auto P = MakePoly(c.p);
      EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
          testing_support::OnAListOfItsOwn([&](poly::TPoly& R, poly::Progress* progress) {
            poly::DiffPoly(P.Get(), R, progress);
          }),
          ++seed, SIZE_MAX));
    }
  });
}

}  // namespace

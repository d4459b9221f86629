/*
 * Checks the product of two polynomials held as lists of terms, comparing coefficients, exponents
 * and also the order of terms, which is part of the result. Small helpers turn plain lists into
 * handles and run either the public product or one path directly. Expected values come from
 * hand-worked results, the square of the same list, a reference product and a mapped model.
 * Several tests assert ChoosePath first, so that a case cannot drift to another path unnoticed.
 * Later tests cover factors that double as the result, the term limit, and stops through a
 * progress object. Inputs are drawn from seeded generators, so a reported seed rebuilds its lists.
 */
#include "poly/multiply/product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "poly/multiply/paths.h"
#include "poly/multiply/square.h"
#include "poly/zmod32/zmod32.h"
#include "support/multiply_shapes.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/thread_testing.h"
#include "support/wrapping_terms.h"

namespace {

using poly::multiply_detail::Path;
using testing_support::DenseTerms;
using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::MergeHeavyTerms;
using testing_support::Outcome;
using testing_support::Terms;
using testing_support::TermsOf;
using testing_support::TwoClusters;

// Runs the public product through RunReplacing, which reports a failure text and the resulting
// terms as one Outcome; an empty text means success. The terms in `before` are what R starts from,
// so a test can run the product over a result that is not empty.
Outcome ProductOf(const Terms& p, const Terms& q, const Terms& before = {}) {
  auto P = MakePoly(p);
  auto Q = MakePoly(q);
  return testing_support::RunReplacing(
      [&](poly::TPoly& R) { poly::ProductPoly(P.Get(), Q.Get(), R); }, before);
}

// Wraps the reference in the same kind of Outcome as ProductOf, so the two compare directly,
// failure text included.
Outcome ReferenceProductOf(const Terms& p, const Terms& q) {
  auto P = MakePoly(p);
  auto Q = MakePoly(q);
  return testing_support::RunReplacing(
      [&](poly::TPoly& R) { testing_support::ReferenceProductPoly(P.Get(), Q.Get(), R); }, {});
}

Outcome SquareOf(const Terms& p) {
  auto P = MakePoly(p);
  return testing_support::RunReplacing([&](poly::TPoly& R) { poly::SquarePoly(P.Get(), R); }, {});
}

// P times a list of its own holding the same terms: the whole rectangle of products, which must
// give the square's triangle term for term.
testing::AssertionResult ProductOfCopiesIsTheSquare(const Terms& p) {
  // ProductOf calls MakePoly once for each argument, so P and Q are separate lists here. The case
  // of one handle passed twice is left to WorksOnOneListTwiceAndIntoEitherFactor.
  return testing_support::SameOutcome(ProductOf(p, p), SquareOf(p));
}

// Calls the streaming path directly on plain term lists, whatever ChoosePath would say, and so
// serves as a second opinion on the dense path. The returned Terms are built before the guard R
// goes out of scope.
Terms StreamedProduct(const Terms& p, const Terms& q) {
  poly::PolyGuard R;
  poly::multiply_detail::ProductStreaming(p, q, R.Get());
  return TermsOf(R.Get());
}

// The same for the sharded merge. It takes no thread count, so callers set one around the call
// with ForEachThreadCount.
Terms ShardedProduct(const Terms& p, const Terms& q) {
  poly::PolyGuard R;
  poly::multiply_detail::ProductStreamingSharded(p, q, R.Get());
  return TermsOf(R.Get());
}

// Terms are written {coefficient, exponent}. In the first case x + 1 times x - 1 gives, row by
// row, exponents 2, 1, 1, 0 with coefficients 1, -1, 1, -1; the two at exponent 1 add up to 0 and
// stay as {0, 1} in the place of the first of them.
TEST(ProductPoly, WorkedExamples) {
  const struct {
    Terms p, q, r;
  } cases[] = {
      {{{1, 1}, {1, 0}}, {{1, 1}, {-1, 0}}, {{1, 2}, {0, 1}, {-1, 0}}},
      // Q's terms inside each of P's: the order of first occurrence is P's rows.
      {{{1, 0}, {1, 5}}, {{1, 1}, {1, 0}}, {{1, 1}, {1, 0}, {1, 6}, {1, 5}}},
      {{{2, 3}}, {{3, 4}}, {{6, 7}}},
      {{}, {{1, 1}}, {}},
      {{{1, 1}}, {}, {}},
      {{}, {}, {}},
      // Zero sums are kept, as the square keeps them.
      {{{1, 1}, {1, 0}}, {{1, 0}, {-1, 1}}, {{0, 1}, {-1, 2}, {1, 0}}},
      {{{0, 3}}, {{5, 2}}, {{0, 5}}},
      // An exponent of -1 is an ordinary exponent.
      {{{3, 0}}, {{1, -1}, {2, 0}}, {{3, -1}, {6, 0}}},
      {{{1, -1}}, {{1, 0}, {1, -1}}, {{1, -1}, {1, -2}}},
      // Coefficients and exponents wrap around modulo 2^32.
      {{{65536, 0}}, {{65536, 0}}, {{0, 0}}},
      {{{3, INT_MAX}}, {{5, 1}}, {{15, INT_MIN}}},
      {{{1, INT_MIN}, {1, 0}}, {{1, INT_MIN}, {1, 0}}, {{2, 0}, {2, INT_MIN}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "P: " << Describe(c.p) << "; Q: " << Describe(c.q));
    // Both the empty failure text and the exact sequence of terms must match; the right terms in
    // another order would fail.
    EXPECT_EQ(ProductOf(c.p, c.q), (Outcome{"", c.r}));
  }
}

// ---- P times P is the square, term for term ---------------------------------------------------

TEST(ProductPoly, OfTwoCopiesIsTheSquareOnTheReferenceFamily) {
  EXPECT_TRUE(testing_support::AgreesOnRandomLists(
      3000, 1,
      [](unsigned seed) {
        // Shapes vary by seed: each fourth one draws exponents from the whole 32-bit range, where
        // sums wrap, and each fifth one allows up to 150 terms. Seed 20 gets both.
        testing_support::RandomShape shape;
        if (seed % 4 == 0) {
          shape.min_exp = INT_MIN;
          shape.max_exp = INT_MAX;
        }
        if (seed % 5 == 0) shape.max_terms = 150;
        return shape;
      },
      [](const auto& in) { return ProductOf(in[0], in[0]); },
      [](const auto& in) { return SquareOf(in[0]); }, "P"));
}

TEST(ProductPoly, OfTwoCopiesIsTheSquareOnEveryShapeOfTheSquaresPaths) {
  // One counter runs through both groups of loops, so adding a size or an order to the first group
  // changes the lists drawn after it.
  unsigned seed = 0;
  // Near-dense lists around the dense path's least length, in every order, with like terms,
  // in steps, and wrapping.
  for (const std::size_t n : {std::size_t{1}, std::size_t{50}, std::size_t{95}, std::size_t{96},
                              std::size_t{300}, std::size_t{2000}}) {
    for (const double factor : {1.0, 2.5, 4.0, 6.0}) {
      for (const int order : {0, 1, 2}) {
        std::mt19937 rng(++seed);
        // Each fourth list starts 647 below INT_MAX, so a list with a wider span runs past the top
        // and goes on from INT_MIN. The others start at -n, which puts negative exponents, -1
        // among them, within reach.
        const std::int32_t lowest = seed % 4 == 0 ? 2147483000 : -static_cast<std::int32_t>(n);
        const Terms p = DenseTerms(rng, {n, factor, static_cast<int>(seed % 3) * 15, order, lowest,
                                         seed % 5 == 0 ? 3 : 1});
        ASSERT_TRUE(ProductOfCopiesIsTheSquare(p)) << "seed " << seed << ", " << n << " terms";
      }
    }
  }
  // The merge's hard cases.
  for (const std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{200}, std::size_t{900}}) {
    // Shapes are plain numbers from 0 up to kMergeHeavyShapes, so a shape added to the helper is
    // picked up here by itself. Size 0 also checks the empty product against the empty square.
    for (int shape = 0; shape < testing_support::kMergeHeavyShapes; ++shape) {
      std::mt19937 rng(++seed);
      const Terms p = MergeHeavyTerms(rng, n, shape);
      ASSERT_TRUE(ProductOfCopiesIsTheSquare(p))
          << "seed " << seed << ", " << n << " terms, shape " << shape;
    }
  }
}

TEST(ProductPoly, OfTwoCopiesIsTheSquareOnTheWrapFamily) {
  // The generator is made afresh for each seed and yields the shape first and the terms second, so
  // the printed seed alone is enough to rebuild a failing list.
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    const testing_support::WrapShape shape = testing_support::RandomWrapShape(rng);
    const Terms p = testing_support::WrapTerms(rng, shape);
    ASSERT_TRUE(ProductOfCopiesIsTheSquare(p))
        << "seed " << seed << ", " << shape.terms << " terms, step 2^" << shape.step_log2;
  }
}

// Around each size where the streaming merge starts to use two, three or eight threads, and on
// dense lists long enough for every step of the transforms to be shared out, on every count of
// threads.
TEST(ProductPoly, OfTwoCopiesIsTheSquareOnEveryThreadCount) {
  // The lists are built once and reused for each thread count, so that a difference can come only
  // from the threads and not from the input.
  std::vector<Terms> lists;
  unsigned seed = 500;
  for (const int threads : {2, 3, 8}) {
    std::size_t below = 1;
    // Finds the largest n whose triangle of pairs, n(n + 1)/2, is still under the threshold. With
    // a threshold of 100, 13 terms give 91 pairs and 14 give 105, so the loop stops at 13, and the
    // sizes 13 and 14 lie on either side of it.
    while ((below + 1) * (below + 2) / 2 < poly::multiply_detail::ParallelStreamingPairs(threads))
      ++below;
    for (const std::size_t n : {below, below + 1}) {
      std::mt19937 rng(++seed);
      // The seeds here run from 501 to 506, so the remainder by 5 goes through the shapes 1, 2, 3,
      // 4, 0 and 1.
      lists.push_back(MergeHeavyTerms(rng, n, static_cast<int>(seed % 5)));
    }
  }
  for (const std::size_t n : {std::size_t{1500}, std::size_t{70000}}) {
    std::mt19937 rng(++seed);
    lists.push_back(DenseTerms(rng, {n, 1.5, 10, static_cast<int>(seed % 3), -7, 1}));
  }
  std::mt19937 rng(++seed);
  // Steps of 2^20 reach 2^32 after 4096 of them, so a grid of 4097 is just more than the range of
  // a 32-bit exponent.
  testing_support::WrapShape wrap;
  wrap.terms = 3000;
  wrap.step_log2 = 20;
  wrap.grid = 4097;
  lists.push_back(testing_support::WrapTerms(rng, wrap));
  for (const Terms& p : lists) {
    SCOPED_TRACE(testing::Message() << p.size() << " terms");
    Outcome square;
    // The expected square is computed once on a single thread. Each threaded product is held to
    // that one result, so the thread count may change neither the terms nor their order.
    testing_support::WithThreads(1, [&] { square = SquareOf(p); });
    testing_support::ForEachThreadCount([&](int threads) {
      // ASSERT_TRUE returns only from the lambda it stands in, so after a failure the other thread
      // counts and lists may still run; the message therefore names the thread count.
      ASSERT_TRUE(testing_support::SameOutcome(ProductOf(p, p), square)) << threads << " threads";
    });
  }
}

// ---- P*Q against the literal reference ------------------------------------------------------

// The reference product on seeded lists of different shapes for P and Q: dense and sparse,
// unbalanced, near the wrap, with zero coefficients and exponent -1, either of them empty.
TEST(ProductPoly, MatchesTheReferenceOnRandomPairs) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    // Takes its choice from the same generator as the terms. The shape is drawn before its list,
    // and p is finished before q starts, so the sequence of draws is fixed for a seed.
    auto shape = [&](int max_terms) {
      testing_support::RandomShape s;
      s.max_terms = max_terms;
      switch (rng() % 5) {
        case 0:  // the whole 32-bit range: sums wrap
          s.min_exp = INT_MIN;
          s.max_exp = INT_MAX;
          break;
        case 1:  // around -1, negative exponents kept
          s.min_exp = -3;
          s.max_exp = 2;
          s.nonzero_negative_percent = 90;
          break;
        case 2:  // near the top, sums pass INT_MAX
          // When both factors have this shape, the sums run from 2^32 - 42 to 2^32 - 2, which read
          // as -42 to -2 once wrapped.
          s.min_exp = INT_MAX - 20;
          s.max_exp = INT_MAX;
          break;
        case 3:  // many zero coefficients
          s.zero_percent = 60;
          break;
        default:
          break;
      }
      return s;
    };
    // Each third seed pairs a list of up to 60 terms with one of up to 3, and even seeds swap the
    // factors. Seed 3 thus puts the long list first and seed 6 the short one.
    const bool unbalanced = seed % 3 == 0;
    const Terms p = testing_support::RandomTerms(rng, shape(unbalanced ? 60 : 14));
    const Terms q = testing_support::RandomTerms(rng, shape(unbalanced ? 3 : 14));
    const bool swapped = seed % 2 == 0;
    const Terms& first = swapped ? q : p;
    const Terms& second = swapped ? p : q;
    // The reference gets the factors in the same order as the product, since swapping them changes
    // the order of first occurrence and with it the expected list.
    const Outcome expected = ReferenceProductOf(first, second);
    ASSERT_EQ(ProductOf(first, second), expected)
        << "seed " << seed << "\nP: " << Describe(first) << "\nQ: " << Describe(second);
  }
}

// Lists long enough for the dense path and the sharded merge, against the hash-table model of
// the rule; each path on its own too.
TEST(ProductPoly, MatchesTheModelOnLongPairsOfEveryShape) {
  struct Pair {
    const char* name;
    Terms p, q;
  };
  std::mt19937 rng(71);
  // Elements of a braced list are evaluated from left to right, so the draws from rng have a fixed
  // order. A pair inserted in the middle changes the random lists of the pairs after it. In the
  // DenseTerms options the fourth number is the order, with 0 shuffled, 1 falling and 2 rising,
  // and the last two are the lowest exponent and the step.
  std::vector<Pair> pairs = {
      {"dense both", DenseTerms(rng, {400, 1.0, 0, 1}), DenseTerms(rng, {300, 1.0, 0, 1})},
      {"dense, falling by rising", DenseTerms(rng, {400, 1.0, 0, 1}),
       DenseTerms(rng, {300, 1.0, 0, 2})},
      {"dense, rising by falling, far apart", DenseTerms(rng, {200, 1.0, 0, 2, -100000}),
       DenseTerms(rng, {300, 1.0, 0, 1, 5000})},
      {"near-dense, shuffled, like terms", DenseTerms(rng, {500, 2.0, 20, 0, -30}),
       DenseTerms(rng, {120, 3.0, 10, 0, 7})},
      {"steps of 3 by steps of 6", DenseTerms(rng, {300, 1.5, 0, 0, 1, 3}),
       DenseTerms(rng, {200, 1.5, 0, 0, -4, 6})},
      {"steps of 6 by steps of 3", DenseTerms(rng, {200, 1.5, 0, 0, -4, 6}),
       DenseTerms(rng, {300, 1.5, 0, 0, 1, 3})},
      {"unbalanced, long by short", DenseTerms(rng, {5000, 1.2, 5, 1}),
       DenseTerms(rng, {60, 1.0, 0, 1})},
      {"unbalanced, short by long", DenseTerms(rng, {60, 1.5, 0, 0}),
       DenseTerms(rng, {5000, 1.0, 0, 2})},
      {"unbalanced, a monomial", {{7, 3}}, DenseTerms(rng, {6000, 1.0, 0, 1})},
      {"dense by sparse", DenseTerms(rng, {300, 1.0, 0, 1}), MergeHeavyTerms(rng, 200, 0)},
      {"sparse by sparse", MergeHeavyTerms(rng, 300, 0), MergeHeavyTerms(rng, 250, 1)},
      {"few exponents", MergeHeavyTerms(rng, 300, 2), MergeHeavyTerms(rng, 200, 2)},
      {"alike in their low bits", MergeHeavyTerms(rng, 300, 4), MergeHeavyTerms(rng, 300, 3)},
  };
  // Spans that wrap: dense halves at both ends of the range.
  testing_support::WrapShape wrap;
  // 256 steps of 2^24 make up the whole 32-bit range, so a grid of 300 goes round past its own
  // start.
  wrap.terms = 200;
  wrap.step_log2 = 24;
  wrap.grid = 300;
  pairs.push_back({"wrapping spans", testing_support::WrapTerms(rng, wrap),
                   testing_support::WrapTerms(rng, wrap)});
  wrap.lowest = 0;
  pairs.push_back({"wrapping spans from 0", testing_support::WrapTerms(rng, wrap),
                   DenseTerms(rng, {150, 1.0, 0, 1, INT_MIN, 1 << 24})});
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    // One expected list serves the public product and all three paths below, so they are held to
    // each other as well as to the model.
    const Terms expected = testing_support::MappedProduct(pair.p, pair.q);
    ASSERT_TRUE(testing_support::SameOutcome(ProductOf(pair.p, pair.q), Outcome{"", expected}));
    poly::PolyGuard dense;
    // A result of false means the dense path did not take the pair, which is allowed here because
    // some of the pairs are sparse. Tests that need the dense path assert the result instead.
    if (poly::multiply_detail::ProductDense(pair.p, pair.q, dense.Get())) {
      ASSERT_TRUE(
          testing_support::SameOutcome(Outcome{"", TermsOf(dense.Get())}, Outcome{"", expected}))
          << "the dense path";
    }
    ASSERT_TRUE(testing_support::SameOutcome(Outcome{"", StreamedProduct(pair.p, pair.q)},
                                             Outcome{"", expected}))
        << "the streaming path";
    testing_support::ForEachThreadCount([&](int threads) {
      ASSERT_TRUE(testing_support::SameOutcome(Outcome{"", ShardedProduct(pair.p, pair.q)},
                                               Outcome{"", expected}))
          << "the sharded path, " << threads << " threads";
    });
  }
}

// The dense path against the streaming one on every near-dense shape, on both sides of the
// transforms' least length and of the blocks of an unbalanced product; the portable kernels too.
TEST(ProductDense, EqualsTheStreamingProductOnEveryShape) {
  unsigned seed = 0;
  // The first element is spelled out as a std::pair so that the type of the whole braced list can
  // be deduced; the rest can then be bare braces.
  for (const auto& [n, m] : {std::pair<std::size_t, std::size_t>{96, 49},
                             {300, 47},
                             {300, 48},
                             {2000, 200},
                             {3000, 3},
                             {5000, 600},
                             {40, 4000}}) {
    for (const double factor : {1.0, 2.5}) {
      for (const int order : {0, 1, 2}) {
        std::mt19937 rng(++seed);
        const Terms p = DenseTerms(rng, {n, factor, 10, order, -static_cast<std::int32_t>(n)});
        // The seed grows along with the order, so the pairing is the same in each round of three:
        // p's orders 0, 1 and 2 meet q's orders 1, 0 and 2. Seed 2 with order 1, for instance,
        // gives (1 + 2) % 3 = 0, a falling list times a shuffled one.
        const Terms q = DenseTerms(rng, {m, factor, 10, static_cast<int>((order + seed) % 3), 3});
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << n << " by " << m);
        // Confirms that the public product would send this pair to the dense path too, so the
        // comparison covers a route that callers really take.
        ASSERT_EQ(poly::multiply_detail::ChoosePath(p, q), Path::kDense);
        poly::PolyGuard dense;
        ASSERT_TRUE(poly::multiply_detail::ProductDense(p, q, dense.Get()));
        ASSERT_TRUE(testing_support::SameOutcome(Outcome{"", TermsOf(dense.Get())},
                                                 Outcome{"", StreamedProduct(p, q)}));
      }
    }
  }
  std::mt19937 rng(77);
  const Terms p = DenseTerms(rng, {3000, 1.5, 10, 0});
  const Terms q = DenseTerms(rng, {500, 1.0, 0, 1});
  // This switch outlives the call, so it is turned back before anything is asserted: ASSERT_TRUE
  // leaves the test on failure, and the portable kernels would stay on for the tests that follow.
  // That is why the result is first kept in `taken`.
  poly::zmod32::UsePortableKernels(true);
  poly::PolyGuard dense;
  const bool taken = poly::multiply_detail::ProductDense(p, q, dense.Get());
  poly::zmod32::UsePortableKernels(false);
  ASSERT_TRUE(taken);
  EXPECT_EQ(TermsOf(dense.Get()), StreamedProduct(p, q));
}

// n terms with every exponent from lowest in steps of step once, falling or rising.
Terms CompleteTerms(std::mt19937& rng, std::size_t n, bool falling, std::int32_t lowest,
                    std::uint32_t step) {
  Terms terms;
  for (std::size_t i = 0; i < n; ++i) {
    // x counts steps above the lowest exponent, from n - 1 down to 0 when falling. The sum is
    // formed in unsigned arithmetic, where overflow wraps; signed overflow would be undefined.
    // From INT_MIN in steps of 2^25, x = 128 adds 2^32 and lands on INT_MIN again.
    const auto x = static_cast<std::uint32_t>(falling ? n - 1 - i : i);
    terms.push_back({testing_support::RandomCoef(rng),
                     static_cast<std::int32_t>(static_cast<std::uint32_t>(lowest) + step * x)});
  }
  return terms;
}

// Factors with every exponent of their spans once, each falling or rising, take a shortcut to the
// order of first occurrence; so do they with a like term after them, which the scan does not see
// as complete. In steps, and with sums that wrap onto each other.
TEST(ProductDense, CompleteFactorsInEitherOrderMatchTheModel) {
  std::mt19937 rng(13);
  for (const auto& [n, m] : {std::pair<std::size_t, std::size_t>{300, 200}, {100, 1000}}) {
    for (const bool p_falling : {true, false}) {
      for (const bool q_falling : {true, false}) {
        for (const int like : {0, 1}) {
          for (const int step_log2 : {0, 25}) {
            // With step 1 the exponents start at -50 and nothing wraps. With step 2^25 they start
            // at INT_MIN, and as 128 steps go round the whole range, a factor of 300 terms meets
            // its own exponents again.
            const std::int32_t lowest = step_log2 == 0 ? -50 : INT_MIN;
            const auto step = std::uint32_t{1} << step_log2;
            Terms p = CompleteTerms(rng, n, p_falling, lowest, step);
            Terms q = CompleteTerms(rng, m, q_falling, 7 * static_cast<std::int32_t>(step), step);
            if (like == 1) {
              // Repeats an exponent already in the list, at its end. For 300 falling terms from
              // -50 in steps of 1, p[150] has x = 149 and so exponent 99. The new term is complete
              // before push_back runs, so growing the vector does not disturb the read.
              p.push_back({5, p[n / 2].Exp});
              q.push_back({-3, q[m / 3].Exp});
            }
            SCOPED_TRACE(testing::Message()
                         << n << (p_falling ? " falling" : " rising") << " by " << m
                         << (q_falling ? " falling" : " rising") << (like ? ", like terms" : "")
                         << ", step 2^" << step_log2);
            ASSERT_EQ(poly::multiply_detail::ChoosePath(p, q), Path::kDense);
            poly::PolyGuard dense;
            ASSERT_TRUE(poly::multiply_detail::ProductDense(p, q, dense.Get()));
            const Terms expected = testing_support::MappedProduct(p, q);
            ASSERT_EQ(TermsOf(dense.Get()), expected);
            // The direct call above shows that the dense path itself is right; this one checks
            // that the public product gives the same list without a failure.
            ASSERT_EQ(ProductOf(p, q), (Outcome{"", expected}));
          }
        }
      }
    }
  }
}

// A short factor with holes: `terms` terms over a span of `span`, its ends taken.
Terms WithHoles(std::mt19937& rng, std::size_t terms, std::uint32_t span) {
  // Exponents 0 and span - 1 are put in first, so the span is exact whatever the generator yields.
  // The others are drawn freely and may repeat, so there can be fewer distinct exponents than
  // terms. The span must not be 0, since it is used as a divisor, and asking for fewer than two
  // terms still gives these two.
  Terms q = {{1, 0}, {1, static_cast<std::int32_t>(span - 1)}};
  while (q.size() < terms)
    q.push_back({testing_support::RandomCoef(rng), static_cast<std::int32_t>(rng() % span)});
  return q;
}

TEST(ProductPoly, TakesTheDensePathWhereItPays) {
  std::mt19937 rng(5);
  // The limits are read from the library's own constants, so the cases built from them stay on the
  // edge of the rule when a constant is changed.
  constexpr auto kWidest = static_cast<double>(poly::multiply_detail::kDenseSpanFactor);
  constexpr auto kFewest = static_cast<std::size_t>(poly::multiply_detail::kDenseMinProducts);
  constexpr double kCrowding = poly::multiply_detail::kDenseCrowding;
  const Terms dense = DenseTerms(rng, {200, 1.0, 0, 1});
  // 200 dense exponents times 10 over 1000: 2000 products on a span of about 1200, too few for
  // each exponent; times 60 over 400, 20 for each.
  const Terms holes = WithHoles(rng, 10, 1000);
  const Terms crowded = WithHoles(rng, 60, 400);
  // Holds as long as kCrowding is more than 2000 / 1200, about 1.67, and no more than 12000 / 600
  // = 20. Outside that range the two lists with holes would no longer stand on opposite sides of
  // the crowding rule, and the build stops here rather than the test failing obscurely.
  static_assert(200.0 * 10 < kCrowding * 1200 && 200.0 * 60 >= kCrowding * 600);
  // In the two cases with steps, 300 by 300 terms give 90000 products. Steps of 1000 and 999 share
  // no divisor above 1 and spread them over a span of nearly 600000, while steps of 1000 and 2000
  // share 1000, and counted in that unit the span is about 900.
  const struct {
    const char* name;
    Terms p, q;
    Path path;
  } cases[] = {
      {"both dense", dense, DenseTerms(rng, {100, kWidest - 0.5, 0, 0}), Path::kDense},
      {"one with too many holes", dense, holes, Path::kStreaming},
      {"the other with too many holes", holes, dense, Path::kStreaming},
      {"one with holes, its products crowded", dense, crowded, Path::kDense},
      {"the other with holes, its products crowded", crowded, dense, Path::kDense},
      {"too few products", DenseTerms(rng, {45, 1.0, 0, 1}), DenseTerms(rng, {45, 1.0, 0, 1}),
       Path::kStreaming},
      {"just enough products", DenseTerms(rng, {kFewest, 1.0, 0, 1}),
       DenseTerms(rng, {1, 1.0, 0, 1}), Path::kDense},
      {"one product too few", DenseTerms(rng, {kFewest - 1, 1.0, 0, 1}),
       DenseTerms(rng, {1, 1.0, 0, 1}), Path::kStreaming},
      {"a monomial times a long dense list",
       {{1, 5}},
       DenseTerms(rng, {5000, 1.0, 0, 1}),
       Path::kDense},
      {"steps that share no divisor", DenseTerms(rng, {300, 1.0, 0, 1, 0, 1000}),
       DenseTerms(rng, {300, 1.0, 0, 1, 0, 999}), Path::kStreaming},
      {"steps of 1000 and 2000", DenseTerms(rng, {300, 1.0, 0, 1, 0, 1000}),
       DenseTerms(rng, {300, 1.0, 0, 1, 0, 2000}), Path::kDense},
      {"an empty factor", {}, dense, Path::kStreaming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(poly::multiply_detail::ChoosePath(c.p, c.q), c.path);
    // The choice of path may affect only the cost, so the public product must equal the streaming
    // one whichever path is expected.
    EXPECT_EQ(ProductOf(c.p, c.q), (Outcome{"", StreamedProduct(c.p, c.q)}));
    if (c.path == Path::kDense) {
      poly::PolyGuard R;
      // The equality above would also hold if the dense path declined and another one did the
      // work, so its own answer is checked as well.
      EXPECT_TRUE(poly::multiply_detail::ProductDense(c.p, c.q, R.Get()));
    }
  }
}

// A long dense factor times a short one with holes: the order of first occurrence pair by pair,
// against the model, each factor first, on every thread count.
TEST(ProductDense, AShortFactorWithHolesMatchesTheModel) {
  unsigned seed = 600;
  // Each entry gives the terms of the long factor, the terms of the short one and the span of the
  // short one. In the second, 200 terms over 20000 exponents leave at least 99 in 100 of them
  // empty.
  for (const auto& [n, m, span] :
       {std::tuple<std::size_t, std::size_t, std::uint32_t>{3000, 50, 400},
        {5000, 200, 20000},
        {20000, 40, 700},
        {1000, 100, 1000}}) {
    for (const int order : {0, 1, 2}) {
      std::mt19937 rng(++seed);
      const Terms p = DenseTerms(rng, {n, 1.2, 10, order, -static_cast<std::int32_t>(n)});
      const Terms q = WithHoles(rng, m, span);
      for (const bool swapped : {false, true}) {
        const Terms& first = swapped ? q : p;
        const Terms& second = swapped ? p : q;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << first.size() << " by "
                                        << second.size() << (swapped ? ", holes first" : ""));
        ASSERT_EQ(poly::multiply_detail::ChoosePath(first, second), Path::kDense);
        // Worked out anew for each order of the factors, because the rows follow the first factor
        // and swapping changes which exponent occurs first.
        const Terms expected = testing_support::MappedProduct(first, second);
        testing_support::ForEachThreadCount([&](int) {
          poly::PolyGuard dense;
          ASSERT_TRUE(poly::multiply_detail::ProductDense(first, second, dense.Get()));
          ASSERT_TRUE(testing_support::SameOutcome(Outcome{"", TermsOf(dense.Get())},
                                                   Outcome{"", expected}));
        });
      }
    }
  }
}

// Q*P holds the terms of P*Q, in another order: as sets of terms they are one.
TEST(ProductPoly, CommutesAsASetOfTerms) {
  // Takes its list by value, so the caller's stays in product order. std::sort does not keep equal
  // elements in place, but a product has gathered its like terms, so no two exponents are equal
  // and the sorted list is unique.
  auto by_exponent = [](Terms terms) {
    std::sort(terms.begin(), terms.end(),
              [](const poly::TTerm& a, const poly::TTerm& b) { return a.Exp < b.Exp; });
    return terms;
  };
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    // Odd seeds make p dense, and seeds not divisible by 3 make q dense: seed 1 multiplies two
    // dense lists and seed 6 two merge-heavy ones of shape 1. The sizes come from a remainder and
    // can be 0, so an empty factor is possible.
    const Terms p = seed % 2 ? DenseTerms(rng, {rng() % 400, 1.5, 10, 0})
                             : MergeHeavyTerms(rng, rng() % 300, static_cast<int>(seed % 5));
    const Terms q = seed % 3 ? DenseTerms(rng, {rng() % 300, 1.0, 0, 1})
                             : MergeHeavyTerms(rng, rng() % 200, static_cast<int>(seed % 5));
    const Outcome pq = ProductOf(p, q);
    const Outcome qp = ProductOf(q, p);
    // A failure must show up as such, and not as a puzzling comparison of whatever terms were
    // left.
    ASSERT_EQ(pq.failure, "");
    ASSERT_EQ(by_exponent(pq.terms), by_exponent(qp.terms)) << "seed " << seed;
  }
}

// ---- Handles --------------------------------------------------------------------------------

TEST(ProductPoly, WorksOnOneListTwiceAndIntoEitherFactor) {
  std::mt19937 rng(11);
  for (const Terms& p : {DenseTerms(rng, {500, 1.0, 0, 1}), MergeHeavyTerms(rng, 300, 0)}) {
    const Terms q = DenseTerms(rng, {200, 1.5, 10, 0});
    // The expected lists are made with separate handles for P, Q and R, before any handle is
    // shared, and the blocks below must reproduce them.
    const Terms square = SquareOf(p).terms;
    const Terms product = ProductOf(p, q).terms;
    {
      auto P = MakePoly(p);
      // R starts as a null handle, the empty list, and belongs to the test afterwards, hence the
      // FreePoly below.
      poly::TPoly R = nullptr;
      poly::ProductPoly(P.Get(), P.Get(), R);
      EXPECT_EQ(TermsOf(R), square) << "P and Q one list";
      poly::FreePoly(R);
    }
    {
      // Release takes the list away from its guard, because the product writes its result through
      // this same handle. The test then owns whatever the handle holds and frees it once.
      poly::TPoly P = MakePoly(p).Release();
      auto Q = MakePoly(q);
      poly::ProductPoly(P, Q.Get(), P);
      EXPECT_EQ(TermsOf(P), product) << "R is P";
      // The factor that is not the result must come through unchanged.
      EXPECT_EQ(TermsOf(Q.Get()), q);
      poly::FreePoly(P);
    }
    {
      auto P = MakePoly(p);
      poly::TPoly Q = MakePoly(q).Release();
      poly::ProductPoly(P.Get(), Q, Q);
      EXPECT_EQ(TermsOf(Q), product) << "R is Q";
      EXPECT_EQ(TermsOf(P.Get()), p);
      poly::FreePoly(Q);
    }
    {
      poly::TPoly P = MakePoly(p).Release();
      // The hardest sharing: both factors have to be read in full before the list they live in is
      // replaced.
      poly::ProductPoly(P, P, P);
      EXPECT_EQ(TermsOf(P), square) << "P, Q and R one list";
      poly::FreePoly(P);
    }
  }
}

// ---- Refusals, progress and stops -----------------------------------------------------------

TEST(ProductPoly, FailsAsSoonAsTheResultPassesTheTermLimitAndLeavesRAsItWas) {
  // Every sum i + 4097 j is its own: 4097^2 > MaxTerms terms.
  Terms p;
  Terms q;
  // i stays below 4097, so i and j can be read back from i + 4097 j and no two sums meet. That
  // makes 16785409 distinct terms, 8193 more than the limit of 16777216. The largest exponent is
  // 16785408, far from wrapping.
  for (std::int32_t i = 0; i < 4097; ++i) p.push_back({1, i});
  for (std::int32_t j = 0; j < 4097; ++j) q.push_back({1, 4097 * j});
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    testing_support::WithThreads(threads, [&] {
      // The last argument gives R two terms to begin with, so the refusal is met with a result
      // list that is not empty. The text is compared in full, limit included, so a change to the
      // limit or the wording has to be made here too.
      EXPECT_EQ(ProductOf(p, q, {{5, 5}, {6, 6}}).failure,
                "TooManyTerms: Слишком много членов (больше 16777216)");
    });
  }
}

TEST(ProductPoly, TellsItsProgressAndStopsWhenAskedOnEveryPath) {
  std::mt19937 rng(31);
  // Each case records the path it is meant for, and the loop asserts it before testing progress. A
  // change to the path rule then fails there instead of silently testing one path twice.
  const struct {
    const char* name;
    Terms p, q;
    Path path;
  } cases[] = {
      {"dense", DenseTerms(rng, {5000, 1.5, 10, 0}), DenseTerms(rng, {3000, 1.0, 0, 1}),
       Path::kDense},
      {"dense, complete, in steps", DenseTerms(rng, {3000, 1.0, 0, 2, -7, 3}),
       DenseTerms(rng, {2000, 1.0, 0, 1, 4, 3}), Path::kDense},
      {"dense, unbalanced by blocks", DenseTerms(rng, {60000, 1.0, 0, 1}),
       DenseTerms(rng, {300, 1.0, 0, 1}), Path::kDense},
      {"dense, short by plain products", DenseTerms(rng, {20000, 1.0, 0, 1}),
       DenseTerms(rng, {20, 1.0, 0, 1}), Path::kDense},
      {"dense, a short factor with holes", DenseTerms(rng, {20000, 1.0, 0, 0}),
       WithHoles(rng, 100, 5000), Path::kDense},
      {"sparse", MergeHeavyTerms(rng, 300, 0), MergeHeavyTerms(rng, 200, 0), Path::kStreaming},
      {"dense given up, then streaming", TwoClusters(), TwoClusters(), Path::kDense},
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ChoosePath only predicts. For the two clusters it answers kDense, and the case is named for
    // what comes next: the dense path gives up and the streaming one finishes under the same
    // progress object.
    ASSERT_EQ(poly::multiply_detail::ChoosePath(c.p, c.q), c.path);
    auto P = MakePoly(c.p);
    auto Q = MakePoly(c.q);
    testing_support::ForEachThreadCount([&](int) {
      // The handles of both factors are passed along with the call. The seed moves on for each
      // thread count, so the runs do not all use the same one.
      EXPECT_TRUE(testing_support::HonoursProgress(
          [&](poly::TPoly& R, poly::Progress* progress) {
            poly::ProductPoly(P.Get(), Q.Get(), R, progress);
          },
          {P.Get(), Q.Get()}, ++seed));
    });
  }
}

// Each path appends to the list it is given, all or nothing, wherever it is stopped.
TEST(ProductPoly, EachPathStoppedAnywhereLeavesTheListItWasGivenAsItWas) {
  std::mt19937 rng(33);
  const Terms dense_p = DenseTerms(rng, {300, 1.2, 10, 0});
  const Terms dense_q = DenseTerms(rng, {200, 1.0, 0, 1});
  const Terms sparse_p = MergeHeavyTerms(rng, 400, 0);
  const Terms sparse_q = MergeHeavyTerms(rng, 300, 1);
  unsigned seed = 0;
  testing_support::ForEachThreadCount([&](int) {
    // The paths are called directly here, without ProductPoly around them, so leaving R as it was
    // is up to each path. The factors are plain term lists and not handles, so the list of input
    // handles is empty.
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) {
          poly::multiply_detail::ProductDense(dense_p, dense_q, R, progress);
        },
        {}, ++seed));
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) {
          poly::multiply_detail::ProductStreaming(sparse_p, sparse_q, R, progress);
        },
        {}, ++seed));
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) {
          poly::multiply_detail::ProductStreamingSharded(sparse_p, sparse_q, R, progress);
        },
        {}, ++seed));
  });
}

// Long products, stopped at a random report (seeded) after at most a few dozen reports: each
// report comes within a report's work of the one before, on every path and thread count.
TEST(ProductPoly, HearsAStopAtTheNextReportOnEveryPathAndSize) {
  std::mt19937 rng(41);
  const struct {
    const char* name;
    Terms p, q;
    // The last argument of the stop check, bounding how many reports may pass before the stop. The
    // large merges have small bounds: 2^15 by 2^14 terms make 2^29 pairs, a long run if left to
    // finish. SIZE_MAX sets no practical bound for the dense cases.
    std::size_t reports;
  } cases[] = {
      {"streaming shape", testing_support::StreamingShape(rng, std::size_t{1} << 15),
       testing_support::StreamingShape(rng, std::size_t{1} << 14), 48},
      {"streaming, rows longer than a report", testing_support::StreamingShape(rng, 4),
       testing_support::StreamingShape(rng, std::size_t{1} << 19), 24},
      {"dense", DenseTerms(rng, {std::size_t{1} << 18, 1.5, 10, 0}),
       DenseTerms(rng, {std::size_t{1} << 17, 1.5, 10, 0}), SIZE_MAX},
      {"dense, complete", DenseTerms(rng, {std::size_t{1} << 18, 1.0, 0, 1}),
       DenseTerms(rng, {std::size_t{1} << 18, 1.0, 0, 1}), SIZE_MAX},
      {"dense, unbalanced", DenseTerms(rng, {std::size_t{1} << 20, 1.0, 0, 1}),
       DenseTerms(rng, {std::size_t{1} << 9, 1.0, 0, 2}), SIZE_MAX},
      {"dense, a short factor with holes", DenseTerms(rng, {std::size_t{1} << 18, 1.0, 0, 0}),
       WithHoles(rng, 400, 40000), SIZE_MAX},
      {"sparse", MergeHeavyTerms(rng, std::size_t{1} << 15, 0),
       MergeHeavyTerms(rng, std::size_t{1} << 14, 0), 48},
      {"alike in their low bits", MergeHeavyTerms(rng, std::size_t{1} << 15, 4),
       MergeHeavyTerms(rng, std::size_t{1} << 14, 4), 48},
  };
  unsigned seed = 100;
  testing_support::ForEachThreadCount([&](int threads) {
    for (const auto& c : cases) {
      // The seed is raised only in the call below, so seed + 1 is the value that call will use,
      // and the trace names the right one.
      SCOPED_TRACE(testing::Message() << c.name << ", " << c.p.size() << " by " << c.q.size()
                                      << " terms, " << threads << " threads, seed " << seed + 1);
      auto P = MakePoly(c.p);
      auto Q = MakePoly(c.q);
      EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
          testing_support::OnAListOfItsOwn([&](poly::TPoly& R, poly::Progress* progress) {
            poly::ProductPoly(P.Get(), Q.Get(), R, progress);
          }),
          ++seed, c.reports));
    }
  });
}

}  // namespace

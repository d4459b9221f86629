#include "poly/multiply/square.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "poly/multiply/paths.h"
#include "poly/zmod32/zmod32.h"
#include "support/multiply_shapes.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/thread_testing.h"
#include "support/wrapping_terms.h"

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
  EXPECT_TRUE(testing_support::AgreesOnRandomLists(
      3000, 1,
      [](unsigned seed) {
        testing_support::RandomShape shape;
        if (seed % 4 == 0) {
          shape.min_exp = INT_MIN;
          shape.max_exp = INT_MAX;
        }
        return shape;
      },
      [](const auto& in) { return SquareOf(in[0]); },
      [](const auto& in) { return ReferenceSquareOf(in[0]); }));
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
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    testing_support::WithThreads(threads, [&] {
      const Outcome outcome = SquareOf(p, {{5, 5}, {6, 6}});
      EXPECT_EQ(outcome.failure, "TooManyTerms: Слишком много членов (больше 16777216)");
    });
  }
}

// ---- The dense path against the streaming one and the reference ------------------------------

using poly::multiply_detail::Path;

using testing_support::DenseShape;
using testing_support::DenseTerms;
using testing_support::MergeHeavyTerms;
using testing_support::StreamingShape;
using testing_support::TwoClusters;

Terms Streamed(const Terms& p) {
  poly::PolyGuard R;
  poly::multiply_detail::SquareStreaming(p, R.Get());
  return TermsOf(R.Get());
}

// The dense path's result, or a failure when it refused.
testing::AssertionResult DenseEqualsStreaming(const Terms& p, unsigned seed) {
  poly::PolyGuard R;
  if (!poly::multiply_detail::SquareDense(p, R.Get()))
    return testing::AssertionFailure() << "seed " << seed << ": the dense path refused";
  const Terms dense = TermsOf(R.Get());
  const Terms streamed = Streamed(p);
  if (dense == streamed) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "seed " << seed << "\nP: " << Describe(p) << "\nstreaming: " << Describe(streamed)
         << "\ndense: " << Describe(dense);
}

// Short lists, where the reference is quick: the dense path on every shape of near-dense input.
TEST(SquareDense, MatchesTheReferenceOnShortNearDenseLists) {
  for (unsigned seed = 1; seed <= 1500; ++seed) {
    std::mt19937 rng(seed);
    DenseShape shape{1 + rng() % 30, 0.5 + (rng() % 8) * 0.5, static_cast<int>(rng() % 40),
                     static_cast<int>(rng() % 3)};
    if (seed % 5 == 0) shape.lowest = -20;
    if (seed % 7 == 0) shape.step = 3;
    if (seed % 11 == 0) shape.lowest = 2147483000;  // sums wrap around
    const Terms p = DenseTerms(rng, shape);
    poly::PolyGuard dense;
    ASSERT_TRUE(poly::multiply_detail::SquareDense(p, dense.Get())) << "seed " << seed;
    const Outcome expected = ReferenceSquareOf(p);
    ASSERT_EQ(TermsOf(dense.Get()), expected.terms)
        << "seed " << seed << "\nP: " << Describe(p) << "\nreference: " << Describe(expected)
        << "\ndense: " << Describe(TermsOf(dense.Get()));
  }
}

TEST(SquareDense, EqualsTheStreamingSquareOnLongListsOfEveryShape) {
  unsigned seed = 0;
  for (const std::size_t n :
       {std::size_t{95}, std::size_t{96}, std::size_t{97}, std::size_t{300}, std::size_t{2000}}) {
    for (const double factor : {1.0, 1.5, 2.5, 4.0}) {
      for (const int like : {0, 25}) {
        for (const int order : {0, 1, 2}) {
          std::mt19937 rng(++seed);
          const Terms p =
              DenseTerms(rng, {n, factor, like, order, -static_cast<std::int32_t>(n), 1});
          ASSERT_TRUE(DenseEqualsStreaming(p, seed));
        }
      }
    }
  }
}

TEST(SquareDense, PortableKernelsGiveTheSameSquare) {
  std::mt19937 rng(77);
  const Terms p = DenseTerms(rng, {3000, 1.5, 10, 0});
  poly::zmod32::UsePortableKernels(true);
  const testing::AssertionResult same = DenseEqualsStreaming(p, 77);
  poly::zmod32::UsePortableKernels(false);
  EXPECT_TRUE(same);
}

TEST(SquarePoly, TakesTheDensePathOnlyWhereItPays) {
  constexpr std::size_t kFewest = poly::multiply_detail::kDenseMinTerms;
  constexpr auto kWidest = static_cast<double>(poly::multiply_detail::kDenseSpanFactor);
  std::mt19937 rng(5);
  const struct {
    DenseShape shape;
    Path path;
  } cases[] = {
      {{kFewest - 1, 1.0, 0, 1}, Path::kStreaming},  // too few terms
      {{kFewest, 1.0, 0, 1}, Path::kDense},
      {{kFewest + 4, kWidest - 0.1, 0, 0}, Path::kDense},
      {{kFewest + 4, kWidest + 2, 0, 0}, Path::kStreaming},  // too many holes
      {{kFewest + 4, kWidest + 2, 0, 0, 0, 7}, Path::kStreaming},
      {{1000, 1.0, 0, 0, 5, 1000}, Path::kDense},  // a wide span in steps of 1000
  };
  for (const auto& c : cases) {
    Terms p = DenseTerms(rng, c.shape);
    // A term at the far end makes the span as wide as the factor says, whatever the draw.
    if (c.shape.span_factor > kWidest)
      p.push_back({1, static_cast<std::int32_t>((kWidest + 2) * static_cast<double>(c.shape.n) *
                                                c.shape.step)});
    SCOPED_TRACE(testing::Message() << c.shape.n << " terms, span factor " << c.shape.span_factor);
    EXPECT_EQ(poly::multiply_detail::ChoosePath(p), c.path);
    EXPECT_EQ(SquareOf(p), (Outcome{"", Streamed(p)}));
  }
}

// Exponents in two far clusters fill a quarter of their span, but their sums leave wide gaps
// that every row would walk through again: the dense path gives up and the square streams.
TEST(SquareDense, RefusesInputWhoseSumsLeaveWideGaps) {
  Terms p;
  for (std::int32_t i = 0; i < 300; ++i) p.push_back({i + 1, i});
  for (std::int32_t i = 0; i < 300; ++i) p.push_back({-i, 1000 + i});
  poly::PolyGuard R;
  EXPECT_EQ(poly::multiply_detail::ChoosePath(p), Path::kDense);
  EXPECT_FALSE(poly::multiply_detail::SquareDense(p, R.Get()));
  EXPECT_EQ(poly::TermCount(R.Get()), 0);
  EXPECT_EQ(SquareOf(p), (Outcome{"", Streamed(p)}));
}

// Every exponent of the span once, in falling or rising order (the common dense list), takes a
// shortcut to the order of first occurrence; one pair out of order must not.
TEST(SquareDense, CompleteListsInEitherOrderMatchTheModel) {
  std::mt19937 rng(9);
  for (const std::size_t n : {std::size_t{96}, std::size_t{97}, std::size_t{1000}}) {
    for (const bool falling : {true, false}) {
      for (const bool swapped : {false, true}) {
        for (const int step_log2 : {0, 25}) {
          Terms p;
          for (std::size_t i = 0; i < n; ++i) {
            const std::size_t x = falling ? n - 1 - i : i;
            p.push_back({testing_support::RandomCoef(rng),
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(INT_MIN) +
                                                   (static_cast<std::uint32_t>(x) << step_log2))});
          }
          if (swapped) std::swap(p[n / 2], p[n / 2 + 1]);
          SCOPED_TRACE(testing::Message()
                       << n << (falling ? " falling" : " rising")
                       << (swapped ? ", one pair swapped" : "") << ", step 2^" << step_log2);
          poly::PolyGuard dense;
          ASSERT_TRUE(poly::multiply_detail::SquareDense(p, dense.Get()));
          EXPECT_EQ(TermsOf(dense.Get()), testing_support::MappedSquare(p));
        }
      }
    }
  }
}

// ---- Exponent sums that wrap around ----------------------------------------------------------

// x^-2^31 and x^0 padded with zero terms: the products x^-2^31 * x^-2^31 and x^0 * x^0 both have
// exponent 0 once the sum wraps, and must become one term whichever path squares the list.
Terms FarPairPadded(std::size_t terms) {
  Terms p = {{1, INT_MIN}, {1, 0}};
  p.resize(terms, {0, 0});
  return p;
}

TEST(SquarePoly, MergesProductsThatMeetOnlyAfterTheWrap) {
  for (const std::size_t n : {2, 47, 48, 95, 96, 97, 200}) {
    SCOPED_TRACE(testing::Message() << n << " terms");
    EXPECT_EQ(SquareOf(FarPairPadded(n)), (Outcome{"", {{2, 0}, {2, INT_MIN}}}));
  }
  // Steps of 2^30 from -2^31: the sums run from -2^32 to 2^31 and wrap onto each other twice.
  Terms quarters;
  for (std::int32_t i = 0; i < 96; ++i)
    quarters.push_back({i + 1, static_cast<std::int32_t>(INT_MIN + (i % 4) * 1073741824u)});
  EXPECT_EQ(SquareOf(quarters), ReferenceSquareOf(quarters));
}

TEST(SquarePoly, MatchesTheModelOnTheWrapFamily) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    const testing_support::WrapShape shape = testing_support::RandomWrapShape(rng);
    const Terms p = testing_support::WrapTerms(rng, shape);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << shape.terms << " terms, step 2^"
                                    << shape.step_log2 << ", " << shape.grid << " points");
    const Terms expected = testing_support::MappedSquare(p);
    ASSERT_EQ(SquareOf(p), (Outcome{"", expected})) << "P: " << Describe(p);
    // The dense path, where it takes the list, on its own.
    poly::PolyGuard dense;
    if (poly::multiply_detail::SquareDense(p, dense.Get())) {
      ASSERT_EQ(TermsOf(dense.Get()), expected) << "dense path; P: " << Describe(p);
    }
    if (shape.terms <= 49) {
      ASSERT_EQ(ReferenceSquareOf(p), (Outcome{"", expected}));
    }
  }
}

// ---- Threads ----------------------------------------------------------------------------------

// The dense square shared out over 1, 2, 3 and 8 threads: the one-thread list, term for term and
// in order, on lists around the dense path's least length and long enough for every step to be
// shared out; checked against the model where it is quick.
TEST(SquarePoly, EveryThreadCountGivesTheOneThreadSquare) {
  unsigned seed = 100;
  for (const std::size_t n : {std::size_t{96}, std::size_t{97}, std::size_t{1500},
                              std::size_t{20000}, std::size_t{70000}}) {
    for (const double factor : {1.0, 2.5}) {
      std::mt19937 rng(++seed);
      Terms p = DenseTerms(rng, {n, factor, 10, static_cast<int>(seed % 3), -7, 1});
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << n << " terms");
      ASSERT_EQ(poly::multiply_detail::ChoosePath(p), Path::kDense);
      Outcome one;
      testing_support::WithThreads(1, [&] { one = SquareOf(p); });
      if (n <= 1500) {
        ASSERT_EQ(one, (Outcome{"", testing_support::MappedSquare(p)}));
      }
      testing_support::ForEachThreadCount([&](int) { ASSERT_EQ(SquareOf(p), one); });
    }
  }
  // The wrap family, long.
  std::mt19937 rng(7);
  testing_support::WrapShape shape;
  shape.terms = 3000;
  shape.step_log2 = 20;
  shape.grid = 4097;
  const Terms wrapped = testing_support::WrapTerms(rng, shape);
  const Outcome expected{"", testing_support::MappedSquare(wrapped)};
  testing_support::ForEachThreadCount([&](int) { ASSERT_EQ(SquareOf(wrapped), expected); });
}

// Cancelling while the transforms run on several threads leaves R as it was, on every path of
// the progress contract.
TEST(SquarePoly, StopsInTheMiddleOfParallelWorkAndLeavesRAsItWas) {
  std::mt19937 rng(41);
  const Terms p = DenseTerms(rng, {60000, 1.0, 0, 1});
  auto P = MakePoly(p);
  testing_support::ForEachThreadCount([&](int) {
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) { poly::SquarePoly(P.Get(), R, progress); }));
  });
}

// 2^23 + 1 distinct exponents have at least 2^24 + 1 sums: the square fails before any product.
TEST(SquarePoly, RefusesAFullSpanTooWideForTheTermLimitBeforeAnyProduct) {
  Terms p;
  const std::int32_t n = poly::MaxTerms / 2 + 1;
  p.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = n - 1; i >= 0; --i) p.push_back({1, i});
  testing_support::RecordingProgress progress;
  auto P = MakePoly(p);
  poly::TPoly R = nullptr;
  EXPECT_THROW(poly::SquarePoly(P.Get(), R, &progress), poly::TooManyTermsError);
  EXPECT_EQ(R, nullptr);
  // Failed within the first stage, the pass over the exponents: nothing past a fifth was told.
  ASSERT_FALSE(progress.told.empty());
  EXPECT_LE(progress.told.back(), 0.2);
}

// ---- Progress and cancelling -----------------------------------------------------------------

TEST(SquarePoly, TellsItsProgressAndStopsWhenAskedOnEveryPath) {
  std::mt19937 rng(31);
  testing_support::RandomShape sparse;
  sparse.max_terms = 400;
  sparse.min_exp = INT_MIN;
  sparse.max_exp = INT_MAX;
  Terms wide_sparse;
  while (wide_sparse.size() < 200) wide_sparse = testing_support::RandomTerms(rng, sparse);
  const struct {
    const char* name;
    Terms p;
    Path path;
  } cases[] = {
      {"dense", DenseTerms(rng, {5000, 1.5, 10, 0}), Path::kDense},
      {"dense, ascending, in steps", DenseTerms(rng, {3000, 1.0, 0, 2, -7, 3}), Path::kDense},
      {"sparse: every sum new", wide_sparse, Path::kStreaming},
      {"streaming into few sums", DenseTerms(rng, {2000, 6.0, 0, 0}), Path::kStreaming},
      {"dense given up, then streaming", TwoClusters(), Path::kDense},
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(poly::multiply_detail::ChoosePath(c.p), c.path);
    auto P = MakePoly(c.p);
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) { poly::SquarePoly(P.Get(), R, progress); },
        {P.Get()}, ++seed));
  }
}

// The streaming path appends to the list it is given, all or nothing, also when stopped while
// the list grows.
TEST(SquareStreaming, StoppedAnywhereLeavesTheListItWasGivenAsItWas) {
  std::mt19937 rng(32);
  testing_support::RandomShape sparse;
  sparse.max_terms = 600;
  sparse.min_exp = INT_MIN;
  sparse.max_exp = INT_MAX;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Terms p = testing_support::RandomTerms(rng, sparse);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << p.size() << " terms");
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) {
          poly::multiply_detail::SquareStreaming(p, R, progress);
        },
        {}, seed));
  }
}

// The dense path too leaves the list it appends to as it was, wherever it is stopped: a list
// that R already holds, so that what the path appended must go again.
TEST(SquareDense, StoppedAnywhereLeavesTheListItWasGivenAsItWas) {
  std::mt19937 rng(33);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Terms p = DenseTerms(rng, {300, 1.2, 10, static_cast<int>(seed % 3)});
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << p.size() << " terms");
    ASSERT_EQ(poly::multiply_detail::ChoosePath(p), Path::kDense);
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) {
          poly::multiply_detail::SquareDense(p, R, progress);
        },
        {}, seed));
  }
}

// ---- The streaming square on several threads -------------------------------------------------

Terms Sharded(const Terms& p) {
  poly::PolyGuard R;
  poly::multiply_detail::SquareStreamingSharded(p, R.Get());
  return TermsOf(R.Get());
}

// check(p, one) for a list of each size in each of MergeHeavyTerms' shapes, seeded from first
// on, one being the streaming square of p on one thread.
template <class Check>
void ForEachMergeHeavyList(const std::vector<std::size_t>& sizes, unsigned first,
                           const Check& check) {
  unsigned seed = first;
  for (const std::size_t n : sizes) {
    for (int shape = 0; shape < 5; ++shape) {
      std::mt19937 rng(++seed);
      const Terms p = MergeHeavyTerms(rng, n, shape);
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << n << " terms, shape " << shape);
      Terms one;
      testing_support::WithThreads(1, [&] { one = Streamed(p); });
      check(p, one);
    }
  }
}

// The sharded merge against the reference, on lists short enough for it, for every count of
// threads.
TEST(SquareStreaming, ShardedMatchesTheReferenceForEveryThreadCount) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    const Terms p = MergeHeavyTerms(rng, rng() % 16, static_cast<int>(seed % 5));
    const Outcome expected = ReferenceSquareOf(p);
    testing_support::ForEachThreadCount([&](int) {
      ASSERT_EQ(Sharded(p), expected.terms)
          << "seed " << seed << "\nP: " << Describe(p) << "\nreference: " << Describe(expected);
    });
  }
}

// Every count of threads gives the one-thread square term for term, order and zero sums
// included, on both sides of each size where the square starts to use two, three or eight
// threads.
TEST(SquareStreaming, EveryThreadCountGivesTheOneThreadSquareAroundTheSwitchOver) {
  std::vector<std::size_t> sizes;
  for (const int threads : {2, 3, 8}) {
    std::size_t below = 1;
    while ((below + 1) * (below + 2) / 2 < poly::multiply_detail::ParallelStreamingPairs(threads))
      ++below;
    sizes.push_back(below);
    sizes.push_back(below + 1);
  }
  ForEachMergeHeavyList(sizes, 100, [](const Terms& p, const Terms& one) {
    testing_support::ForEachThreadCount([&](int threads) {
      ASSERT_EQ(Streamed(p), one);
      if (threads != 3) return;
      ASSERT_EQ(Sharded(p), one);
      // Whichever path the square takes, it gives the streaming path's terms.
      ASSERT_EQ(SquareOf(p), (Outcome{"", one}));
    });
  });
}

// The ordering on threads starts each piece of rows part way through every shard's terms, and
// a piece may hold no new term at all; lists long enough for shards of several blocks of terms
// each, and short ones with more pieces than rows, give the one-thread square on every count of
// threads.
TEST(SquareStreaming, ShardedOrderingGivesTheOneThreadSquareOnLongerLists) {
  ForEachMergeHeavyList({1, 2, 5, 40, 700, 1500}, 300, [](const Terms& p, const Terms& one) {
    testing_support::ForEachThreadCount([&](int threads) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      ASSERT_EQ(Sharded(p), one);
    });
  });
}

// A result of half a million terms reaches R's list in several runs, the pieces of the ordering
// released as they go in: the same terms as on one thread, and a list that cannot grow for a
// later run, or a stop at the end, leaves R as it was.
TEST(SquareStreaming, ShardedResultsOfSeveralRunsAreAllOrNothing) {
  std::mt19937 rng(401);
  const Terms p = MergeHeavyTerms(rng, 1000, 0);
  SCOPED_TRACE("seed 401, 1000 terms, shape 0");
  Terms one;
  testing_support::WithThreads(1, [&] { one = Streamed(p); });
  // Runs of at least 2^16 terms: several of them.
  ASSERT_GT(one.size(), std::size_t{4} << 16);
  const Terms before = {{7, 3}, {-2, 0}};
  testing_support::WithThreads(8, [&] {
    ASSERT_EQ(Sharded(p), one);
    // Each run of the list takes a new chunk: none allowed fails the first, one the second.
    for (const std::int64_t allowed : {0, 1}) {
      SCOPED_TRACE(testing::Message() << allowed << " chunks allowed");
      auto R = MakePoly(before);
      poly::SetAllocationLimitForTesting(allowed);
      EXPECT_THROW(poly::multiply_detail::SquareStreamingSharded(p, R.Get()), rt::OutOfMemoryError);
      poly::SetAllocationLimitForTesting(-1);
      EXPECT_EQ(TermsOf(R.Get()), before);
    }
    auto R = MakePoly(before);
    testing_support::RecordingProgress counting;
    poly::multiply_detail::SquareStreamingSharded(p, R.Get(), &counting);
    testing_support::RecordingProgress stopping(counting.told.size() - 1);
    auto S = MakePoly(before);
    EXPECT_THROW(poly::multiply_detail::SquareStreamingSharded(p, S.Get(), &stopping),
                 poly::Cancelled);
    EXPECT_EQ(TermsOf(S.Get()), before);
  });
}

// Stopped anywhere in the shards' merge, their ordering or R's list, the square on threads
// leaves R and P as they were.
TEST(SquareStreaming, StoppedOnThreadsLeavesEverythingAsItWas) {
  std::mt19937 rng(33);
  const Terms wide = MergeHeavyTerms(rng, 900, 0);
  const Terms few = MergeHeavyTerms(rng, 900, 2);
  const Terms alike = MergeHeavyTerms(rng, 900, 4);
  unsigned seed = 0;
  testing_support::ForEachThreadCount([&](int) {
    for (const Terms* p : {&wide, &few, &alike}) {
      auto P = MakePoly(*p);
      EXPECT_TRUE(testing_support::HonoursProgress(
          [&](poly::TPoly& R, poly::Progress* progress) { poly::SquarePoly(P.Get(), R, progress); },
          {P.Get()}, ++seed));
      EXPECT_TRUE(testing_support::HonoursProgress(
          [&](poly::TPoly& R, poly::Progress* progress) {
            poly::multiply_detail::SquareStreamingSharded(*p, R, progress);
          },
          {}, ++seed));
    }
  });
}

// ---- A stop heard at the next report, whatever the size -------------------------------------

// Long squares, stopped at a random report (seeded) after at most a few dozen reports: each report
// comes within a report's work of the one before, counted by the meters, and the stop ends the
// square at once, on every path and thread count. Sizes at which a report a fixed share of a stage
// apart would have been minutes of work apart. Then shorter ones run whole, so that every stage
// is looked at.
TEST(SquarePoly, HearsAStopAtTheNextReportOnEveryPathAndSize) {
  std::mt19937 rng(41);
  const struct {
    const char* name;
    Terms p;
    std::size_t reports;
  } cases[] = {
      {"streaming shape", StreamingShape(rng, std::size_t{1} << 15), 48},
      {"streaming shape, rows longer than a report", StreamingShape(rng, std::size_t{1} << 19), 24},
      {"dense", DenseTerms(rng, {std::size_t{1} << 18, 1.5, 10, 0}), SIZE_MAX},
      {"dense, complete", DenseTerms(rng, {std::size_t{1} << 18, 1.0, 0, 1}), SIZE_MAX},
      {"sparse", MergeHeavyTerms(rng, std::size_t{1} << 15, 0), 48},
      {"alike in their low bits", MergeHeavyTerms(rng, std::size_t{1} << 15, 4), 48},
      {"streaming shape, whole", StreamingShape(rng, 3000), SIZE_MAX},
      {"sparse, whole", MergeHeavyTerms(rng, 3000, 0), SIZE_MAX},
  };
  unsigned seed = 100;
  testing_support::ForEachThreadCount([&](int threads) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << c.p.size() << " terms, " << threads
                                      << " threads, seed " << seed + 1);
      auto P = MakePoly(c.p);
      EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
          testing_support::OnAListOfItsOwn([&](poly::TPoly& R, poly::Progress* progress) {
            poly::SquarePoly(P.Get(), R, progress);
          }),
          ++seed, c.reports));
    }
  });
}

// The square on threads split its shards by class and by hash, both walks of its products and
// R's list in runs: each stage reports within a report's work.
TEST(SquareStreaming, ShardedHearsAStopAtTheNextReport) {
  std::mt19937 rng(42);
  const Terms by_class = StreamingShape(rng, std::size_t{1} << 15);
  const Terms by_hash = MergeHeavyTerms(rng, std::size_t{1} << 15, 4);
  const Terms whole = StreamingShape(rng, 6000);
  unsigned seed = 200;
  for (const int threads : {2, 3, 8}) {
    testing_support::WithThreads(threads, [&] {
      for (const auto& c : {std::pair{&by_class, std::size_t{48}},
                            std::pair{&by_hash, std::size_t{48}}, std::pair{&whole, SIZE_MAX}}) {
        const Terms& p = *c.first;
        SCOPED_TRACE(testing::Message()
                     << p.size() << " terms, " << threads << " threads, seed " << seed + 1);
        EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
            [&](poly::Progress* progress) {
              poly::PolyGuard R;
              poly::multiply_detail::SquareStreamingSharded(p, R.Get(), progress);
            },
            ++seed, c.second));
      }
    });
  }
}

}  // namespace

// The merge by direct addressing against the literal reference, the hash merge and the model, on
// sparse factors of narrow spans, spans that wrap past 2^32 and exponent -1, on every thread
// count; its refusal of wide spans, the term limit, progress and stops.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "poly/multiply/paths.h"
#include "poly/multiply/product.h"
#include "poly/multiply/square.h"
#include "support/multiply_shapes.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/thread_testing.h"
#include "support/wrapping_terms.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::MergeHeavyTerms;
using testing_support::Outcome;
using testing_support::Terms;

// The path's outcome, or nothing where it refused the span.
struct Taken {
  bool taken = false;
  Outcome outcome;
};

Taken AddressedProductOf(const Terms& p, const Terms& q) {
  Taken t;
  t.outcome = testing_support::RunAppending(
      [&](poly::TPoly R) { t.taken = poly::multiply_detail::ProductAddressed(p, q, R); });
  return t;
}
Taken AddressedSquareOf(const Terms& p) {
  Taken t;
  t.outcome = testing_support::RunAppending(
      [&](poly::TPoly R) { t.taken = poly::multiply_detail::SquareAddressed(p, R); });
  return t;
}
Outcome HashedProductOf(const Terms& p, const Terms& q) {
  return testing_support::RunAppending(
      [&](poly::TPoly R) { poly::multiply_detail::ProductStreamingHashed(p, q, R); });
}
Outcome HashedSquareOf(const Terms& p) {
  return testing_support::RunAppending(
      [&](poly::TPoly R) { poly::multiply_detail::SquareStreamingHashed(p, R); });
}
Outcome ReferenceProductOf(const Terms& p, const Terms& q) {
  auto P = MakePoly(p);
  auto Q = MakePoly(q);
  return testing_support::RunReplacing(
      [&](poly::TPoly& R) { testing_support::ReferenceProductPoly(P.Get(), Q.Get(), R); }, {});
}
Outcome ReferenceSquareOf(const Terms& p) {
  auto P = MakePoly(p);
  return testing_support::RunReplacing(
      [&](poly::TPoly& R) { testing_support::ReferenceSquarePoly(P.Get(), R); }, {});
}

testing_support::RandomShape NarrowShape(std::mt19937& rng, int max_terms) {
  testing_support::RandomShape s;
  s.max_terms = max_terms;
  switch (rng() % 4) {
    case 0:  // around -1, negative exponents kept
      s.min_exp = -3;
      s.max_exp = 2;
      s.nonzero_negative_percent = 90;
      break;
    case 1:  // near the top, sums pass INT_MAX and wrap
      s.min_exp = INT_MAX - 20;
      s.max_exp = INT_MAX;
      break;
    case 2:  // near the bottom, sums pass INT_MIN
      s.min_exp = INT_MIN;
      s.max_exp = INT_MIN + 30;
      s.zero_percent = 40;
      break;
    default:
      s.min_exp = -40;
      s.max_exp = 200;
      break;
  }
  return s;
}

// Short factors of narrow spans: the path against the literal reference and the hash, both the
// product and the square, and never refusing what it fits.
TEST(MultiplyAddressed, MatchesTheReferenceAndTheHashOnRandomNarrowFactors) {
  int taken = 0;
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    std::mt19937 rng(seed);
    const Terms p = testing_support::RandomTerms(rng, NarrowShape(rng, 30));
    const Terms q = testing_support::RandomTerms(rng, NarrowShape(rng, seed % 3 == 0 ? 3 : 30));
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << "\nP: " << Describe(p) << "\nQ: " << Describe(q));
    const Taken product = AddressedProductOf(p, q);
    if (product.taken) {
      ++taken;
      ASSERT_EQ(product.outcome, ReferenceProductOf(p, q));
      ASSERT_EQ(product.outcome, HashedProductOf(p, q));
    } else {
      ASSERT_EQ(product.outcome, Outcome{}) << "a refusal must leave R alone";
    }
    const Taken square = AddressedSquareOf(p);
    if (square.taken) {
      ASSERT_EQ(square.outcome, ReferenceSquareOf(p));
      ASSERT_EQ(square.outcome, HashedSquareOf(p));
    }
  }
  EXPECT_GT(taken, 1000);
}

// Exponents on a grid of a power-of-two step across the 32-bit range: the offsets meet after the
// wrap and must sum into one exponent, as the reference has it.
TEST(MultiplyAddressed, FoldsOffsetsThatMeetAfterTheWrap) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    testing_support::WrapShape shape = testing_support::RandomWrapShape(rng);
    shape.terms = 64 + rng() % 120;
    const Terms p = testing_support::WrapTerms(rng, shape);
    const Terms q = testing_support::WrapTerms(rng, shape);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", step 2^" << shape.step_log2);
    const Taken product = AddressedProductOf(p, q);
    ASSERT_TRUE(product.taken);
    ASSERT_EQ(product.outcome, ReferenceProductOf(p, q));
    const Taken square = AddressedSquareOf(p);
    ASSERT_TRUE(square.taken);
    ASSERT_EQ(square.outcome, ReferenceSquareOf(p));
  }
}

// Long sparse factors whose results span few offsets: through ProductPoly and SquarePoly on every
// thread count (one thread takes direct addressing, more the shards) against the model, the
// path itself against the hash, and P times a copy of P against the square.
TEST(MultiplyAddressed, LongFactorsMatchTheModelOnEveryThreadCount) {
  std::mt19937 rng(7);
  struct Pair {
    const char* name;
    Terms p, q;
  };
  auto spread = [&rng](std::size_t n, std::int32_t lowest, std::int32_t width, std::int32_t step) {
    Terms t;
    for (std::size_t i = 0; i < n; ++i)
      t.push_back({testing_support::RandomCoef(rng),
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(lowest) +
                                             static_cast<std::uint32_t>(step) *
                                                 (rng() % static_cast<std::uint32_t>(width)))});
    return t;
  };
  const Pair pairs[] = {
      {"random in 2^16", spread(1500, -5000, 1 << 16, 1), spread(1200, 7, 1 << 16, 1)},
      {"few values, like terms", MergeHeavyTerms(rng, 900, 2), MergeHeavyTerms(rng, 700, 2)},
      {"multiples of 2^20, wrapping", MergeHeavyTerms(rng, 900, 3), MergeHeavyTerms(rng, 800, 3)},
      {"steps of 3 and 6 about -1", spread(800, -1, 40000, 3), spread(900, -601, 30000, 6)},
      {"long by short", spread(20000, 100, 1 << 17, 1), spread(5, -1, 7, 1)},
      {"streaming shape", testing_support::StreamingShape(rng, 1100),
       testing_support::StreamingShape(rng, 1300)},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const Terms want = testing_support::MappedProduct(pair.p, pair.q);
    const Taken product = AddressedProductOf(pair.p, pair.q);
    ASSERT_TRUE(product.taken);
    ASSERT_TRUE(testing_support::SameOutcome(product.outcome, Outcome{"", want}));
    ASSERT_TRUE(testing_support::SameOutcome(product.outcome, HashedProductOf(pair.p, pair.q)));
    // The square and P times a copy of P of the shorter factor, the longer's being too long.
    const Terms& shorter = pair.p.size() <= pair.q.size() ? pair.p : pair.q;
    const Terms square = testing_support::MappedSquare(shorter);
    ASSERT_TRUE(
        testing_support::SameOutcome(AddressedSquareOf(shorter).outcome, Outcome{"", square}));
    auto P = MakePoly(pair.p);
    auto Q = MakePoly(pair.q);
    auto S = MakePoly(shorter);
    auto Copy = MakePoly(shorter);
    testing_support::ForEachThreadCount([&](int threads) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const Outcome got = testing_support::RunReplacing(
          [&](poly::TPoly& R) { poly::ProductPoly(P.Get(), Q.Get(), R); }, {});
      ASSERT_TRUE(testing_support::SameOutcome(got, Outcome{"", want}));
      const Outcome squared =
          testing_support::RunReplacing([&](poly::TPoly& R) { poly::SquarePoly(S.Get(), R); }, {});
      ASSERT_TRUE(testing_support::SameOutcome(squared, Outcome{"", square}));
      const Outcome copies = testing_support::RunReplacing(
          [&](poly::TPoly& R) { poly::ProductPoly(S.Get(), Copy.Get(), R); }, {});
      ASSERT_TRUE(testing_support::SameOutcome(copies, squared));
    });
  }
}

// A span wider than the products allow, or than the sums' memory allows, is left to the hash,
// and R keeps what it held.
TEST(MultiplyAddressed, RefusesWideSpansAndLeavesRAlone) {
  const Terms wide = {{1, 0}, {2, 1 << 20}, {3, 5}};
  const Terms far = {{1, INT_MIN}, {1, INT_MAX}, {4, 3}};
  const Terms narrow = {{1, 0}, {2, 1}, {3, 2}};
  for (const auto& [p, q] : {std::pair{wide, narrow}, std::pair{far, far}}) {
    poly::PolyGuard R;
    poly::TermAppender(R.Get()).AppendMany(Terms{{9, 9}});
    EXPECT_FALSE(poly::multiply_detail::ProductAddressed(p, q, R.Get()));
    EXPECT_FALSE(poly::multiply_detail::SquareAddressed(p, R.Get()));
    EXPECT_EQ(testing_support::TermsOf(R.Get()), (Terms{{9, 9}}));
  }
}

TEST(MultiplyAddressed, FailsAsSoonAsTheResultPassesTheTermLimitAndLeavesRAsItWas) {
  // Every sum i + 4097 j is its own: 4097^2 > MaxTerms terms, over as many offsets as products.
  Terms p;
  Terms q;
  for (std::int32_t i = 0; i < 4097; ++i) p.push_back({1, i});
  for (std::int32_t j = 0; j < 4097; ++j) q.push_back({1, 4097 * j});
  poly::PolyGuard R;
  poly::TermAppender(R.Get()).AppendMany(Terms{{5, 5}, {6, 6}});
  EXPECT_THROW(poly::multiply_detail::ProductAddressed(p, q, R.Get()), poly::TooManyTermsError);
  EXPECT_EQ(testing_support::TermsOf(R.Get()), (Terms{{5, 5}, {6, 6}}));
}

// Progress told and a stop heard anywhere leaving R as it was; long products hear a stop at the
// next report, rows longer than a report among them.
TEST(MultiplyAddressed, TellsItsProgressAndHearsAStopAtTheNextReport) {
  std::mt19937 rng(11);
  const Terms p = testing_support::StreamingShape(rng, 400);
  const Terms q = MergeHeavyTerms(rng, 300, 2);
  unsigned seed = 0;
  EXPECT_TRUE(testing_support::HonoursProgress(
      [&](poly::TPoly& R, poly::Progress* progress) {
        ASSERT_TRUE(poly::multiply_detail::ProductAddressed(p, q, R, progress));
      },
      {}, ++seed));
  EXPECT_TRUE(testing_support::HonoursProgress(
      [&](poly::TPoly& R, poly::Progress* progress) {
        ASSERT_TRUE(poly::multiply_detail::SquareAddressed(p, R, progress));
      },
      {}, ++seed));
  const struct {
    const char* name;
    Terms p, q;
  } cases[] = {
      {"streaming shape", testing_support::StreamingShape(rng, std::size_t{1} << 15),
       testing_support::StreamingShape(rng, std::size_t{1} << 14)},
      {"rows longer than a report", testing_support::StreamingShape(rng, 4),
       testing_support::StreamingShape(rng, std::size_t{1} << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
        testing_support::OnAListOfItsOwn([&](poly::TPoly& R, poly::Progress* progress) {
          ASSERT_TRUE(poly::multiply_detail::ProductAddressed(c.p, c.q, R, progress));
        }),
        ++seed, 48));
    EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
        testing_support::OnAListOfItsOwn([&](poly::TPoly& R, poly::Progress* progress) {
          ASSERT_TRUE(poly::multiply_detail::SquareAddressed(c.q, R, progress));
        }),
        ++seed, 48));
  }
}

Outcome ShardedProductOf(const Terms& p, const Terms& q, poly::multiply_detail::ShardSums sums,
                         poly::Progress* progress = nullptr) {
  return testing_support::RunAppending([&](poly::TPoly R) {
    poly::multiply_detail::ProductStreamingSharded(p, q, R, progress, sums);
  });
}
Outcome ShardedSquareOf(const Terms& p, poly::multiply_detail::ShardSums sums) {
  return testing_support::RunAppending(
      [&](poly::TPoly R) { poly::multiply_detail::SquareStreamingSharded(p, R, nullptr, sums); });
}

// The shards summing by direct addressing over their own offsets, on every thread count (so on
// 1 to 128 shards of classes nested in the offsets), against the literal reference and the
// shards through the hash: narrow spans about -1 and the 32-bit ends, grids of a power-of-two
// step that fold after the wrap, and odd steps.
TEST(MultiplyAddressed, ShardsByAddressMatchTheReferenceAndTheHashedShards) {
  using poly::multiply_detail::ShardSums;
  std::vector<std::pair<Terms, Terms>> inputs;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    if (seed % 3 == 0) {
      testing_support::WrapShape shape = testing_support::RandomWrapShape(rng);
      shape.terms = 64 + rng() % 120;
      const Terms p = testing_support::WrapTerms(rng, shape);
      inputs.emplace_back(p, testing_support::WrapTerms(rng, shape));
    } else {
      const Terms p = testing_support::RandomTerms(rng, NarrowShape(rng, 200));
      inputs.emplace_back(p, testing_support::RandomTerms(rng, NarrowShape(rng, 150)));
    }
  }
  testing_support::ForEachThreadCount([&](int threads) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const auto& [p, q] = inputs[k];
      SCOPED_TRACE(testing::Message() << threads << " threads, input " << k
                                      << "\nP: " << Describe(p) << "\nQ: " << Describe(q));
      const Outcome product = ShardedProductOf(p, q, ShardSums::kAddressed);
      ASSERT_EQ(product, ReferenceProductOf(p, q));
      ASSERT_EQ(product, ShardedProductOf(p, q, ShardSums::kHashed));
      const Outcome square = ShardedSquareOf(p, ShardSums::kAddressed);
      ASSERT_EQ(square, ReferenceSquareOf(p));
      ASSERT_EQ(square, ShardedSquareOf(p, ShardSums::kHashed));
      ASSERT_EQ(ShardedProductOf(p, Terms(p), ShardSums::kAddressed), square);
    }
  });
}

// Long factors whose shards each hold many offsets: the addressed shards against the model and
// the hashed shards on every thread count, and P times a copy of P against the square.
TEST(MultiplyAddressed, LongFactorsInShardsByAddressMatchTheModel) {
  using poly::multiply_detail::ShardSums;
  std::mt19937 rng(17);
  const struct {
    const char* name;
    Terms p, q;
  } cases[] = {
      {"few values, like terms", MergeHeavyTerms(rng, 900, 2), MergeHeavyTerms(rng, 700, 2)},
      {"multiples of 2^20, wrapping", MergeHeavyTerms(rng, 900, 3), MergeHeavyTerms(rng, 800, 3)},
      {"streaming shape", testing_support::StreamingShape(rng, 1100),
       testing_support::StreamingShape(rng, 1300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Terms want = testing_support::MappedProduct(c.p, c.q);
    const Terms square = testing_support::MappedSquare(c.p);
    testing_support::ForEachThreadCount([&](int threads) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const Outcome got = ShardedProductOf(c.p, c.q, ShardSums::kAddressed);
      ASSERT_TRUE(testing_support::SameOutcome(got, Outcome{"", want}));
      ASSERT_TRUE(
          testing_support::SameOutcome(got, ShardedProductOf(c.p, c.q, ShardSums::kHashed)));
      const Outcome squared = ShardedSquareOf(c.p, ShardSums::kAddressed);
      ASSERT_TRUE(testing_support::SameOutcome(squared, Outcome{"", square}));
      ASSERT_TRUE(testing_support::SameOutcome(
          ShardedProductOf(c.p, Terms(c.p), ShardSums::kAddressed), squared));
    });
  }
}

// A refusal of the shards' sums falls back to their hash with the same result; the term limit
// and a stop leave R as it was.
TEST(MultiplyAddressed, ShardsByAddressKeepTheLimitAndHearAStop) {
  using poly::multiply_detail::ShardSums;
  Terms p;
  Terms q;
  for (std::int32_t i = 0; i < 4097; ++i) p.push_back({1, i});
  for (std::int32_t j = 0; j < 4097; ++j) q.push_back({1, 4097 * j});
  testing_support::ForEachThreadCount([&](int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    poly::PolyGuard R;
    poly::TermAppender(R.Get()).AppendMany(Terms{{5, 5}, {6, 6}});
    EXPECT_THROW(poly::multiply_detail::ProductStreamingSharded(p, q, R.Get(), nullptr,
                                                                ShardSums::kAddressed),
                 poly::TooManyTermsError);
    EXPECT_EQ(testing_support::TermsOf(R.Get()), (Terms{{5, 5}, {6, 6}}));
  });
  std::mt19937 rng(19);
  const Terms a = testing_support::StreamingShape(rng, std::size_t{1} << 12);
  const Terms b = MergeHeavyTerms(rng, std::size_t{1} << 11, 2);
  unsigned seed = 100;
  testing_support::ForEachThreadCount([&](int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    EXPECT_TRUE(testing_support::HonoursProgress(
        [&](poly::TPoly& R, poly::Progress* progress) {
          poly::multiply_detail::ProductStreamingSharded(a, b, R, progress, ShardSums::kAddressed);
        },
        {}, ++seed));
  });
}

// The addressed shards' merges, the walk that orders them and R's list each report within a
// report's work, and a stop is heard at the next report, on one shard's thread and on several.
TEST(MultiplyAddressed, ShardsByAddressHearAStopAtTheNextReport) {
  using poly::multiply_detail::ShardSums;
  std::mt19937 rng(23);
  const Terms wide = testing_support::StreamingShape(rng, std::size_t{1} << 14);
  const Terms narrow = MergeHeavyTerms(rng, std::size_t{1} << 13, 2);
  const Terms whole = testing_support::StreamingShape(rng, 3000);
  unsigned seed = 300;
  for (const int threads : {1, 3, 8}) {
    testing_support::WithThreads(threads, [&] {
      for (const auto& c : {std::pair{&wide, std::size_t{48}}, std::pair{&narrow, std::size_t{48}},
                            std::pair{&whole, SIZE_MAX}}) {
        const Terms& p = *c.first;
        SCOPED_TRACE(testing::Message()
                     << p.size() << " terms, " << threads << " threads, seed " << seed + 1);
        EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
            [&](poly::Progress* progress) {
              poly::PolyGuard R;
              poly::multiply_detail::ProductStreamingSharded(p, narrow, R.Get(), progress,
                                                             ShardSums::kAddressed);
            },
            ++seed, c.second));
      }
    });
  }
}

}  // namespace

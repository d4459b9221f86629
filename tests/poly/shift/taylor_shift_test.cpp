#include "poly/shift/taylor_shift.h"

#include <gtest/gtest.h>

#include <random>

#include "poly/zmod32/zmod32.h"
#include "support/kernel_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/thread_testing.h"

namespace {

using poly::shift_detail::ShiftDivideAndConquer;
using poly::shift_detail::ShiftPlain;

std::vector<std::uint32_t> RandomCoefs(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint32_t> a(n);
  for (auto& c : a) c = static_cast<std::uint32_t>(rng());
  return a;
}

TEST(BinomialRow, MatchesPascalsTriangle) {
  for (std::uint32_t n = 0; n <= 200; ++n) {
    std::vector<std::uint32_t> row(n + 1);
    poly::shift_detail::BinomialRow(n, row.data());
    for (std::uint32_t k = 0; k <= n; ++k)
      ASSERT_EQ(row[k], static_cast<std::uint32_t>(testing_support::ReferenceBinomial(
                            static_cast<std::int32_t>(k), static_cast<std::int32_t>(n))))
          << n << " " << k;
  }
}

// Long rows, past the reach of the reference, by Pascal's rule from the row before: around powers
// of two, where the powers of two in the binomials are many.
TEST(BinomialRow, LongRowsFollowPascalsRule) {
  for (const std::uint32_t n : {65535u, 65536u, 65537u, 1000003u}) {
    std::vector<std::uint32_t> before(n), row(n + 1);
    poly::shift_detail::BinomialRow(n - 1, before.data());
    poly::shift_detail::BinomialRow(n, row.data());
    ASSERT_EQ(row[0], 1u);
    ASSERT_EQ(row[n], 1u);
    for (std::uint32_t k = 1; k < n; ++k)
      ASSERT_EQ(row[k], before[k - 1] + before[k]) << n << " " << k;
  }
}

// The plain shift against its literal meaning, sum a[e] C(e, k), on short vectors: sparse ones
// take fresh rows, dense ones Pascal's rule.
TEST(ShiftPlain, EqualsTheBinomialExpansion) {
  std::mt19937 rng(21);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 1 + rng() % 150;
    std::vector<std::uint32_t> a = RandomCoefs(rng, n);
    if (round % 2 == 0)
      for (auto& c : a)
        if (rng() % 8 != 0) c = 0;
    std::vector<std::uint32_t> expected(n, 0);
    for (std::size_t e = 0; e < n; ++e)
      for (std::size_t k = 0; k <= e; ++k)
        expected[k] += a[e] * static_cast<std::uint32_t>(testing_support::ReferenceBinomial(
                                  static_cast<std::int32_t>(k), static_cast<std::int32_t>(e)));
    ASSERT_EQ(ShiftPlain(a), expected) << "round " << round;
  }
}

using ShiftKernels = testing_support::KernelSetTest;

TEST_P(ShiftKernels, DivideAndConquerEqualsThePlainShift) {
  std::mt19937 rng(22);
  // Lengths on both sides of block and level boundaries, every base the shift may use.
  // With base 64 the top block hi of 1536, 1537 and 1706 is at most two thirds of a block (its
  // product goes in two, three and three parts), of 1707 just over.
  const std::size_t lengths[] = {1,   2,    63,   64,   65,   128,  129,  511, 512,
                                 513, 1000, 1536, 1537, 1706, 1707, 2049, 4097};
  for (const std::size_t base :
       {std::size_t{2}, std::size_t{16}, std::size_t{64}, std::size_t{128}}) {
    for (const std::size_t n : lengths) {
      std::vector<std::uint32_t> a = RandomCoefs(rng, n);
      if (n % 2 == 1) a.back() = 0xFFFFFFFFu;
      ASSERT_EQ(ShiftDivideAndConquer(a, base), ShiftPlain(a)) << "base " << base << " n " << n;
    }
  }
}

// The shift in the vector's own buffer gives the copying one's values on both paths.
TEST_P(ShiftKernels, ShiftInPlaceEqualsTheCopyingShift) {
  std::mt19937 rng(25);
  for (const std::size_t n : {std::size_t{0}, std::size_t{300}, std::size_t{3000},
                              std::size_t{6000}, std::size_t{6145}}) {
    std::vector<std::uint32_t> a = RandomCoefs(rng, n);
    std::vector<std::uint32_t> in_place = a;
    poly::shift_detail::ShiftInPlace(in_place);
    ASSERT_EQ(in_place, ShiftPlain(a)) << "n " << n;
  }
}

TEST_P(ShiftKernels, ChosenPathEqualsThePlainShiftAroundTheSwitchOver) {
  std::mt19937 rng(23);
  for (const std::size_t n :
       {std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{3000}}) {
    for (const std::size_t nonzero : {std::size_t{99}, std::size_t{100}, std::size_t{101}, n}) {
      std::vector<std::uint32_t> a(n, 0);
      for (std::size_t i = 0; i < nonzero; ++i)
        a[nonzero == n ? i : rng() % n] = static_cast<std::uint32_t>(rng());
      ASSERT_EQ(poly::shift_detail::Shift(a), ShiftPlain(a)) << n << " " << nonzero;
    }
  }
}

// Every count of threads gives the one-thread shift, on lengths where a level has fewer pairs of
// blocks than threads and more, across block and level boundaries, with full-range coefficients.
TEST_P(ShiftKernels, DivideAndConquerOnEveryThreadCountEqualsTheOneThreadShift) {
  std::mt19937 rng(24);
  const std::size_t lengths[] = {65, 129, 257, 300, 513, 1025, 1500, 1537, 4096, 4097, 20000};
  for (const std::size_t n : lengths) {
    std::vector<std::uint32_t> a = RandomCoefs(rng, n);
    a.back() = 0xFFFFFFFFu;
    a.front() = 0x80000000u;
    std::vector<std::uint32_t> one;
    testing_support::WithThreads(1, [&] { one = ShiftDivideAndConquer(a, 64); });
    if (n <= 4097) {
      ASSERT_EQ(one, ShiftPlain(a)) << "n " << n;
    }
    testing_support::ForEachThreadCount([&](int) {
      ASSERT_EQ(ShiftDivideAndConquer(a, 64), one) << "n " << n;
      ASSERT_EQ(ShiftDivideAndConquer(a, 16), one) << "n " << n;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ShiftKernels, testing_support::EveryKernelSet(),
                         testing_support::KernelSetName);

// Past 2^20 coefficients the shift goes by blocks of 2^20 that each make one correlation, then by
// the levels above them: 2^21 + 7 takes two full blocks and a lone one, a level of one full pair
// and a top level of a short pair. It equals the divide and conquer from plain blocks, and every
// thread count gives it.
TEST(ShiftInPlace, PastTheCorrelationsLengthBlocksOfItEqualTheDivideAndConquer) {
  std::mt19937 rng(25);
  std::vector<std::uint32_t> a = RandomCoefs(rng, (std::size_t{1} << 21) + 7);
  a.back() = 0xFFFFFFFFu;
  a.front() = 0x80000000u;
  const std::vector<std::uint32_t> plain_blocks = ShiftDivideAndConquer(a, 64);
  testing_support::ForEachThreadCount([&](int threads) {
    std::vector<std::uint32_t> work = a;
    poly::shift_detail::ShiftInPlace(work);
    ASSERT_EQ(work, plain_blocks) << threads << " threads";
  });
}

// A long shift reports every report's work at most, at every level and on every thread count,
// and a stop at a random report (seeded) ends it there.
TEST(ShiftInPlace, HearsAStopAtTheNextReport) {
  std::mt19937 rng(9);
  const std::vector<std::uint32_t> a = RandomCoefs(rng, (std::size_t{1} << 21) + 5);
  unsigned seed = 500;
  testing_support::ForEachThreadCount([&](int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
        [&](poly::Progress* progress) {
          std::vector<std::uint32_t> work = a;
          poly::shift_detail::ShiftInPlace(work, progress);
        },
        ++seed, SIZE_MAX));
  });
}

}  // namespace

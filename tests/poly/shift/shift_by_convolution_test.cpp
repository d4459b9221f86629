#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "poly/shift/taylor_shift.h"
#include "poly/zmod32/zmod32.h"
#include "support/kernel_testing.h"
#include "support/progress_testing.h"
#include "support/thread_testing.h"

namespace {

using poly::shift_detail::ShiftByConvolutionInPlace;
using poly::shift_detail::ShiftDivideAndConquer;
using poly::shift_detail::ShiftPlain;

std::vector<std::uint32_t> RandomCoefs(unsigned seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> a(n);
  for (auto& c : a) c = static_cast<std::uint32_t>(rng());
  // The extremes, where the scaled values take every bit.
  if (n >= 2) {
    a.front() = 0x80000000u;
    a.back() = 0xFFFFFFFFu;
  }
  return a;
}

std::vector<std::uint32_t> ByConvolution(std::vector<std::uint32_t> a) {
  ShiftByConvolutionInPlace(a);
  return a;
}

using ConvolutionKernels = testing_support::KernelSetTest;

// Against Pascal's rule row by row: lengths whose 2n - 1 falls just below and above a power of
// two (the transforms' size), around the factorials' blocks of 2^14, and all-ones vectors, whose
// shift is the sum of every row of binomials.
TEST_P(ConvolutionKernels, EqualsThePlainShift) {
  const std::size_t lengths[] = {0,    1,    2,    3,     4,     5,     8,    9,
                                 16,   17,   33,   100,   512,   513,   1000, 1025,
                                 4096, 4097, 8191, 16383, 16384, 16385, 20000};
  for (const std::size_t n : lengths) {
    const unsigned seed = static_cast<unsigned>(n) + 1;
    const std::vector<std::uint32_t> a = RandomCoefs(seed, n);
    ASSERT_EQ(ByConvolution(a), ShiftPlain(a)) << "seed " << seed << ", n " << n;
    const std::vector<std::uint32_t> ones(n, 1u);
    ASSERT_EQ(ByConvolution(ones), ShiftPlain(ones)) << "ones, n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ConvolutionKernels, testing_support::EveryKernelSet(),
                         testing_support::KernelSetName);

// The longest vectors it takes, against the divide and conquer; one more is refused before any
// work.
TEST(ShiftByConvolution, TakesVectorsUpTo2To20) {
  const std::size_t n = poly::shift_detail::kShiftByConvolutionMax;
  const unsigned seed = static_cast<unsigned>(n);
  std::vector<std::uint32_t> a = RandomCoefs(seed, n);
  ASSERT_EQ(ByConvolution(a), ShiftDivideAndConquer(a, 64)) << "seed " << seed;
  a.push_back(1);
  const std::vector<std::uint32_t> before = a;
  EXPECT_THROW(ShiftByConvolutionInPlace(a), std::length_error);
  EXPECT_EQ(a, before);
}

// Buffers kept from one correlation to the next, as a lane of blocks keeps them, longer ones
// before shorter and the other way round: each shift is the one made in buffers of its own,
// whatever the buffers held.
TEST(ShiftByConvolution, KeptBuffersGiveTheShiftOfFreshOnes) {
  poly::shift_detail::CorrelationBuffers kept;
  for (const std::size_t n : {70001, 40000, 2, 70001, 65536, 33000, 131072}) {
    const auto seed = static_cast<unsigned>(n) + 11;
    std::vector<std::uint32_t> a = RandomCoefs(seed, n);
    const std::vector<std::uint32_t> fresh = ByConvolution(a);
    ShiftByConvolutionInPlace(a, nullptr, &kept);
    ASSERT_EQ(a, fresh) << "seed " << seed << ", " << n << " coefficients";
  }
}

// The odd part of k! modulo 2^64 for every k < n.
std::vector<std::uint64_t> OddFactorials(std::size_t n) {
  std::vector<std::uint64_t> odd(n, 1);
  for (std::size_t k = 1; k < n; ++k) odd[k] = odd[k - 1] * (k >> std::countr_zero(k));
  return odd;
}

std::uint64_t InverseOdd(std::uint64_t x) {
  std::uint64_t y = x;
  for (int i = 0; i < 6; ++i) y *= 2u - x * y;
  return y;
}

// The shift at 2^20 where its scaled values are as large as they come and the correlation's term
// 0 sums them all with one sign: a_i is drawn (seeded) until a_i odd(i!) 2^(S - s(i)), taken
// between -2^(L-1) and 2^(L-1) with L = 32 + S, lies in the outer half of that range with the
// sign of 2^s(i) / odd(i!) there, or with the other sign. Term 0 then comes near 2^121 either
// way, far past three primes' product (about 2^92.6), and its sign is what the residues must
// tell. b_0 is the sum of the coefficients; the rest is checked against the divide and conquer.
TEST(ShiftByConvolution, HoldsTheCorrelationAtItsLargestOfEitherSign) {
  constexpr std::size_t n = poly::shift_detail::kShiftByConvolutionMax;
  constexpr int S = std::bit_width(n - 1);
  constexpr int L = 32 + S;
  auto twin = [](std::uint64_t value) {
    return static_cast<std::int64_t>(value << (64 - L)) >> (64 - L);
  };
  const std::int64_t outer = std::int64_t{1} << (L - 2);
  const std::vector<std::uint64_t> odd = OddFactorials(n);
  for (const bool same_sign : {true, false}) {
    const unsigned seed = same_sign ? 51u : 52u;
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> a(n);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int bits = std::popcount(i);
      const std::int64_t b = twin(InverseOdd(odd[i]) << bits);
      // A few i (1, 2, 3 ...) have small odd(i!) and an A_i of one sign only: they take their
      // last draw.
      for (int draw = 0; draw < 64; ++draw) {
        a[i] = static_cast<std::uint32_t>(rng());
        const std::int64_t value = twin((std::uint64_t{a[i]} * odd[i]) << (S - bits));
        if ((value >= outer || value < -outer) && ((value < 0) == (b < 0)) == same_sign) break;
      }
      sum += a[i];
    }
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << (same_sign ? ", positive" : ", negative"));
    const std::vector<std::uint32_t> shifted = ByConvolution(a);
    ASSERT_EQ(shifted[0], sum);
    ASSERT_EQ(shifted, ShiftDivideAndConquer(a, 64));
  }
}

// Every count of threads gives the one-thread shift, where the transforms and the passes over
// the factorials' blocks go on the threads and nest inside one another.
TEST(ShiftByConvolution, EveryThreadCountGivesTheOneThreadShift) {
  for (const std::size_t n : {std::size_t{40000}, std::size_t{70001}}) {
    const unsigned seed = static_cast<unsigned>(n) + 7;
    const std::vector<std::uint32_t> a = RandomCoefs(seed, n);
    std::vector<std::uint32_t> one;
    testing_support::WithThreads(1, [&] { one = ByConvolution(a); });
    ASSERT_EQ(one, ShiftDivideAndConquer(a, 64)) << "seed " << seed;
    testing_support::ForEachThreadCount([&](int threads) {
      ASSERT_EQ(ByConvolution(a), one) << "seed " << seed << ", threads " << threads;
    });
  }
}

// Reports come at most a report's work apart through every step, on every thread count, and a
// stop at a random report (seeded) ends the shift there.
TEST(ShiftByConvolution, HearsAStopAtTheNextReport) {
  const std::vector<std::uint32_t> a = RandomCoefs(11, 700001);
  unsigned seed = 700;
  testing_support::ForEachThreadCount([&](int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
        [&](poly::Progress* progress) {
          std::vector<std::uint32_t> work = a;
          ShiftByConvolutionInPlace(work, progress);
        },
        ++seed, SIZE_MAX));
  });
}

}  // namespace

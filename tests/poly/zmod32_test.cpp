#include "poly/zmod32/zmod32.h"

#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "support/kernel_testing.h"
#include "support/progress_testing.h"
#include "support/thread_testing.h"

namespace {

using poly::zmod32::Coefs;

Coefs RandomCoefs(std::mt19937& rng, std::size_t n) {
  Coefs a(n);
  for (auto& c : a) c = static_cast<std::uint32_t>(rng());
  return a;
}

// Every kernel set: the widest the processor has, AVX2, and the portable one.
using Zmod32Kernels = testing_support::KernelSetTest;

TEST_P(Zmod32Kernels, ProductsEqualTheSchoolbookOnes) {
  std::mt19937 rng(11);
  // Lengths around the schoolbook limit, powers of two and their neighbours, and odd mixes.
  const std::size_t lengths[] = {1, 2, 7, 47, 48, 49, 63, 64, 65, 127, 128, 129, 300, 1000, 1025};
  for (const std::size_t na : lengths) {
    for (const std::size_t nb : {std::size_t{1}, std::size_t{48}, na, na + 3}) {
      const Coefs a = RandomCoefs(rng, na);
      const Coefs b = RandomCoefs(rng, nb);
      ASSERT_EQ(poly::zmod32::Multiply(a, b), poly::zmod32::MultiplyPlain(a, b))
          << na << " x " << nb;
    }
    const Coefs a = RandomCoefs(rng, na);
    ASSERT_EQ(poly::zmod32::Square(a), poly::zmod32::MultiplyPlain(a, a)) << na;
  }
}

TEST_P(Zmod32Kernels, LargestCoefficientsSurviveTheRemainders) {
  // All coefficients 2^32 - 1: every exact product coefficient is as large as it gets, which
  // the three primes must still tell apart.
  for (const std::size_t n : {std::size_t{64}, std::size_t{4096}, std::size_t{20000}}) {
    const Coefs a(n, 0xFFFFFFFFu);
    const Coefs square = poly::zmod32::Square(a);
    ASSERT_EQ(square.size(), 2 * n - 1);
    // (2^32 - 1)^2 = 1 modulo 2^32, so coefficient k is min(k+1, 2n-1-k).
    for (std::size_t k = 0; k < square.size(); ++k)
      ASSERT_EQ(square[k], static_cast<std::uint32_t>(std::min(k + 1, 2 * n - 1 - k)))
          << n << " " << k;
  }
}

TEST_P(Zmod32Kernels, LongProductsAgreeCoefficientByCoefficient) {
  std::mt19937 rng(12);
  const Coefs a = RandomCoefs(rng, 70000);
  const Coefs b = RandomCoefs(rng, 50001);
  const Coefs product = poly::zmod32::Multiply(a, b);
  ASSERT_EQ(product.size(), a.size() + b.size() - 1);
  for (const std::size_t k :
       {std::size_t{0}, std::size_t{1}, std::size_t{50000}, std::size_t{65535}, std::size_t{65536},
        std::size_t{70000}, product.size() - 1}) {
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i <= k && i < a.size(); ++i)
      if (k - i < b.size()) expected += a[i] * b[k - i];
    ASSERT_EQ(product[k], expected) << k;
  }
}

// a * b through the convolver's steps, in transforms `size` long.
Coefs ConvolverProduct(const poly::zmod32::Convolver& convolver, const Coefs& a, const Coefs& b,
                       std::size_t size) {
  poly::zmod32::Convolver::Transform x, y;
  convolver.Forward(a, size, x);
  convolver.Forward(b, size, y);
  convolver.MultiplyBy(x, y);
  Coefs out(a.size() + b.size() - 1, 0);
  convolver.InverseAdd(x, out);
  return out;
}

// The value modulo 2^32 of a polynomial at t. At an odd t every power of t is odd, so a wrong
// coefficient, whatever the error, changes the value.
std::uint32_t ValueAt(const Coefs& c, std::uint32_t t) {
  std::uint32_t value = 0;
  for (std::size_t k = c.size(); k-- > 0;) value = value * t + c[k];
  return value;
}

// Long products checked whole through their values at odd points, (a b)(t) = a(t) b(t): at the
// transform sizes whose lowest levels read roots past the kept quarter of the table (2^15 and up)
// and for every way in: products, squares made in place and the convolver.
TEST_P(Zmod32Kernels, LongProductsKeepTheirValuesAtOddPoints) {
  const std::uint32_t seed = 20261225;
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::vector<std::uint32_t> points(4);
  for (auto& t : points) t = static_cast<std::uint32_t>(rng()) | 1u;
  auto expect_product = [&](const Coefs& a, const Coefs& b, const Coefs& product) {
    ASSERT_EQ(product.size(), a.size() + b.size() - 1);
    for (const std::uint32_t t : points)
      ASSERT_EQ(ValueAt(product, t), ValueAt(a, t) * ValueAt(b, t)) << "at " << t;
  };
  const std::pair<std::size_t, std::size_t> shapes[] = {
      {20000, 12769}, {40000, 30001}, {300001, 200003}, {(std::size_t{1} << 19) + 1, 3}};
  for (const auto& [na, nb] : shapes) {
    SCOPED_TRACE(testing::Message() << na << " x " << nb);
    const Coefs a = RandomCoefs(rng, na);
    const Coefs b = RandomCoefs(rng, nb);
    expect_product(a, b, poly::zmod32::Multiply(a, b));
    expect_product(a, a, poly::zmod32::Square(a));
  }
  const std::size_t size = std::size_t{1} << 17;
  const poly::zmod32::Convolver convolver(size);
  const Coefs a = RandomCoefs(rng, 70001);
  const Coefs b = RandomCoefs(rng, 60000);
  expect_product(a, b, ConvolverProduct(convolver, a, b, size));
}

TEST_P(Zmod32Kernels, ConvolverReusesOneFactorsTransform) {
  std::mt19937 rng(13);
  const poly::zmod32::Convolver convolver(1024);
  const Coefs fixed = RandomCoefs(rng, 300);
  poly::zmod32::Convolver::Transform fixed_t, x;
  convolver.Forward(fixed, 1024, fixed_t);
  for (int round = 0; round < 3; ++round) {
    const Coefs a = RandomCoefs(rng, 500 + round * 100);
    convolver.Forward(a, 1024, x);
    convolver.MultiplyBy(x, fixed_t);
    Coefs out(a.size() + fixed.size() - 1, 7u);  // InverseAdd adds to what is there
    convolver.InverseAdd(x, out);
    Coefs expected = poly::zmod32::MultiplyPlain(a, fixed);
    for (auto& c : expected) c += 7u;
    ASSERT_EQ(out, expected) << round;
  }
}

// A product made a prime at a time equals the schoolbook one, added to what out holds: on sizes
// below the vector kernels' least, at the cache block and shared out over the threads, with the
// factor's transform made over the factor itself, as the Taylor shift makes its last one (the
// factor then turned around where it stands, whether or not it reaches past half the size).
TEST_P(Zmod32Kernels, ConvolverPrimeByPrimeEqualsTheSchoolbookProduct) {
  using poly::zmod32::Convolver;
  const struct {
    std::size_t size, a, b;
  } cases[] = {{2, 1, 1},
               {4, 3, 2},
               {16, 9, 8},
               {64, 1, 64},
               {1024, 700, 300},
               {std::size_t{1} << 14, 9000, 7000},
               {std::size_t{1} << 16, 40000, 25000},
               // A factor longer than half the transform, shared out over the threads.
               {std::size_t{1} << 16, 16000, 49000}};
  std::mt19937 rng(31);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << c.a << " by " << c.b);
    const Convolver convolver(c.size);
    const Coefs a = RandomCoefs(rng, c.a);
    const Coefs b = RandomCoefs(rng, c.b);
    std::array<Coefs, Convolver::kPrimes> residues;
    for (std::size_t prime = 0; prime < Convolver::kPrimes; ++prime) {
      Coefs factor(c.size);
      std::copy(b.begin(), b.end(), factor.begin());
      convolver.ForwardPrime(prime, std::span(factor).first(b.size()), factor);
      residues[prime].resize(c.size);
      convolver.ForwardPrime(prime, a, residues[prime]);
      convolver.MultiplyByPrime(prime, residues[prime], factor);
      convolver.InversePrime(prime, residues[prime]);
    }
    Coefs out(a.size() + b.size() - 1, 5u);
    convolver.AddFromResidues({residues[0], residues[1], residues[2]}, out);
    Coefs expected = poly::zmod32::MultiplyPlain(a, b);
    for (auto& value : expected) value += 5u;
    ASSERT_EQ(out, expected);
  }
}

// The transforms shared out over any number of threads give the one-thread values bit for bit,
// at the lengths where the work changes shape: the schoolbook limit, the cache block (products of
// 2^14 coefficients and fewer stay in one), the least transform shared out (2^15), and a long
// product with several levels above the cache blocks.
TEST_P(Zmod32Kernels, EveryThreadCountGivesTheOneThreadProducts) {
  std::mt19937 rng(21);
  for (const std::size_t n :
       {std::size_t{47}, std::size_t{48}, std::size_t{4096}, std::size_t{8192}, std::size_t{8193},
        std::size_t{16385}, std::size_t{150000}}) {
    SCOPED_TRACE(testing::Message() << n << " coefficients");
    const Coefs a = RandomCoefs(rng, n);
    const Coefs b = RandomCoefs(rng, n / 2 + 1);
    Coefs square, product;
    testing_support::WithThreads(1, [&] {
      square = poly::zmod32::Square(a);
      product = poly::zmod32::Multiply(a, b);
    });
    if (n <= 8193) {
      ASSERT_EQ(square, poly::zmod32::MultiplyPlain(a, a));
      ASSERT_EQ(product, poly::zmod32::MultiplyPlain(a, b));
    }
    testing_support::ForEachThreadCount([&](int) {
      ASSERT_EQ(poly::zmod32::Square(a), square);
      ASSERT_EQ(poly::zmod32::Multiply(a, b), product);
    });
  }
  // The largest coefficients, on every thread count: coefficient k of the square of n values
  // 2^32 - 1 is min(k+1, 2n-1-k) modulo 2^32.
  const std::size_t n = 70000;
  const Coefs ones(n, 0xFFFFFFFFu);
  testing_support::ForEachThreadCount([&](int) {
    const Coefs square = poly::zmod32::Square(ones);
    ASSERT_EQ(square.size(), 2 * n - 1);
    for (std::size_t k = 0; k < square.size(); ++k)
      ASSERT_EQ(square[k], static_cast<std::uint32_t>(std::min(k + 1, 2 * n - 1 - k))) << k;
  });
}

// a*b made in a's buffer: the buffer's size, and the product in its front.
Coefs ProductInPlace(const Coefs& a, const Coefs& b, poly::Progress* progress = nullptr) {
  Coefs buffer(poly::zmod32::ProductBufferSize(a.size(), b.size()), 0xDEADBEEFu);
  std::copy(a.begin(), a.end(), buffer.begin());
  poly::zmod32::MultiplyInPlace(buffer, a.size(), b, progress);
  buffer.resize(a.empty() || b.empty() ? 0 : a.size() + b.size() - 1);
  return buffer;
}

// The product in a's buffer by each of its ways: the schoolbook one for a short factor, blocks of
// the longer factor where the other is much shorter (either way round, the last block short or
// whole), and one transform of the whole; against the schoolbook product, on every thread count.
TEST_P(Zmod32Kernels, ProductsInPlaceEqualTheSchoolbookOnesByEveryWay) {
  std::mt19937 rng(23);
  // The way each takes: the schoolbook and the blocks leave the buffer the product's length, the
  // whole transform a power of two.
  enum class Way { kPlain, kBlocks, kWhole };
  const struct {
    std::size_t na, nb;
    Way way;
  } cases[] = {{0, 5, Way::kPlain},        {5, 0, Way::kPlain},        {1, 1, Way::kPlain},
               {1, 40000, Way::kPlain},    {47, 30000, Way::kPlain},   {30000, 47, Way::kPlain},
               {48, 48, Way::kWhole},      {48, 30000, Way::kBlocks},  {30000, 48, Way::kBlocks},
               {200, 200, Way::kWhole},    {3000, 100, Way::kBlocks},  {100, 3000, Way::kBlocks},
               {40000, 49, Way::kBlocks},  {7169, 1024, Way::kWhole},  {70000, 1024, Way::kBlocks},
               {20000, 5000, Way::kWhole}, {5000, 20000, Way::kWhole}, {3000, 2999, Way::kWhole}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.na << " x " << c.nb);
    const Coefs a = RandomCoefs(rng, c.na);
    const Coefs b = RandomCoefs(rng, c.nb);
    const Coefs expected = poly::zmod32::MultiplyPlain(a, b);
    const std::size_t size = poly::zmod32::ProductBufferSize(c.na, c.nb);
    if (c.way == Way::kWhole) {
      EXPECT_EQ(size & (size - 1), 0u) << "a power of two: " << size;
      EXPECT_GE(size, expected.size());
    } else {
      EXPECT_EQ(size, std::max(expected.size(), c.na));
    }
    testing_support::ForEachThreadCount([&](int) { ASSERT_EQ(ProductInPlace(a, b), expected); });
  }
  // The largest coefficients: coefficient k of n values 2^32 - 1 times m of them (m <= n) is
  // min(k + 1, m, n + m - 1 - k) modulo 2^32.
  const std::size_t n = 70000;
  const std::size_t m = 3000;
  const Coefs long_ones(n, 0xFFFFFFFFu);
  const Coefs short_ones(m, 0xFFFFFFFFu);
  const Coefs product = ProductInPlace(long_ones, short_ones);
  ASSERT_EQ(product, ProductInPlace(short_ones, long_ones));
  for (std::size_t k = 0; k < product.size(); ++k)
    ASSERT_EQ(product[k], static_cast<std::uint32_t>(std::min({k + 1, m, n + m - 1 - k}))) << k;
}

// Each way of the product in place tells its progress rising to 1, the same calls whatever the
// thread count, and stops when asked, told nothing more.
TEST_P(Zmod32Kernels, ProductInPlaceTellsItsProgressAndStopsWhenAskedByEveryWay) {
  std::mt19937 rng(24);
  for (const auto& [na, nb] : {std::pair<std::size_t, std::size_t>{200000, 20},
                               {200000, 1000},
                               {1000, 200000},
                               {40000, 30000}}) {
    SCOPED_TRACE(testing::Message() << na << " x " << nb);
    const Coefs a = RandomCoefs(rng, na);
    const Coefs b = RandomCoefs(rng, nb);
    const Coefs expected = ProductInPlace(a, b);
    std::size_t calls = 0;
    testing_support::ForEachThreadCount([&](int) {
      testing_support::RecordingProgress going_on;
      ASSERT_EQ(ProductInPlace(a, b, &going_on), expected);
      EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going_on.told));
      EXPECT_EQ(going_on.told.back(), 1.0);
      ASSERT_GE(going_on.told.size(), 3u);
      if (calls == 0) calls = going_on.told.size();
      EXPECT_EQ(going_on.told.size(), calls);
      for (const std::size_t stop_at : {std::size_t{0}, std::size_t{1}, calls / 2, calls - 1}) {
        testing_support::RecordingProgress stopping(stop_at);
        EXPECT_THROW(ProductInPlace(a, b, &stopping), poly::Cancelled) << stop_at;
        EXPECT_EQ(stopping.told.size(), stop_at + 1);
      }
    });
  }
}

// Progress told from the tasks of every thread: the same calls whatever the thread count, rising
// to 1; asked to stop in the middle, the square throws Cancelled and is told nothing more.
TEST_P(Zmod32Kernels, SquareTellsItsProgressAndStopsWhenAskedOnEveryThreadCount) {
  std::mt19937 rng(22);
  const Coefs a = RandomCoefs(rng, 40000);
  const Coefs expected = poly::zmod32::Square(a);
  std::size_t calls = 0;
  testing_support::ForEachThreadCount([&](int) {
    testing_support::RecordingProgress going_on;
    ASSERT_EQ(poly::zmod32::Square(a, &going_on), expected);
    EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going_on.told));
    EXPECT_EQ(going_on.told.back(), 1.0);
    if (calls == 0) calls = going_on.told.size();
    EXPECT_EQ(going_on.told.size(), calls);
    for (const std::size_t stop_at : {std::size_t{0}, std::size_t{1}, calls / 2, calls - 1}) {
      testing_support::RecordingProgress stopping(stop_at);
      EXPECT_THROW(poly::zmod32::Square(a, &stopping), poly::Cancelled) << stop_at;
      EXPECT_EQ(stopping.told.size(), stop_at + 1);
    }
  });
}

// Each step of the convolver, whole or a prime at a time, tells its progress from within and
// stops when asked: Cancelled, with no call after the refusal. One long step takes long enough on
// one thread that a stop must be heard inside it.
TEST_P(Zmod32Kernels, ConvolverStepsTellTheirProgressAndStopWhenAsked) {
  using poly::zmod32::Convolver;
  const std::size_t size = std::size_t{1} << 16;
  const Convolver convolver(size);
  std::mt19937 rng(25);
  const Coefs a = RandomCoefs(rng, 30000);
  const Coefs b = RandomCoefs(rng, 20000);
  Convolver::Transform bt;
  convolver.Forward(b, size, bt);
  using Step = std::function<void(poly::Progress*)>;
  Convolver::Transform x;
  Coefs residues(size);
  Coefs out(a.size() + b.size() - 1);
  const std::pair<const char*, Step> steps[] = {
      {"Forward", [&](poly::Progress* p) { convolver.Forward(a, size, x, p); }},
      {"MultiplyBy",
       [&](poly::Progress* p) {
         convolver.Forward(a, size, x);
         convolver.MultiplyBy(x, bt, p);
       }},
      {"InverseAdd",
       [&](poly::Progress* p) {
         convolver.Forward(a, size, x);
         convolver.InverseAdd(x, out, p);
       }},
      {"ForwardPrime", [&](poly::Progress* p) { convolver.ForwardPrime(1, a, residues, p); }},
      {"ForwardPrime over itself",
       [&](poly::Progress* p) {
         std::copy(a.begin(), a.end(), residues.begin());
         convolver.ForwardPrime(2, std::span(residues).first(a.size()), residues, p);
       }},
      {"InversePrime", [&](poly::Progress* p) { convolver.InversePrime(0, residues, p); }},
      {"AddFromResidues",
       [&](poly::Progress* p) {
         convolver.AddFromResidues({residues, residues, residues}, out, p);
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    testing_support::RecordingProgress going_on;
    step(&going_on);
    ASSERT_GE(going_on.told.size(), 8u);
    EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going_on.told));
    const std::size_t calls = going_on.told.size();
    for (const std::size_t stop_at : {std::size_t{0}, calls / 2}) {
      testing_support::RecordingProgress stopping(stop_at);
      EXPECT_THROW(step(&stopping), poly::Cancelled) << stop_at;
      EXPECT_EQ(stopping.told.size(), stop_at + 1);
    }
  }
}

TEST_P(Zmod32Kernels, ConvolverGivesTheOneThreadProductsOnEveryThreadCount) {
  std::mt19937 rng(23);
  const std::size_t size = std::size_t{1} << 17;
  const Coefs fixed = RandomCoefs(rng, 50000);
  const Coefs a = RandomCoefs(rng, 60000);
  Coefs expected;
  testing_support::WithThreads(1, [&] { expected = poly::zmod32::Multiply(a, fixed); });
  testing_support::ForEachThreadCount([&](int) {
    const poly::zmod32::Convolver convolver(size);
    ASSERT_EQ(ConvolverProduct(convolver, a, fixed, size), expected);
  });
}

// The tables of roots grow while other threads use smaller ones: squares of many sizes at once
// (in a fresh process the tables start empty), each equal to the product made alone afterwards.
TEST(Zmod32Roots, ProductsOfEverySizeAtOnceFromManyThreadsAreRight) {
  std::mt19937 rng(24);
  std::vector<Coefs> factors;
  for (std::size_t n = 64; n <= (std::size_t{1} << 16); n *= 2) {
    factors.push_back(RandomCoefs(rng, n - 1));
    factors.push_back(RandomCoefs(rng, n + 1));
  }
  std::vector<Coefs> got(factors.size());
  testing_support::WithThreads(8, [&] {
    // From the smallest up, round after round: larger squares grow the tables while smaller ones
    // still use the tables they were given.
    tbb::parallel_for(std::size_t{0}, 4 * factors.size(), [&](std::size_t t) {
      const std::size_t i = t % factors.size();
      const Coefs square = poly::zmod32::Square(factors[i]);
      if (t < factors.size()) got[i] = square;
    });
  });
  for (std::size_t i = 0; i < factors.size(); ++i)
    EXPECT_EQ(got[i], poly::zmod32::Multiply(factors[i], factors[i])) << factors[i].size();
}

INSTANTIATE_TEST_SUITE_P(Kernels, Zmod32Kernels, testing_support::EveryKernelSet(),
                         testing_support::KernelSetName);

}  // namespace

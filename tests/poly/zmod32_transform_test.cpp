#include "poly/zmod32/transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/kernel_testing.h"
#include "support/thread_testing.h"

namespace {

using poly::zmod32::kFields;
using poly::zmod32::kPrimes;
using Values = std::vector<std::uint32_t>;

std::uint64_t PowMod(std::uint64_t base, std::uint64_t e, std::uint64_t p) {
  std::uint64_t result = 1;
  for (base %= p; e != 0; e >>= 1, base = base * base % p)
    if (e & 1u) result = result * base % p;
  return result;
}

std::size_t BitReversed(std::size_t i, unsigned bits) {
  std::size_t r = 0;
  for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
  return r;
}

// The literal sums the transforms stand for, one value at a time, with w the prime's root of unity
// of order n: the forward transform's value i is sum_j a[j] w^(j bitrev(i)) (the residues at the
// roots, in bit-reversed order); the inverse's value j of y is sum_i y[i] w^(j bitrev(i)), n times
// the inverse of the forward transform made with 1/w (see roots.h).
std::uint32_t ForwardAt(const Values& a, std::size_t i, std::size_t prime) {
  const std::uint64_t p = kPrimes[prime].p;
  const std::size_t n = a.size();
  const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
  const std::uint64_t w = PowMod(kPrimes[prime].generator, (p - 1) / n, p);
  const std::uint64_t step = PowMod(w, BitReversed(i, bits), p);
  std::uint64_t sum = 0, power = 1;
  for (std::size_t j = 0; j < n; ++j, power = power * step % p) sum = (sum + a[j] * power) % p;
  return static_cast<std::uint32_t>(sum);
}

std::uint32_t InverseAt(const Values& y, std::size_t j, std::size_t prime) {
  const std::uint64_t p = kPrimes[prime].p;
  const std::size_t n = y.size();
  const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
  const std::uint64_t w = PowMod(kPrimes[prime].generator, (p - 1) / n, p);
  // Over m = bitrev(i) in order, the powers of w^j one after another.
  const std::uint64_t step = PowMod(w, j, p);
  std::uint64_t sum = 0, power = 1;
  for (std::size_t m = 0; m < n; ++m, power = power * step % p)
    sum = (sum + y[BitReversed(m, bits)] * power) % p;
  return static_cast<std::uint32_t>(sum);
}

Values RandomResidues(std::mt19937& rng, std::size_t n, std::uint32_t p) {
  Values a(n);
  for (auto& v : a) v = static_cast<std::uint32_t>(rng() % p);
  return a;
}

using TransformKernels = testing_support::KernelSetTest;

// Every size from 2 to 2^20, so that the levels above the low kernels come in every count modulo
// the three of a pass, in regions of every shape (whole in the cache, one pass above them, several
// passes, shared out over the threads): each value of small transforms, and values at seeded
// random places of the large ones, equal the literal sums, modulo every prime, and every thread
// count gives the same values.
TEST_P(TransformKernels, ForwardAndInverseEqualTheLiteralSumsOnEveryThreadCount) {
  const std::uint32_t seed = 20261226;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const poly::zmod32::Kernels& kernels = poly::zmod32::ActiveKernels();
  const auto tables = poly::zmod32::RootsFor(std::size_t{1} << 20, kPrimes.size());
  for (unsigned bits = 1; bits <= 20; ++bits) {
    const std::size_t n = std::size_t{1} << bits;
    const std::size_t prime = bits % kPrimes.size();
    SCOPED_TRACE(testing::Message() << "size 2^" << bits << ", prime " << prime);
    const auto& f = kFields[prime];
    const Values a = RandomResidues(rng, n, f.p);
    std::vector<std::size_t> places;
    if (n <= 512) {
      for (std::size_t i = 0; i < n; ++i) places.push_back(i);
    } else {
      places = {0, 1, n / 2, n - 1};
      for (int k = 0; k < 8; ++k) places.push_back(rng() % n);
    }
    Values forward, inverse;
    testing_support::WithThreads(1, [&] {
      forward = a;
      poly::zmod32::ForwardTransform(forward.data(), n, f, tables->Of(prime), kernels);
      inverse = a;
      poly::zmod32::InverseTransform(inverse.data(), n, f, tables->Of(prime), kernels);
    });
    for (const std::size_t i : places) {
      ASSERT_EQ(forward[i], ForwardAt(a, i, prime)) << "forward value " << i;
      ASSERT_EQ(inverse[i], InverseAt(a, i, prime)) << "inverse value " << i;
    }
    if (n < (std::size_t{1} << 15)) continue;  // shorter transforms run on one thread
    testing_support::ForEachThreadCount([&](int) {
      Values x = a;
      poly::zmod32::ForwardTransform(x.data(), n, f, tables->Of(prime), kernels);
      ASSERT_EQ(x, forward);
      x = a;
      poly::zmod32::InverseTransform(x.data(), n, f, tables->Of(prime), kernels);
      ASSERT_EQ(x, inverse);
    });
  }
}

// The transforms' extreme residues, 0 and p - 1 everywhere, survive every level's reductions.
TEST_P(TransformKernels, ExtremeResiduesGiveTheLiteralSums) {
  const poly::zmod32::Kernels& kernels = poly::zmod32::ActiveKernels();
  const std::size_t n = std::size_t{1} << 14;
  const auto tables = poly::zmod32::RootsFor(n, kPrimes.size());
  for (std::size_t prime = 0; prime < kPrimes.size(); ++prime) {
    SCOPED_TRACE(testing::Message() << "prime " << prime);
    const auto& f = kFields[prime];
    for (const std::uint32_t value : {0u, f.p - 1}) {
      const Values a(n, value);
      Values x = a;
      poly::zmod32::ForwardTransform(x.data(), n, f, tables->Of(prime), kernels);
      for (const std::size_t i : {std::size_t{0}, std::size_t{1}, n / 3, n - 1})
        ASSERT_EQ(x[i], ForwardAt(a, i, prime)) << value << " at " << i;
      x = a;
      poly::zmod32::InverseTransform(x.data(), n, f, tables->Of(prime), kernels);
      for (const std::size_t i : {std::size_t{0}, std::size_t{1}, n / 3, n - 1})
        ASSERT_EQ(x[i], InverseAt(a, i, prime)) << value << " at " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, TransformKernels, testing_support::EveryKernelSet(),
                         testing_support::KernelSetName);

}  // namespace

// Arithmetic modulo the three primes of the transforms, shared by every kernel set: the primes
// and Montgomery multiplication. Header only and constexpr, so the vector kernels' unit needs
// nothing from the others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace poly::zmod32 {

// Four primes p = c*2^k + 1 between 2^30 and 2^31 with 2^25 dividing p-1, and a generator of
// each multiplicative group. Products take the first three: their product, about 2^92.6, exceeds
// n*(2^32-1)^2 for n <= 2^24, the largest exact coefficient of any product of at most 2^25
// coefficients. The fourth, taking the four to about 2^123.3, serves correlations of wider
// values (the Taylor shift's).
struct Prime {
  std::uint32_t p;
  std::uint32_t generator;
};
inline constexpr std::array<Prime, 4> kPrimes = {
    {{2013265921u, 31}, {1811939329u, 13}, {2113929217u, 5}, {1711276033u, 29}}};
// The primes of products, and all of them, each with its table of roots.
inline constexpr std::size_t kPrimeCount = 3;
inline constexpr std::size_t kTransformPrimeCount = kPrimes.size();

// Arithmetic modulo one prime on values in [0, p), multiplication in Montgomery's form with
// R = 2^32: Mul(a, b) = a*b/R.
struct Field {
  std::uint32_t p;
  std::uint32_t p_inv;  // p^-1 modulo 2^32
  std::uint32_t r2;     // R^2 modulo p
  std::uint32_t wide;   // 2^62 / p, below 2^32 as p > 2^30

  explicit constexpr Field(std::uint32_t prime)
      : p(prime),
        p_inv(prime),
        r2(0),
        wide(static_cast<std::uint32_t>((std::uint64_t{1} << 62) / prime)) {
    for (int i = 0; i < 5; ++i) p_inv *= 2u - prime * p_inv;
    const std::uint64_t r = (std::uint64_t{1} << 32) % prime;
    r2 = static_cast<std::uint32_t>(r * r % prime);
  }
  constexpr std::uint32_t Mul(std::uint32_t a, std::uint32_t b) const {
    return Redc(std::uint64_t{a} * b);
  }
  // t/R modulo p, for t < p*R: t less m*p has no low half, for m = t*p^-1 modulo R.
  constexpr std::uint32_t Redc(std::uint64_t t) const {
    const std::uint32_t m = static_cast<std::uint32_t>(t) * p_inv;
    const auto hi = static_cast<std::uint32_t>(t >> 32);
    const auto mp = static_cast<std::uint32_t>((std::uint64_t{m} * p) >> 32);
    return hi >= mp ? hi - mp : hi - mp + p;
  }
  // t modulo p, for t < 2^53. The quotient from t's top 31 bits and 2^62/p falls short of t/p by
  // less than 2^22/p + 2^31/2^40 < 1/64, so the floor by at most one: two products where
  // a reduction from Montgomery's form and back would take five.
  constexpr std::uint32_t Residue(std::uint64_t t) const {
    const std::uint64_t quotient = ((t >> 22) * wide) >> 40;
    const auto r = static_cast<std::uint32_t>(t - quotient * p);  // below 2p
    return r >= p ? r - p : r;
  }
  constexpr std::uint32_t Add(std::uint32_t a, std::uint32_t b) const {
    const std::uint32_t s = a + b;
    return s >= p ? s - p : s;
  }
  constexpr std::uint32_t Sub(std::uint32_t a, std::uint32_t b) const {
    return a >= b ? a - b : a - b + p;
  }
  // Montgomery form of a (a < p): a*R.
  constexpr std::uint32_t ToMont(std::uint32_t a) const { return Mul(a, r2); }
  constexpr std::uint32_t Reduce(std::uint32_t a) const {
    // a < 2^32 < 3p, since p > 2^30.
    if (a >= p) a -= p;
    if (a >= p) a -= p;
    return a;
  }
  // base^e for base in Montgomery form; the result is in Montgomery form.
  constexpr std::uint32_t Pow(std::uint32_t base, std::uint64_t e) const {
    std::uint32_t result = ToMont(1);
    for (; e != 0; e >>= 1, base = Mul(base, base))
      if (e & 1u) result = Mul(result, base);
    return result;
  }
  constexpr std::uint32_t Inverse(std::uint32_t mont) const { return Pow(mont, p - 2); }
};

inline constexpr std::array<Field, kTransformPrimeCount> kFields = {
    Field(kPrimes[0].p), Field(kPrimes[1].p), Field(kPrimes[2].p), Field(kPrimes[3].p)};

}  // namespace poly::zmod32

// The tables of roots of unity that the transforms read, made once and kept between calls: a
// table made for one size serves every smaller one as its prefix, so the tables only ever grow,
// and a caller holds the tables it was given for as long as it uses them.
//
// The transforms need r[k] for k below half the transform's size. Only a quarter of those are
// kept: r[k] for k below `stored`, and for the rest r[k] = r[k mod stored] * r[stored * q] with
// q = k / stored, a product of two kept roots, as the bits of k below and from `stored` reverse
// into separate bits of the exponent. Only the two lowest levels, which the low kernels make
// in one pass with the level above, reach past `stored`; they scale the roots they load by the
// one extra factor of their block. The inverse transform reads the same table: it runs the forward
// roots' inverse, which turns the product around (coefficient j becomes coefficient -j modulo the
// size), and the factors are placed turned around to match (see convolution.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "poly/zmod32/field.h"
#include "poly/zmod32/zmod32.h"

namespace poly::zmod32 {

// The roots of one prime, as the transforms read them.
struct PrimeRoots {
  // r[k] = w_(2m)^bitrev_m(k) (any m > k, a power of two) in Montgomery form, for k < stored,
  // and 8 entries of padding, as the lowest levels load roots eight at a time.
  const std::uint32_t* low = nullptr;
  std::size_t stored = 0;  // a power of two
  // high[q] = r[stored * q], for q < half / stored.
  const std::uint32_t* high = nullptr;

  // r[k] for any k below half.
  std::uint32_t At(std::size_t k, const Field& f) const {
    const std::uint32_t r = low[k % stored];
    const std::size_t q = k / stored;
    return q == 0 ? r : f.Mul(r, high[q]);
  }
};

struct RootTables {
  // Transforms up to 2 * half long, modulo the first `primes` primes.
  std::size_t half = 0;
  std::size_t primes = 0;
  std::size_t stored = 0;
  // Written in full as they are made; long ones take huge pages.
  using Table = std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>>;
  std::array<Table, kTransformPrimeCount> low;
  std::array<Table, kTransformPrimeCount> high;

  PrimeRoots Of(std::size_t prime) const {
    return PrimeRoots{low[prime].data(), stored, high[prime].data()};
  }
};

// The least table kept whole: the lowest levels of a cache block, and every transform up to
// twice this size, read it without any scaling.
inline constexpr std::size_t kWholeRoots = std::size_t{1} << 13;

// Tables for transforms of up to size values (a power of two) modulo the first `primes` primes:
// products need three, and the fourth's tables, as long as the others, are made only for the
// work that asks for it. Safe to call from any thread. Throws std::bad_alloc.
std::shared_ptr<const RootTables> RootsFor(std::size_t size, std::size_t primes = kPrimeCount);

}  // namespace poly::zmod32

// The way back from the residues modulo the three primes to Z/2^32: Garner's mixed-radix
// reconstruction x = r0 + p0*k1 + p0*p1*k2, exact below p0*p1*p2, taken modulo 2^32. Header only
// and constexpr, like the field.
#pragma once

#include <cstdint>

#include "poly/zmod32/field.h"

namespace poly::zmod32 {

// Garner's constants for x = r0 + p0*k1 + p0*p1*k2 (in Montgomery form where multiplied).
struct Garner {
  std::uint32_t inv_p0_mod_p1;    // mont
  std::uint32_t p0_mod_p2;        // mont
  std::uint32_t inv_p0p1_mod_p2;  // mont
  std::uint32_t p0;               // modulo 2^32
  std::uint32_t p0p1;             // modulo 2^32
};
constexpr Garner MakeGarner() {
  const Field& f1 = kFields[1];
  const Field& f2 = kFields[2];
  const std::uint32_t p0 = kPrimes[0].p;
  const std::uint32_t p1 = kPrimes[1].p;
  Garner g{};
  g.inv_p0_mod_p1 = f1.Inverse(f1.ToMont(p0 % p1));
  g.p0_mod_p2 = f2.ToMont(p0 % kPrimes[2].p);
  const auto p0p1_mod_p2 = static_cast<std::uint32_t>(std::uint64_t{p0} * p1 % kPrimes[2].p);
  g.inv_p0p1_mod_p2 = f2.Inverse(f2.ToMont(p0p1_mod_p2));
  g.p0 = p0;
  g.p0p1 = p0 * p1;
  return g;
}
inline constexpr Garner kGarner = MakeGarner();

// One coefficient modulo 2^32 from its residues modulo the three primes.
constexpr std::uint32_t GarnerOne(std::uint32_t r0, std::uint32_t r1, std::uint32_t r2) {
  const Field& g1 = kFields[1];
  const Field& g2 = kFields[2];
  const std::uint32_t k1 = g1.Mul(g1.Sub(r1, r0 >= g1.p ? r0 - g1.p : r0), kGarner.inv_p0_mod_p1);
  const std::uint32_t t = g2.Add(r0, g2.Mul(k1, kGarner.p0_mod_p2));
  const std::uint32_t k2 = g2.Mul(g2.Sub(r2, t), kGarner.inv_p0p1_mod_p2);
  return r0 + k1 * kGarner.p0 + k2 * kGarner.p0p1;
}

}  // namespace poly::zmod32

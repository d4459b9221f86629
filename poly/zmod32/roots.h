// The tables of roots of unity that the transforms read, made once and kept between calls: a
// table made for one size serves every smaller one as its prefix, so the tables only ever grow,
// and a caller holds the tables it was given for as long as it uses them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "poly/zmod32/field.h"

namespace poly::zmod32 {

struct RootTables {
  // Transforms up to 2 * half long; each table holds half entries and 8 of padding, as the
  // lowest levels load roots eight at a time.
  std::size_t half = 0;
  // Per prime, r[k] = w_(2m)^bitrev_m(k) (any m > k, a power of two) in Montgomery form, and
  // the inverses.
  std::array<std::vector<std::uint32_t>, kPrimeCount> forward;
  std::array<std::vector<std::uint32_t>, kPrimeCount> inverse;
};

// Tables for transforms of up to size values (a power of two). Safe to call from any thread.
// Throws std::bad_alloc.
std::shared_ptr<const RootTables> RootsFor(std::size_t size);

}  // namespace poly::zmod32

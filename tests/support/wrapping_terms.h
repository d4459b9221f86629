// Seeded lists whose exponent sums wrap around 2^32: exponents on a grid of a power-of-two step
// near the ends of the 32-bit range, spanning 2^31 or more, so that products of far apart terms
// land on one exponent only after the wrap. Shared by the square's tests and the fuzz checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "support/poly_testing.h"
#include "support/reference_algebra.h"

namespace testing_support {

struct WrapShape {
  std::size_t terms = 96;
  int step_log2 = 31;               // the grid's step is 2^step_log2
  std::int64_t grid = 2;            // exponents on this many points of the grid
  std::int32_t lowest = INT32_MIN;  // the grid's first point; later points wrap past INT_MAX
  int zero_percent = 40;            // coefficients 0, like the padding terms of a file
};

// A shape drawn from the seed: a step of 2^k with k from 24 to 31 and a grid wide enough that the
// span reaches 2^31 at least, sizes around the square's switch-over points (the dense path's
// least terms, the transforms' least length, the dense span limit).
WrapShape RandomWrapShape(std::mt19937& rng);
Terms WrapTerms(std::mt19937& rng, const WrapShape& shape);

// One term per distinct exponent of raw, in order of first occurrence, coefficients summed modulo
// 2^32: the merge of like terms through a hash table, linear in the terms, for lists too long for
// the quadratic reference.
Terms MappedMerge(const Terms& raw);
// The square the rules define, for lists too long for the quadratic reference: one term per
// distinct exponent of the row-major products (sums and products modulo 2^32), in order of first
// occurrence, merged as MappedMerge merges.
Terms MappedSquare(const Terms& p);
// The product P*Q the same way: for each term of p, each term of q.
Terms MappedProduct(const Terms& p, const Terms& q);

}  // namespace testing_support

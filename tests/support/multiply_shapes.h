// Seeded lists that drive the square's and the product's paths into their hard cases: near-dense
// lists of a chosen span, order and share of like terms (the dense path), lists that make the
// merge's hard cases (the streaming and sharded paths), the streaming path's own shape, and one
// that the dense path gives up on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "support/poly_testing.h"

namespace testing_support {

// n terms over a span of about span_factor * n starting at lowest, in steps of step: a share of
// the exponents repeated (like terms), the list shuffled, descending or ascending.
struct DenseShape {
  std::size_t n;
  double span_factor;
  int like_percent;
  int order;  // 0 shuffled, 1 descending, 2 ascending
  std::int32_t lowest = 0;
  std::int32_t step = 1;
};
Terms DenseTerms(std::mt19937& rng, const DenseShape& shape);

// Exponents that make the merge's hard cases, by shape: 0 anywhere; 1 near both ends of the
// 32-bit range, so that sums wrap around onto one another; 2 a few values, so that most products
// are like terms; 3 multiples of 2^20, so that the hashes see structured input and sums wrap;
// 4 alike in their low bits but for the first, which the shards by class cannot spread.
// Coefficients of the full range and ones whose products vanish (2^16), so that sums come out
// zero and stay.
inline constexpr int kMergeHeavyShapes = 5;
Terms MergeHeavyTerms(std::mt19937& rng, std::size_t n, int shape);

// The streaming path's own shape: exponents floor(4.5 i), so that most sums are new and few
// meet.
Terms StreamingShape(std::mt19937& rng, std::size_t n);

// Exponents in two far clusters: the dense path is chosen for them, gives up in its order pass and
// the streaming path takes over.
Terms TwoClusters();

}  // namespace testing_support

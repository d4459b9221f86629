// The ways SquarePoly computes P*P and ProductPoly P*Q, open to tests so that each can be checked
// against the others. Every path gives the same terms in the same order: one per distinct
// exponent of the row-major products a*b (a over P's terms, b over the second factor's), in order
// of first occurrence, sums modulo 2^32, zero sums kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "poly/multiply/streaming_shared.h"
#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly::multiply_detail {

// Streams the products of every pair of terms into a merge of like terms. O(n*m) time, memory
// proportional to the result. Appends to R (a list). All or nothing: on TooManyTermsError (R would
// pass MaxTerms), OutOfMemoryError or Cancelled (progress asked it to stop) R is as it was.
// With more than one thread in the arena and at least ParallelStreamingPairs(threads) products,
// the merge is split by exponent over the threads; the result is the same, term for term.
void MultiplyStreaming(const Factors& factors, TPoly R, Progress* progress = nullptr);
void SquareStreaming(const std::vector<TTerm>& terms, TPoly R, Progress* progress = nullptr);
void ProductStreaming(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                      Progress* progress = nullptr);
// Chosen by measurement (bench/algebra_bench.cpp, BM_StreamingSharded): below it the shards'
// fresh memory and their walks over every product cost more than the threads save. Two threads
// pay from about 2^21 products, eight from about a tenth of that; the point is taken a little
// above where they pay, falling as the threads beyond the first.
constexpr std::size_t ParallelStreamingPairs(int threads) {
  return (std::size_t{1} << 21) / static_cast<std::size_t>(threads > 1 ? threads - 1 : 1);
}
// The streaming merge split by exponent into shards merged on the arena's threads, whatever the
// size of the input (on one thread too); the same result and promises.
void MultiplyStreamingSharded(const Factors& factors, TPoly R, Progress* progress = nullptr);
void SquareStreamingSharded(const std::vector<TTerm>& terms, TPoly R, Progress* progress = nullptr);
void ProductStreamingSharded(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                             Progress* progress = nullptr);

// For exponents that fill most of their range: the coefficients as one product over Z/2^32 by
// the transforms, the order of first occurrence from a pass over the uncovered exponents of the
// result (for a product whose second factor has holes, pair by pair of distinct exponents over a
// bitmap of the result). Quasi-linear in the span of the exponents. Appends to R, a fresh list,
// and returns true; returns false and leaves R alone when the input is too sparse for it (a span
// too wide, or for the square an order pass that would revisit too many exponents). Throws
// TooManyTermsError before any product, and Cancelled when progress asks it to stop. All or
// nothing, as the streaming paths: on any failure or stop R is as it was.
bool SquareDense(const std::vector<TTerm>& terms, TPoly R, Progress* progress = nullptr);
bool ProductDense(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                  Progress* progress = nullptr);

// Chosen by measurement: below this many terms the streaming square is as fast
// (bench/algebra_bench.cpp), and below this many products the streaming product
// (bench/product_bench.cpp, BM_ProductPaths: even at about a thousand, the dense path a third
// faster from two thousand, whatever the factors' balance); a span of exponents wider than this
// many times a factor's terms leaves too many holes.
inline constexpr std::size_t kDenseMinTerms = 96;
inline constexpr std::uint64_t kDenseMinProducts = 2048;
inline constexpr std::int64_t kDenseSpanFactor = 4;
// A product whose factors do not both fill their spans still takes the dense path where it has
// this many products for every exponent of the result's span: by measurement
// (bench/product_bench.cpp, BM_ProductPathsWithHoles) it pays from 5 to 12 by the shape, and is a
// third faster or more from 16, up to eight times on long dense factors times short sparse ones.
inline constexpr double kDenseCrowding = 16;

// The path SquarePoly or ProductPoly takes for these terms.
enum class Path { kStreaming, kDense };
Path ChoosePath(const std::vector<TTerm>& terms);
Path ChoosePath(const std::vector<TTerm>& p, const std::vector<TTerm>& q);

}  // namespace poly::multiply_detail

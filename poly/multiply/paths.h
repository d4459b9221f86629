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
// the merge is split by exponent over the threads; the result is the same, term for term. Where
// the result's span is narrow enough (MultiplyAddressed) the sums go by direct addressing instead,
// on one thread where there are at most kAddressedMostThreads, in the shards beyond.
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
// The streaming merge through the hash on the calling thread, whatever the span and the threads;
// the same result and promises.
void SquareStreamingHashed(const std::vector<TTerm>& terms, TPoly R, Progress* progress = nullptr);
void ProductStreamingHashed(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                            Progress* progress = nullptr);
// The streaming merge split by exponent into shards merged on the arena's threads, whatever the
// size of the input (on one thread too); the same result and promises. Where the shards are
// classes of the result's offsets and its span is narrow enough by MultiplyAddressed's rule, each
// shard may sum by direct addressing over its own offsets: where the threads are enough for it
// to pay (kChosen), always (kAddressed), or never (kHashed).
enum class ShardSums { kChosen, kAddressed, kHashed };
void MultiplyStreamingSharded(const Factors& factors, TPoly R, Progress* progress = nullptr,
                              ShardSums sums = ShardSums::kChosen);
void SquareStreamingSharded(const std::vector<TTerm>& terms, TPoly R, Progress* progress = nullptr,
                            ShardSums sums = ShardSums::kChosen);
void ProductStreamingSharded(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                             Progress* progress = nullptr, ShardSums sums = ShardSums::kChosen);
// Direct addressing in the shards is taken from this many threads, where the shards run instead
// of the one-thread addressed merge: by measurement (bench/product_bench.cpp,
// BM_ShardsAddressedOverHashed, two runs) on 5000 x 5000 sparse terms over 2^24 offsets it takes
// 0.54-0.60 of the hashed shards' time on three threads (276 ms against 460), 0.59-0.64 on four
// (222 against 347), 0.72-0.73 on eight (117 against 161); on the square of 10^4 terms over 2^23
// offsets 0.44-0.52, 0.46-0.52 and 0.68-0.71. Through ProductPoly (BM_ProductSparse) 0.24 of
// FLINT's time on three threads, 0.21-0.24 on four, 0.24-0.27 on eight.
inline constexpr int kShardsAddressedLeastThreads = 3;

// The streaming merge by direct addressing, for sparse factors whose result spans few offsets
// against the products: a running sum for every offset of the result's span (on the factors'
// common step, offsets that meet after the wrap folded into one) and a bit for its first visit,
// the products visited in the streaming merge's order. Appends to R (a list) and returns true;
// returns false and leaves R alone where the span is too wide for it. The same terms in the same
// order as the streaming merge, and the same promises: all or nothing, TooManyTermsError before
// R would pass MaxTerms, Cancelled when progress asks it to stop.
bool MultiplyAddressed(const Factors& factors, TPoly R, Progress* progress = nullptr);
bool SquareAddressed(const std::vector<TTerm>& terms, TPoly R, Progress* progress = nullptr);
bool ProductAddressed(const std::vector<TTerm>& p, const std::vector<TTerm>& q, TPoly R,
                      Progress* progress = nullptr);
// Chosen by measurement (bench/product_bench.cpp, BM_ProductAddressedOverHashed, one thread):
// sums that stay in the caches (up to 2^19 offsets) pay up to 52 offsets a product and more,
// 0.55-0.65 of the hash's time; beyond them the misses cost more than the hash's probes from
// about 6 offsets a product (0.79 of its time at 3.7, 0.84 at 4.2, 1.4 at 17, 2.1 at 7.5 on
// 3000 x 3000), and 0.6-0.73 at 5000 x 5000 over 2^24 offsets. The sums take at most 2^26
// offsets, 256 MiB, what the hash takes at MaxTerms.
inline constexpr double kAddressedSpanPerProduct = 4;
inline constexpr double kAddressedCachedSpanPerProduct = 32;
inline constexpr std::uint64_t kAddressedCachedOffsets = std::uint64_t{1} << 19;
// Direct addressing on one thread is taken over the shards up to this many threads: by
// measurement on 5000 x 5000 sparse terms over 2^24 offsets (bench/product_bench.cpp,
// BM_ProductSparse) it takes 405 ms against the shards' 645 on two threads, even on three (409
// and 403), 386 against 296 on four; the square of 10^4 terms over 2^23 offsets
// (bench/algebra_bench.cpp, BM_SquareSparseThreads) 515 against 1029 on two, 500 against 376 on
// four.
inline constexpr int kAddressedMostThreads = 2;
inline constexpr std::uint64_t kAddressedMaxOffsets = std::uint64_t{1} << 26;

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

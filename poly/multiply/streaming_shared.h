// What the streaming square's two ways share: the order of the products they walk, the costs
// of their steps for the progress, and the foresight that sizes the merge's index once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "poly/term_list.h"
#include "poly/term_merger.h"

namespace poly::square_detail {

// The product of terms i and j equals that of j and i, and an exponent first met at (i, j) with
// j < i would have been met earlier at (j, i); so the row-major order of first occurrence is that
// of the upper triangle alone, each pair off the diagonal counted twice. Both ways below walk the
// upper triangle row by row.

// The share of the streaming square's time spent on the products rather than on R's list. By
// measurement on sparse and on narrow exponents: per product about 18 ns, and 30 ns more where it
// brings in a new exponent; per term of R's list about 63 ns.
inline double ProductsShare(double pairs, double terms) {
  const double products = 18 * pairs + 30 * terms;
  return products / (products + 63 * terms);
}

inline std::size_t PairsOf(std::size_t n) { return n * (n + 1) / 2; }

// The work of the steps, by measurement on one thread: a product merged (up to 48 ns where most
// bring in new exponents); a product looked at by a shard of the hash, which merges only its own
// share of them; a product looked at by the walk that orders the shards' terms; a term of R's
// list.
inline constexpr std::uint64_t kProductCost = 48;
inline constexpr std::uint64_t kHashedProductCost = 12;
inline constexpr std::uint64_t kWalkedProductCost = 4;
inline constexpr std::uint64_t kListTermCost = 8;

// A row of products is made and merged in runs of at most this many columns, so that a long row
// is counted, and a stop heard, within it.
inline constexpr std::size_t kRowRun = std::size_t{1} << 16;

// Once a sixteenth of the products is in, the share of new exponents among them foretells the
// result's size well enough to size the index once instead of doubling it again and again.
inline bool TimeToForesee(std::size_t done, std::size_t pairs) {
  return done >= pairs / 16 && done >= 4096;
}
inline double Foreseen(std::size_t count, std::size_t done, std::size_t pairs) {
  return std::min(
      static_cast<double>(count) * static_cast<double>(pairs) / static_cast<double>(done),
      double{MaxTerms});
}
inline void ReserveForeseen(TermMerger& merger, double expected) {
  const double extra = expected - static_cast<double>(merger.Count());
  if (extra > 0) merger.Reserve(static_cast<std::size_t>(extra));
}

}  // namespace poly::square_detail
